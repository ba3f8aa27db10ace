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

// The few system calls that differ between platforms.
namespace {

#ifdef _WIN32

Err last_error() {
    const DWORD code = GetLastError();
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    return Err{std::string(buf, n) + " (error " + std::to_string(code) + ")"};
}

// Owner-only access on Windows comes from the profile folder's inherited ACL.
Result<std::intptr_t> open_temporary(const std::filesystem::path& tmp, FileAccess) {
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return reinterpret_cast<std::intptr_t>(h);
}

Status write_all(std::intptr_t handle, std::string_view bytes) {
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD done = 0;
        if (!WriteFile(h, bytes.data(), chunk, &done, nullptr)) return last_error();
        bytes.remove_prefix(done);
    }
    return {};
}

Status flush_and_close(std::intptr_t handle) {
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    if (!FlushFileBuffers(h)) {
        Err e = last_error();
        CloseHandle(h);
        return e;
    }
    if (!CloseHandle(h)) return last_error();
    return {};
}

void close_quietly(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }
void remove_quietly(const std::filesystem::path& p) { DeleteFileW(p.c_str()); }

Status replace(const std::filesystem::path& tmp, const std::filesystem::path& path) {
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

#else

Err errno_error(int code) { return Err{std::string(std::strerror(code)) + " (error " + std::to_string(code) + ")"}; }

Result<std::intptr_t> open_temporary(const std::filesystem::path& tmp, FileAccess access) {
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    // O_NOFOLLOW: a link planted at the temporary name must not redirect the write.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return errno_error(errno);
    // A left-over temporary file keeps its old mode through O_TRUNC; set it again.
    if (access == FileAccess::OwnerOnly && ::fchmod(fd, 0600) != 0) {
        const int code = errno;
        ::close(fd);
        return errno_error(code);
    }
    return static_cast<std::intptr_t>(fd);
}

Status write_all(std::intptr_t handle, std::string_view bytes) {
    const int fd = static_cast<int>(handle);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status flush_and_close(std::intptr_t handle) {
    const int fd = static_cast<int>(handle);
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return errno_error(code);
    }
    if (::close(fd) != 0) return errno_error(errno);
    return {};
}

void close_quietly(std::intptr_t handle) { ::close(static_cast<int>(handle)); }
void remove_quietly(const std::filesystem::path& p) { ::unlink(p.c_str()); }

Status replace(const std::filesystem::path& tmp, const std::filesystem::path& path) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) return errno_error(errno);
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

}  // namespace

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& path, FileAccess access) {
    auto tmp = temporary_path_for(path);
    auto h = open_temporary(tmp, access);
    if (!h) return Err{h.error()};
    return AtomicFile(path, std::move(tmp), h.value());
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : path_(std::move(o.path_)), tmp_(std::move(o.tmp_)), handle_(o.handle_) {
    o.handle_ = -1;
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
    if (handle_ == -1) return;
    close_quietly(handle_);
    remove_quietly(tmp_);
    handle_ = -1;
}

Status AtomicFile::write(std::string_view bytes) {
    if (handle_ == -1) return Err{"file already closed"};
    auto st = write_all(handle_, bytes);
    if (!st) abandon();
    return st;
}

Status AtomicFile::commit() {
    if (handle_ == -1) return Err{"file already closed"};
    const std::intptr_t h = handle_;
    handle_ = -1;
    if (auto st = flush_and_close(h); !st) {
        remove_quietly(tmp_);
        return st;
    }
    if (auto st = replace(tmp_, path_); !st) {
        remove_quietly(tmp_);
        return st;
    }
    return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
    auto f = AtomicFile::create(path, access);
    if (!f) return Err{f.error()};
    if (auto st = f.value().write(bytes); !st) return st;
    return f.value().commit();
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return Err{"not a readable file: " + path.string()};
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err{"cannot open " + path.string()};
    std::string data;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > 0) {
        data.resize(static_cast<std::size_t>(size));
        in.read(data.data(), static_cast<std::streamsize>(size));
        data.resize(static_cast<std::size_t>(in.gcount()));
    }
    // Whatever grew since the size was taken.
    char buf[1 << 14];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return Err{"cannot read " + path.string()};
    return data;
}

}  // namespace qiv
