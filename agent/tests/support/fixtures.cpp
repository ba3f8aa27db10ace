/*
 * Produces test input from scratch: libpng and libjpeg encode raw samples, PDFs are assembled as
 * text with a cross-reference table, and RGB pages are filled in memory. The functions share no
 * state, so they can be called in any order. An image file that cannot be opened raises a
 * runtime_error.
 */
#include "support/fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

namespace qiv::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs this writable string, which
    // afterwards holds the real path.
    std::string templ = (fs::temp_directory_path() / "qiv-print-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_png(const fs::path& file, const PngSpec& spec) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + file.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    // An incomplete triple at the end is ignored: 7 bytes give two colours.
    for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3)
        pal.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
    // The palette has to be set before png_write_info, which writes the chunks that precede the
    // image data.
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    png_write_info(png, info);
    // The row length comes from the sample count, not from the colour type: 24 bytes over 2 rows
    // make 12 per row, enough for 4 RGB pixels of 8 bits. So height must be at least 1 and samples
    // must hold exactly all packed rows.
    const std::size_t row = spec.samples.size() / spec.height;
    std::vector<png_bytep> rows(spec.height);
    for (std::uint32_t y = 0; y < spec.height; ++y)
        rows[y] = const_cast<png_bytep>(spec.samples.data() + y * row);
    // Takes full rows for interlaced images too; libpng splits them into the Adam7 passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

namespace {
// Shared encoder for both JPEG kinds. px must hold width * height * 3 bytes, or * 4 for CMYK,
// without padding between rows.
void write_jpeg_any(const fs::path& file, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& px,
                    int quality, bool cmyk) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + file.string());
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = width;
    c.image_height = height;
    c.input_components = cmyk ? 4 : 3;
    c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Derives its settings from in_color_space, so that must be set first; it also resets the
    // quality, so jpeg_set_quality has to follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < height) {
        // next_scanline is advanced by jpeg_write_scanlines. For a CMYK image 10 pixels wide, row
        // 3 starts at byte 3 * 10 * 4 = 120.
        JSAMPROW row = const_cast<JSAMPROW>(px.data() + static_cast<std::size_t>(c.next_scanline) * width *
                                                             static_cast<std::size_t>(c.input_components));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}
}  // namespace

void write_jpeg(const fs::path& file, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb,
                int quality) {
    write_jpeg_any(file, width, height, rgb, quality, false);
}

void write_jpeg_cmyk(const fs::path& file, std::uint32_t width, std::uint32_t height,
                     const std::vector<std::uint8_t>& cmyk) {
    write_jpeg_any(file, width, height, cmyk, 100, true);
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Objects are numbered by position: 1 is the catalog, 2 the page tree, and page i takes 3 + 2i for
// itself and 4 + 2i for its content. Two pages thus use 3 and 5, with contents 4 and 6. colours
// needs at least as many entries as sizes.
std::string make_pdf(const std::vector<std::pair<double, double>>& sizes, const std::vector<std::uint32_t>& colours) {
    std::vector<std::string> objects;  // object i + 1
    const std::size_t n = sizes.size();
    std::string kids;
    for (std::size_t i = 0; i < n; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    for (std::size_t i = 0; i < n; ++i) {
        char box[128];
        std::snprintf(box, sizeof box, "[0 0 %.2f %.2f]", sizes[i].first, sizes[i].second);
        const std::uint32_t c = colours[i];
        char content[160];
        // PDF colour components run from 0 to 1: 0xFF8000 becomes "1.0000 0.5020 0.0000 rg". The
        // rectangle then covers the whole MediaBox.
        std::snprintf(content, sizeof content, "%.4f %.4f %.4f rg 0 0 %.2f %.2f re f", ((c >> 16) & 255) / 255.0,
                      ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, sizes[i].first, sizes[i].second);
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Contents " +
                          std::to_string(4 + 2 * i) + " 0 R >>");
        // Length counts the content alone, not the line break before endstream.
        objects.push_back("<< /Length " + std::to_string(std::string(content).size()) + " >>\nstream\n" +
                          content + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte where "N 0 obj" begins; the first
        // is 9, just after the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes, which is why a space stands before the line break.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    // Size includes the free entry 0, so two pages with 6 objects give 7.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

RgbPage solid_page(std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
    RgbPage p;
    p.width = w;
    p.height = h;
    p.data.resize(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < p.data.size(); i += 3) {
        // The narrowing casts keep the low 8 bits of each shift: 0x123456 is stored as 0x12, 0x34,
        // 0x56.
        p.data[i] = static_cast<std::uint8_t>(rgb >> 16);
        p.data[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
        p.data[i + 2] = static_cast<std::uint8_t>(rgb);
    }
    return p;
}

}  // namespace qiv::test
