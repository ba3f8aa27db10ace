#pragma once
// config.json: the settings between runs.
#include <filesystem>
#include <string>
#include <string_view>

#include "records/types.hpp"
#include "util/result.hpp"

namespace qiv {

inline constexpr const char* CONFIG_FILE_NAME = "config.json";

// The exact bytes of config.json for a Config (no final line break).
std::string config_text(const Config& c);
// Strict reader of the file text.
Result<Config> parse_config(std::string_view text);
// Reads and parses the file; an error for a missing, unreadable or invalid file.
Result<Config> load_config(const std::filesystem::path& path);
// What start-up uses: the file's Config, or default_config() for any failure.
Config load_config_or_default(const std::filesystem::path& path = CONFIG_FILE_NAME);
// Writes atomically, readable and writable by the owner only; the error text
// names the failure with the system's message and code.
Status save_config(const std::filesystem::path& path, const Config& c);

}  // namespace qiv
