#pragma once
#include <optional>
#include <string>

namespace qiv::platform {

// The environment variable's value in UTF-8; nullopt when it is absent or not
// valid Unicode.
std::optional<std::string> environment_text(const char* name);

}  // namespace qiv::platform
