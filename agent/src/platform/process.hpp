#pragma once
#include <filesystem>
#include <optional>

namespace qiv::platform {

// Full path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> executable_path();

}  // namespace qiv::platform
