#pragma once
// The program's three ways to run; each gives the process exit code.

namespace qiv {

// "--render-test <file.pdf> <out.png>": renders the PDF at argv[2] and writes
// its first page to argv[3]; the verdict line goes to standard output.
int run_render_test(int argc, char** argv);

// "--connect-test": the hub handshake with credentials from the environment.
int run_connect_test();

// No test flag: the agent with its window.
int run_window();

}  // namespace qiv
