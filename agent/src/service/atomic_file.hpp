#pragma once
// Whole-file replacement that a crash cannot leave half-written: the bytes go
// to a temporary file in the same folder, are flushed to the disk, and the
// temporary file is then renamed over the old one. Readers see either the old
// file or the new one, never a mixture.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qiv {

enum class FileAccess { Normal, OwnerOnly };

// The temporary file used for path: "<name>.tmp" beside it.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// On failure the old file is left as it was; the error is the system's message
// with its decimal error code, e.g. "Permission denied (error 13)".
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         FileAccess access = FileAccess::Normal);

// Reads a whole file; the error as above.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace qiv
