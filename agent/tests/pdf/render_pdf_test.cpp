#include "pdf/render_pdf.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "support/reference_render.hpp"

namespace qiv {
namespace {

std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(QIV_TEST_DATA) / "pdf" / name; }

TEST(PagePixels, FollowsTheSizeRuleIn32BitFloat) {
    struct Case {
        float points;
        std::int32_t pixels;
    };
    const Case cases[] = {
        {595.28f, 1654},  // A4 width
        {841.89f, 2339},  // A4 height
        {612.0f, 1700},   // Letter
        {792.0f, 2200},
        {0.1f, 1},        // 0.28 rounds to 0, raised to 1
        {0.9f, 3},        // exactly 2.5 in float: half away from zero (double arithmetic gives 2)
        {1.26f, 4},       // 3.5 in float, 3.4999... in double
        {0.0f, 1},
        {-40.0f, 1},
        {std::numeric_limits<float>::quiet_NaN(), 1},
        {1e30f, INT32_MAX},  // saturates instead of wrapping
        {std::numeric_limits<float>::infinity(), INT32_MAX},
        {-1e30f, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(page_pixels(c.points), c.pixels) << "points " << c.points;
}

TEST(PageErrorTexts, NumberPagesFromOne) {
    EXPECT_EQ(page_read_error_msg(0, "x"), "gagal membaca halaman 1: x");
    EXPECT_EQ(page_render_error_msg(4, "y"), "gagal render halaman 5: y");
}

struct Size {
    std::uint32_t w, h;
};

struct DocCase {
    const char* file;
    std::vector<Size> pages;     // expected page sizes when it renders
    std::string error;           // expected error text, or its start when `prefix`
    bool prefix = false;
};

std::string missing_file_text() {
    return std::string("gagal membuka PDF: ") + std::strerror(ENOENT) + " (os error " + std::to_string(ENOENT) + ")";
}

TEST(RenderPdf, DocumentsGiveTheirPagesOrTheirErrorText) {
    const std::vector<DocCase> cases = {
        {"a4.pdf", {{1654, 2339}}, ""},
        {"letter_3pages.pdf", {{1700, 2200}, {1654, 2339}, {833, 556}}, ""},
        {"tiny_page.pdf", {{1, 1}}, ""},
        {"form_filled.pdf", {{1654, 2339}}, ""},
        {"pages_101.pdf", {}, "PDF punya 101 halaman — melebihi batas aman 100 halaman per job"},
        {"no_pages.pdf", {}, "PDF tidak punya halaman"},
        {"password.pdf", {}, "PDF dilindungi kata sandi (password-protected) — agent tidak bisa membukanya"},
        {"random.pdf", {}, "file PDF rusak / format tidak valid"},
        {"truncated.pdf", {}, "file PDF rusak / format tidak valid"},
        // Refused for a reason other than format or password: the engine's code is named.
        {"unknown_security.pdf", {}, "gagal membuka PDF: galat pdfium 5 (skema keamanan tidak didukung)"},
        // Five pages announced, two present: nothing of pages 1 and 2 comes back.
        {"missing_page3.pdf", {}, "gagal membaca halaman 3: ", true},
        {"zero_width_page2.pdf", {}, "gagal render halaman 2: ", true},
        {"does_not_exist.pdf", {}, missing_file_text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = render_pdf(fixture(c.file));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(r.value().size(), c.pages.size());
            for (std::size_t i = 0; i < c.pages.size(); ++i) {
                const RgbPage& p = r.value()[i];
                EXPECT_EQ(p.width, c.pages[i].w) << "page " << i + 1;
                EXPECT_EQ(p.height, c.pages[i].h) << "page " << i + 1;
                EXPECT_EQ(p.data.size(), std::size_t{p.width} * p.height * 3);
            }
        } else {
            ASSERT_FALSE(r) << "rendered " << r.value().size() << " pages";
            if (c.prefix)
                EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
            else
                EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(RenderPdf, HundredPagesIsStillAllowed) {
    auto r = render_pdf(fixture("pages_100.pdf"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r.value().size(), 100u);
    for (const auto& p : r.value()) {
        EXPECT_EQ(p.width, 200u);
        EXPECT_EQ(p.height, 200u);
    }
}

TEST(RenderPdf, AFolderIsRefusedAsUnopenable) {
    auto r = render_pdf(QIV_TEST_DATA);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("gagal membuka PDF: ", 0), 0u) << r.error();
}

TEST(RenderPdf, PagesMatchTheEngineDrawingWithAnnotationsOnWhite) {
    // The square annotation of a4.pdf has no appearance stream: it shows only
    // with FPDF_ANNOT, and its fill would be lost with a wrong byte order.
    const struct {
        const char* file;
        bool form;
    } cases[] = {{"a4.pdf", false}, {"letter_3pages.pdf", false}, {"form_filled.pdf", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = render_pdf(fixture(c.file));
        ASSERT_TRUE(r) << r.error();
        const auto ref = test::reference_render(fixture(c.file), 0, c.form);
        const RgbPage& p = r.value().front();
        ASSERT_EQ(p.width, static_cast<std::uint32_t>(ref.width));
        ASSERT_EQ(p.height, static_cast<std::uint32_t>(ref.height));
        EXPECT_TRUE(p.data == ref.rgb) << "pixels differ from the engine's own render";
    }
    // Unpainted areas are white; the annotation's yellow interior is drawn.
    auto a4 = render_pdf(fixture("a4.pdf"));
    ASSERT_TRUE(a4);
    const RgbPage& p = a4.value().front();
    auto px = [&](int x, int y) {
        const auto* d = &p.data[(static_cast<std::size_t>(y) * p.width + x) * 3];
        return (d[0] << 16) | (d[1] << 8) | d[2];
    };
    EXPECT_EQ(px(0, 0), 0xFFFFFF);
    EXPECT_EQ(px(p.width - 1, p.height - 1), 0xFFFFFF);
    // Centre of the annotation rectangle [72 150 272 250] pt.
    EXPECT_EQ(px(478, static_cast<int>((841.89 - 200) * 200 / 72)), 0xFFFF00);
}

TEST(RenderPdf, FilledFormFieldValueIsDrawn) {
    // The field's value lives only in the field dictionary, so only the form
    // layer can draw it: the page without that layer has an empty box.
    auto r = render_pdf(fixture("form_filled.pdf"));
    ASSERT_TRUE(r) << r.error();
    const RgbPage& p = r.value().front();
    const auto bare = test::reference_render(fixture("form_filled.pdf"), 0, false);
    // Inside the field's rectangle [150 680 500 720] pt, away from its border.
    const int x0 = 150 * 200 / 72 + 12, x1 = 500 * 200 / 72 - 12;
    const int y0 = static_cast<int>((841.89 - 720) * 200 / 72) + 12, y1 = static_cast<int>((841.89 - 680) * 200 / 72) - 12;
    int dark_with_form = 0, dark_without = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::size_t o = (static_cast<std::size_t>(y) * p.width + x) * 3;
            if (p.data[o] < 100 && p.data[o + 1] < 100 && p.data[o + 2] < 100) ++dark_with_form;
            if (bare.rgb[o] < 100 && bare.rgb[o + 1] < 100 && bare.rgb[o + 2] < 100) ++dark_without;
        }
    EXPECT_GT(dark_with_form, 2000);
    EXPECT_EQ(dark_without, 0);
}

TEST(RenderPdf, ConcurrentRendersBothSucceedWithTheSamePages) {
    std::optional<Result<std::vector<RgbPage>>> a, b;
    std::thread ta([&] { a.emplace(render_pdf(fixture("letter_3pages.pdf"))); });
    std::thread tb([&] { b.emplace(render_pdf(fixture("letter_3pages.pdf"))); });
    ta.join();
    tb.join();
    ASSERT_TRUE(*a) << a->error();
    ASSERT_TRUE(*b) << b->error();
    ASSERT_EQ(a->value().size(), 3u);
    ASSERT_EQ(b->value().size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(a->value()[i].data == b->value()[i].data) << "page " << i + 1;
}

TEST(RenderPdf, AFailedDocumentLeavesTheRendererUsable) {
    ASSERT_FALSE(render_pdf(fixture("random.pdf")));
    ASSERT_FALSE(render_pdf(fixture("missing_page3.pdf")));
    auto r = render_pdf(fixture("a4.pdf"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().size(), 1u);
}

}  // namespace
}  // namespace qiv
