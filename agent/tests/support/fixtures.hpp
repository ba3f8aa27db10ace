#pragma once
// Small files made by the tests themselves: PNG and JPEG images, PDF documents.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf/rgb_page.hpp"

namespace qiv::test {

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct PngSpec {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int color_type = 2;  // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    std::vector<std::uint8_t> samples;  // packed rows as PNG stores them (16-bit big-endian)
    std::vector<std::uint8_t> palette;  // r, g, b triples for palette images
    bool interlaced = false;
};

void write_png(const std::filesystem::path& file, const PngSpec& spec);
void write_jpeg(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                const std::vector<std::uint8_t>& rgb, int quality = 100);
// A CMYK JPEG (with the Adobe marker) storing the given bytes as they are.
void write_jpeg_cmyk(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                     const std::vector<std::uint8_t>& cmyk);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& file);

// A PDF whose pages have the given sizes in points, page i filled with the
// colour colours[i] (0xRRGGBB) edge to edge.
std::string make_pdf(const std::vector<std::pair<double, double>>& sizes, const std::vector<std::uint32_t>& colours);

// A page filled with one colour.
RgbPage solid_page(std::uint32_t w, std::uint32_t h, std::uint32_t rgb);

}  // namespace qiv::test
