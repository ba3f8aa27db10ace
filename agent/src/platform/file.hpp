#pragma once
// The file seam: creating, writing and atomically replacing files, and C
// streams opened by the agent's own (UTF-8) path texts. Errors are the
// system's message with its decimal code, e.g. "Permission denied (error 13)".
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace qiv::platform {

// The system's native path class in UTF-8 and out: the agent's texts are UTF-8
// on every system, whatever the system's own code page.
extern const std::string_view PATH_SEPARATORS;  // the characters that end a folder name
std::filesystem::path path_from_utf8(std::string_view utf8);

enum class FileAccess { Normal, OwnerOnly };

// An open file being written; `native` is the system's handle.
struct FileHandle {
    std::intptr_t native = -1;
};

// Creates the file, or empties an existing one, for writing from its start. A
// link at the name is not followed. OwnerOnly keeps other users out, also of a
// file that existed before.
Result<FileHandle> create_file(const std::filesystem::path& path, FileAccess access);
Status write_all(FileHandle file, std::string_view bytes);
// Flushes the bytes to the disk and closes the file; closed in either case.
Status flush_and_close(FileHandle file);
void close_quietly(FileHandle file);
void remove_quietly(const std::filesystem::path& path);
// Renames `from` over `to` in one step; then makes the rename itself durable
// where the system has a way to (the folder is flushed).
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A C stream on the file ("rb", "wb", …); nullptr with errno set when it
// cannot be opened.
std::FILE* open_stream(const std::filesystem::path& path, const char* mode);

}  // namespace qiv::platform
