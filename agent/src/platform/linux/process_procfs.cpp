/*
 * Finds the running program through procfs and copies its arguments; the standard streams need no
 * switch to binary here.
 */
#include "platform/process.hpp"

#include <system_error>

namespace qiv::platform {

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    // A null entry becomes empty text, keeping positions.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

void use_binary_standard_streams() {}

}  // namespace qiv::platform
