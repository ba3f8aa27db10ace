#include "service/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qiv {

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    return tmp;
}

#ifdef _WIN32

namespace {

Err last_error() {
    const DWORD code = GetLastError();
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    return Err{std::string(buf, n) + " (error " + std::to_string(code) + ")"};
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileAccess) {
    // Owner-only access on Windows comes from the profile folder's inherited ACL.
    const std::filesystem::path tmp = temporary_path_for(path);
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(h, p, chunk, &done, nullptr)) {
            Err e = last_error();
            CloseHandle(h);
            DeleteFileW(tmp.c_str());
            return e;
        }
        p += done;
        left -= done;
    }
    if (!FlushFileBuffers(h)) {
        Err e = last_error();
        CloseHandle(h);
        DeleteFileW(tmp.c_str());
        return e;
    }
    CloseHandle(h);
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Err e = last_error();
        DeleteFileW(tmp.c_str());
        return e;
    }
    return {};
}

#else

namespace {

Err errno_error(int code) { return Err{std::string(std::strerror(code)) + " (error " + std::to_string(code) + ")"}; }

Status fail_and_remove(int fd, const std::filesystem::path& tmp, int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return errno_error(code);
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
    const std::filesystem::path tmp = temporary_path_for(path);
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    // O_NOFOLLOW: a link planted at the temporary name must not redirect the write.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return errno_error(errno);
    // A left-over temporary file keeps its old mode through O_TRUNC; set it again.
    if (access == FileAccess::OwnerOnly && ::fchmod(fd, 0600) != 0) return fail_and_remove(fd, tmp, errno);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_and_remove(fd, tmp, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail_and_remove(fd, tmp, errno);
    if (::close(fd) != 0) return fail_and_remove(-1, tmp, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail_and_remove(-1, tmp, errno);
    // Make the rename itself durable; the new file is in place either way.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

#endif

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return Err{"not a readable file: " + path.string()};
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err{"cannot open " + path.string()};
    std::string data;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) data.reserve(static_cast<std::size_t>(size));
    char buf[1 << 16];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return Err{"cannot read " + path.string()};
    return data;
}

}  // namespace qiv
