/*
 * Makes a directory of its own under the system's temporary directory when a TempFolder is built
 * and deletes the whole tree when it is destroyed, while file_text reads a file back byte for
 * byte.
 */
#pragma once
// A fresh folder for one test, removed afterwards.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

namespace qiv::test {

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() /
                    ("qiv-hub-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
            std::error_code ec;
            // A name already taken returns false and a new number is drawn, so the destructor
            // deletes only what this object created.
            if (std::filesystem::create_directory(path_, ec)) break;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qiv::test
