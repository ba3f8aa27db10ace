#pragma once
// Paths and UTF-8 text. On Windows a path holds UTF-16 and a narrow string
// would go through the user's code page; the char8_t forms convert exactly
// on every system.
#include <filesystem>
#include <string>
#include <string_view>

namespace qiv {

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace qiv
