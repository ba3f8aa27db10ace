#include <cstdio>
#include <string>
#include <vector>

#include "main/cli.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"

namespace {

// Exact match only: letter case counts and nothing may be appended.
bool has_flag(const std::vector<std::string>& args, const char* flag) {
    for (const std::string& a : args)
        if (a == flag) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    qiv::platform::return_large_blocks_to_system();
    qiv::platform::use_binary_standard_streams();
    const std::vector<std::string> args = qiv::platform::command_line_arguments(argc, argv);
    int code;
    // A flag counts wherever it stands, the program path included, and the
    // connection test wins over the render test.
    if (has_flag(args, "--connect-test"))
        code = qiv::run_connect_test();
    else if (has_flag(args, "--render-test"))
        code = qiv::run_render_test(args);
    else
        code = qiv::run_window();
    std::fflush(stdout);
    return code;
}
