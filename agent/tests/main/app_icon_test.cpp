// The built-in picture: the committed PNG checked against its description,
// the embedded bytes against the committed file, and the generator against both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "main/app_icon.hpp"

namespace qiv {
namespace {

// Built from the source folder fixed at compile time, so the tests find the picture from any
// working directory.
const std::filesystem::path ICON_PNG = std::filesystem::path(QIV_SOURCE_DIR) / "agent/src/main/app_icon.png";

// A file that cannot be opened gives an empty vector, which the callers catch with an assertion or
// a failed decode.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Px {
    std::uint8_t r, g, b, a;
    bool operator==(const Px&) const = default;
};
// GoogleTest prints pixels with this when a comparison fails; without the int casts the channels
// would be written as raw characters.
std::ostream& operator<<(std::ostream& o, const Px& p) {
    return o << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

constexpr Px INK{17, 17, 17, 255};
constexpr Px ACCENT{255, 208, 47, 255};
constexpr Px CLEAR{0, 0, 0, 0};

class AppIcon : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can index the bytes and
    // pixels without checking them again.
    void SetUp() override {
        bytes_ = read_bytes(ICON_PNG);
        ASSERT_FALSE(bytes_.empty()) << ICON_PNG;
        auto img = decode_rgba(bytes_);
        ASSERT_TRUE(img) << img.error();
        img_ = std::move(img.value());
    }
    Px at(int x, int y) const {
        // Pixels lie row by row from the top, four bytes each: in a picture 256 wide, at(1, 2)
        // starts at byte (2 * 256 + 1) * 4 = 2052. Coordinates are not range-checked.
        const std::uint8_t* p = &img_.pixels[(static_cast<std::size_t>(y) * img_.width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    std::vector<std::uint8_t> bytes_;
    RgbaImage img_;
};

TEST_F(AppIcon, IsA256SquareRgbaPngWithoutInterlace) {
    // The 8-byte signature and the complete IHDR chunk (4 length, 4 type, 13 data, 4 checksum)
    // make 33 bytes, so every fixed index below is in range.
    ASSERT_GE(bytes_.size(), 33u);
    // IHDR: width, height, bit depth 8, colour type 6 (RGBA), interlace 0.
    auto be32 = [&](std::size_t at) {
        return (bytes_[at] << 24) | (bytes_[at + 1] << 16) | (bytes_[at + 2] << 8) | bytes_[at + 3];
    };
    EXPECT_EQ(std::string(bytes_.begin() + 12, bytes_.begin() + 16), "IHDR");
    EXPECT_EQ(be32(16), 256);
    EXPECT_EQ(be32(20), 256);
    EXPECT_EQ(bytes_[24], 8);
    EXPECT_EQ(bytes_[25], 6);
    EXPECT_EQ(bytes_[28], 0);
    EXPECT_EQ(img_.width, 256u);
    EXPECT_EQ(img_.height, 256u);
}

TEST_F(AppIcon, SquaresShadowAndCornersAreWhereDescribed) {
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Two squares 244 pixels wide, the shadow moved 12 right and down; the accent field
            // lies 16 inside the front one. So (250, 5) is in neither and clear, (250, 100) is
            // shadow and ink, (5, 100) is border and ink, and (20, 20) is accent.
            bool front = x <= 243 && y <= 243;
            bool shadow = x >= 12 && y >= 12;
            bool field = x >= 16 && x <= 227 && y >= 16 && y <= 227;
            bool letter_box = x >= 80 && x <= 171 && y >= 65 && y <= 174;
            Px want = !front && !shadow ? CLEAR : (!front || !field) ? INK : ACCENT;
            if (letter_box) continue;  // checked below
            ASSERT_EQ(at(x, y), want) << "at " << x << "," << y;
        }
    }
}

TEST_F(AppIcon, LetterPFillsItsBoxAntiAliasedAgainstTheAccent) {
    // The extremes start outside the box, so a box without a single letter pixel fails the four
    // edge checks below.
    int min_x = 999, max_x = -1, min_y = 999, max_y = -1, partial = 0;
    for (int y = 65; y <= 174; ++y) {
        for (int x = 80; x <= 171; ++x) {
            Px p = at(x, y);
            ASSERT_EQ(p.a, 255);
            if (p == ACCENT) continue;
            // Every letter pixel lies on the line from accent to ink.
            double t = (255.0 - p.r) / (255 - 17);
            // A pixel with red 136 gives t = 119 / 238 = 0.5, so green should be near 112.5 and
            // blue near 32; the tolerance of 1 leaves room for rounding to whole bytes.
            EXPECT_NEAR(p.g, 208 + (17 - 208) * t, 1.0) << x << "," << y;
            EXPECT_NEAR(p.b, 47 + (17 - 47) * t, 1.0) << x << "," << y;
            if (p != INK) ++partial;
            min_x = std::min(min_x, x), max_x = std::max(max_x, x);
            min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        }
    }
    EXPECT_EQ(min_x, 80);
    EXPECT_EQ(max_x, 171);
    EXPECT_EQ(min_y, 65);
    EXPECT_EQ(max_y, 174);
    EXPECT_GT(partial, 20) << "the curves are anti-aliased";

    // A P: a full stem, a closed bowl at the top with its counter open, nothing
    // right of the stem below the bowl.
    for (int y = 65; y <= 174; ++y) EXPECT_EQ(at(90, y), INK) << "stem at row " << y;
    EXPECT_EQ(at(140, 70), INK);   // top of the bowl
    EXPECT_EQ(at(130, 100), ACCENT);  // counter
    EXPECT_EQ(at(165, 100), INK);  // right side of the bowl
    EXPECT_EQ(at(140, 130), INK);  // bottom of the bowl
    for (int y = 145; y <= 174; ++y) EXPECT_EQ(at(140, y), ACCENT) << "below the bowl at row " << y;
}

TEST(AppIconBytes, EmbeddedBytesAreTheCommittedPng) {
    auto file = read_bytes(ICON_PNG);
    ASSERT_FALSE(file.empty());
    // With both end iterators given, std::equal also fails on different lengths, so an embedded
    // copy that is cut short does not pass.
    EXPECT_TRUE(std::equal(APP_ICON_PNG.begin(), APP_ICON_PNG.end(), file.begin(), file.end()));
}

TEST(AppIconBytes, GeneratorDrawsTheCommittedPicture) {
    const char* tool = std::getenv("QIV_MAKE_APP_ICON");
    ASSERT_NE(tool, nullptr);
    auto dir = std::filesystem::temp_directory_path() / ("qiv-icon-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto out = dir / "icon.png";
    std::string cmd = std::string("'") + tool + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto made = decode_rgba(read_bytes(out));
    auto committed = decode_rgba(read_bytes(ICON_PNG));
    // Removed before the decoded results are asserted, so a failed decode does not leave the
    // folder behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(made.value().width, committed.value().width);
    // Pixels are compared, not file bytes, so a different compression of the same picture still
    // passes.
    EXPECT_TRUE(made.value().pixels == committed.value().pixels);
}

TEST(DecodeRgba, RefusesWhatIsNotAPng) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* error_part;
    };
    // Sixty bytes hold the signature, the 33-byte start with IHDR and a little more, so the data
    // is recognised as PNG and the error comes from decoding it.
    std::vector<std::uint8_t> truncated(APP_ICON_PNG.begin(), APP_ICON_PNG.begin() + 60);
    std::vector<Case> cases = {
        {"empty", {}, "format gambar tidak dikenal"},
        {"JPEG signature", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, "format gambar tidak dikenal"},
        {"truncated PNG", truncated, "PNG: "},
    };
    for (const auto& c : cases) {
        auto r = decode_rgba(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.what << ": " << r.error();
    }
}

}  // namespace
}  // namespace qiv
