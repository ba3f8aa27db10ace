#pragma once
// Whole-file replacement that a crash cannot leave half-written: the bytes go
// to a temporary file in the same folder, are flushed to the disk, and the
// temporary file is then renamed over the old one. Readers see either the old
// file or the new one, never a mixture.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file.hpp"
#include "util/result.hpp"

namespace qiv {

using FileAccess = platform::FileAccess;

// The temporary file used for path: "<name>.tmp" beside it.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// A replacement in progress: write the bytes in any number of pieces, then
// commit. Dropped without a commit, it removes the temporary file and leaves
// the old file as it was. Errors are the system's message with its decimal
// code, e.g. "Permission denied (error 13)".
class AtomicFile {
public:
    static Result<AtomicFile> create(const std::filesystem::path& path, FileAccess access = FileAccess::Normal);
    AtomicFile(AtomicFile&& o) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    ~AtomicFile();

    Status write(std::string_view bytes);
    // Flushes the bytes to the disk and renames the temporary file over the old one.
    Status commit();

private:
    AtomicFile(std::filesystem::path path, std::filesystem::path tmp, platform::FileHandle file)
        : path_(std::move(path)), tmp_(std::move(tmp)), file_(file) {}
    bool is_open() const { return file_.native != -1; }
    void abandon();

    std::filesystem::path path_;
    std::filesystem::path tmp_;
    platform::FileHandle file_;  // the open temporary file; native -1 when none
};

// One-piece form of the above.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         FileAccess access = FileAccess::Normal);

// Reads a whole regular file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace qiv
