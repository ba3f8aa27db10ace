#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qiv::platform {

// Full path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> executable_path();

// The program's arguments as UTF-8, its own path first. Windows hands them to
// main in the user's code page, so there they are read again as UTF-16 (an
// unpaired surrogate becomes U+FFFD); elsewhere they are argv as given.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Lines written to standard output and error end in a line feed alone, on
// every system (the Windows C runtime would otherwise add carriage returns).
void use_binary_standard_streams();

}  // namespace qiv::platform
