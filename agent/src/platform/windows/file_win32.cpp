/*
 * Creates, writes, closes, renames and removes files through Win32 handles, which travel as
 * integers inside FileHandle. A handle from either create function must be ended by one closing
 * call. Calling write_all, flush_and_close and then replace_file, in that order, puts the data on
 * disk before it takes its final name. Failures become an Err built from the thread's last error
 * code, so that code is read before another system call can replace it.
 */
#include "platform/file.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.hpp"

namespace qiv::platform {

const std::string_view PATH_SEPARATORS = "/\\";

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(wide_from_utf8(utf8)); }

std::string path_to_utf8(const std::filesystem::path& path) { return utf8_from_wide(path.native()); }

namespace {

Err last_error() {
    // Read first, since fetching the message may itself change the code. A message "Access is
    // denied. " for code 5 ends up as "Access is denied (error 5)".
    const DWORD code = GetLastError();
    std::string text = system_message(code);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return Err{text + " (error " + std::to_string(code) + ")"};
}

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file.native); }

}  // namespace

// Owner-only access on Windows comes from the profile folder's inherited ACL.
Result<FileHandle> create_file(const std::filesystem::path& path, FileAccess) {
    // Share mode 0 keeps others from opening the file until the handle is closed; CREATE_ALWAYS
    // empties an existing file.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return FileHandle{reinterpret_cast<std::intptr_t>(h)};
}

namespace {

bool is_link(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Err link_refused() {
    // No system call failed here, so a code is set for last_error to report. Callers close their
    // handles first, because CloseHandle could overwrite it.
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return last_error();
}

}  // namespace

Result<FileHandle> create_file_no_links(const std::filesystem::path& path, FileAccess) {
    HANDLE folder = INVALID_HANDLE_VALUE;
    if (path.has_parent_path()) {
        // The folder itself, not where a link there points; held open without
        // delete sharing so it cannot be swapped for a link meanwhile.
        folder = CreateFileW(path.parent_path().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE) return last_error();
        if (is_link(folder)) {
            CloseHandle(folder);
            return link_refused();
        }
    }
    // Opens a link at the name as itself, so it can be refused rather than followed.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    Result<FileHandle> out = h == INVALID_HANDLE_VALUE ? Result<FileHandle>(last_error())
                                                       : Result<FileHandle>(FileHandle{reinterpret_cast<std::intptr_t>(h)});
    // OPEN_ALWAYS left existing contents alone. Only once the link check has passed does
    // SetEndOfFile, with the file pointer still at 0, cut the file to zero length.
    if (out && is_link(h)) {
        CloseHandle(h);
        out = link_refused();
    } else if (out && !SetEndOfFile(h)) {
        out = last_error();
        CloseHandle(h);
    }
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    return out;
}

Status write_all(FileHandle file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes pieces of 1, 1 and 0.5. The view advances by what was really written.
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD done = 0;
        if (!::WriteFile(handle_of(file), bytes.data(), chunk, &done, nullptr)) return last_error();
        bytes.remove_prefix(done);
    }
    return {};
}

Status flush_and_close(FileHandle file) {
    // The handle is closed even when the flush fails, so the caller must not close it again.
    if (!FlushFileBuffers(handle_of(file))) {
        Err e = last_error();
        CloseHandle(handle_of(file));
        return e;
    }
    if (!CloseHandle(handle_of(file))) return last_error();
    return {};
}

Status close_file(FileHandle file) {
    if (!CloseHandle(handle_of(file))) return last_error();
    return {};
}

void close_quietly(FileHandle file) { CloseHandle(handle_of(file)); }
void remove_quietly(const std::filesystem::path& path) { DeleteFileW(path.c_str()); }

// MOVEFILE_WRITE_THROUGH makes the rename durable; there is no folder to flush.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a
    // copy.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

std::FILE* open_stream(const std::filesystem::path& path, const char* mode) {
    const std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(path.c_str(), wmode.c_str());
}

}  // namespace qiv::platform
