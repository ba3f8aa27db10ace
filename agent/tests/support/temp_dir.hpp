/*
 * Ties a scratch folder to an object's scope, so a test's leftovers go with its TempDir, and adds
 * helpers that read and write whole files as raw bytes.
 */
#pragma once
// A fresh folder for one test, removed afterwards; unique, so tests may run in
// parallel.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

namespace qiv::test {

class TempDir {
public:
    explicit TempDir(const std::string& tag = "qiv") {
        std::random_device rd;
        for (;;) {
            // create_directory returns true only when this call made the folder, so a name already
            // taken makes the loop draw another number.
            path_ = std::filesystem::temp_directory_path() /
                    (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(path_, ec)) break;
        }
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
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

// Gives an empty string when the file can't be opened.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace qiv::test
