// Draws the agent's icon and writes it as a PNG file:
//   make_app_icon <out.png>
// 256 x 256 RGBA: an ink square (0..243) with a 16 px border round an accent
// field, the same square in ink 12 px to the lower right as a hard shadow, the
// two corners neither covers left transparent, and a bold sans-serif P in ink
// inside columns 80..171 and rows 65..174, anti-aliased against the accent.
//
// Build: g++ -std=c++20 -O2 make_app_icon.cpp -lpng -o make_app_icon
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int SIZE = 256;
constexpr std::uint8_t INK[3] = {17, 17, 17};
constexpr std::uint8_t ACCENT[3] = {255, 208, 47};

constexpr int SQUARE = 244;   // the front square: 0..243
constexpr int SHADOW = 12;    // shadow offset right and down
constexpr int BORDER = 16;    // ink border inside the front square

// The letter, in continuous coordinates (pixel x covers [x, x + 1)).
constexpr double LEFT = 80, RIGHT = 172, TOP = 65, BOTTOM = 175;
constexpr double STEM_RIGHT = 112;           // stem width 32
constexpr double BOWL_R = 37;                // bowl: 74 high, round on the right
constexpr double BOWL_CX = RIGHT - BOWL_R;   // centre of the bowl's round end
constexpr double BOWL_CY = TOP + BOWL_R;
constexpr double STROKE = 24;                // bowl stroke, top, bottom and right
constexpr double HOLE_R = BOWL_R - STROKE;

bool in_bowl_shape(double x, double y, double r, double left) {
    if (y < BOWL_CY - r || y >= BOWL_CY + r || x < left) return false;
    if (x <= BOWL_CX) return true;
    double dx = x - BOWL_CX, dy = y - BOWL_CY;
    return dx * dx + dy * dy < r * r;
}

bool in_letter(double x, double y) {
    if (x < LEFT || x >= RIGHT || y < TOP || y >= BOTTOM) return false;
    if (x < STEM_RIGHT) return true;
    return in_bowl_shape(x, y, BOWL_R, LEFT) && !in_bowl_shape(x, y, HOLE_R, STEM_RIGHT);
}

// Share of the pixel's area inside the letter, from 16 x 16 samples.
double coverage(int px, int py) {
    constexpr int N = 16;
    int hits = 0;
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i)
            if (in_letter(px + (i + 0.5) / N, py + (j + 0.5) / N)) ++hits;
    return static_cast<double>(hits) / (N * N);
}

void put(std::vector<std::uint8_t>& img, int x, int y, const std::uint8_t rgb[3], std::uint8_t a = 255) {
    std::uint8_t* p = &img[(static_cast<std::size_t>(y) * SIZE + x) * 4];
    p[0] = rgb[0];
    p[1] = rgb[1];
    p[2] = rgb[2];
    p[3] = a;
}

std::vector<std::uint8_t> draw() {
    std::vector<std::uint8_t> img(static_cast<std::size_t>(SIZE) * SIZE * 4, 0);
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            bool front = x < SQUARE && y < SQUARE;
            bool shadow = x >= SHADOW && y >= SHADOW;
            if (!front) {
                if (shadow) put(img, x, y, INK);
                continue;  // neither: stays transparent
            }
            bool field = x >= BORDER && x < SQUARE - BORDER && y >= BORDER && y < SQUARE - BORDER;
            if (!field) {
                put(img, x, y, INK);
                continue;
            }
            double a = coverage(x, y);
            std::uint8_t rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = static_cast<std::uint8_t>(std::lround(ACCENT[c] * (1 - a) + INK[c] * a));
            put(img, x, y, rgb);
        }
    }
    return img;
}

bool write_png(const char* path, const std::vector<std::uint8_t>& img) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, SIZE, SIZE, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < SIZE; ++y)
        png_write_row(png, const_cast<png_bytep>(&img[static_cast<std::size_t>(y) * SIZE * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_app_icon <out.png>\n", stderr);
        return 2;
    }
    if (!write_png(argv[1], draw())) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
