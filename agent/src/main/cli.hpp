#pragma once
// The program's three ways to run; each gives the process exit code.
#include <string>
#include <vector>

namespace qiv {

// "--render-test <file.pdf> <out.png>": renders the PDF at args[2] and writes
// its first page to args[3] (the arguments in UTF-8, the program path first);
// the verdict line goes to standard output.
int run_render_test(const std::vector<std::string>& args);

// "--connect-test": the hub handshake with credentials from the environment.
int run_connect_test();

// No test flag: the agent with its window.
int run_window();

}  // namespace qiv
