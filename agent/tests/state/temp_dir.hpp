/*
 * Ties a scratch directory to an object's lifetime and adds helpers that read and write whole
 * files byte for byte.
 */
#pragma once
// A fresh folder per test, removed afterwards; unique so tests may run in parallel.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

namespace qiv::test {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // The process ID separates programs running at the same time, and the random number
        // separates several folders within one program.
        path_ = std::filesystem::temp_directory_path() /
                ("qiv-state-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // With an error_code, a failed removal is ignored instead of throwing, as an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace qiv::test
