#include <cstdio>
#include <cstring>

#include "main/cli.hpp"
#include "platform/memory.hpp"

namespace {

// Exact match only: letter case counts and nothing may be appended.
bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 0; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    qiv::platform::return_large_blocks_to_system();
    int code;
    // A flag counts wherever it stands, the program path included, and the
    // connection test wins over the render test.
    if (has_flag(argc, argv, "--connect-test"))
        code = qiv::run_connect_test();
    else if (has_flag(argc, argv, "--render-test"))
        code = qiv::run_render_test(argc, argv);
    else
        code = qiv::run_window();
    std::fflush(stdout);
    return code;
}
