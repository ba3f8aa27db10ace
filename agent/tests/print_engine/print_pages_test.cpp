// Page printing above the seam: conversion, placement, call order and every
// error path, against the recording implementation of the seam.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "print_engine/print_pages.hpp"
#include "support/recording_printer.hpp"

namespace qiv {

// Googletest finds this printer by argument-dependent lookup, so it has to stay in namespace qiv
// itself. Inside the unnamed namespace below it would not be found, and a failed PageRect
// comparison would no longer be shown in this form.
void PrintTo(const PageRect& r, std::ostream* os) {
    *os << "{x " << r.x << ", y " << r.y << ", " << r.width << "x" << r.height << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using test::RecordingPrinter;

// A page filled with one colour, so that pages can be told apart by size and content.
RgbPage solid_page(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbPage p;
    p.width = w;
    p.height = h;
    // The cast comes before the products so that they are worked out in size_t instead of 32 bits.
    // Rows are packed, three bytes a pixel with no padding; the padding appears only in the
    // PageDib.
    p.data.resize(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < p.data.size(); i += 3) {
        p.data[i] = r;
        p.data[i + 1] = g;
        p.data[i + 2] = b;
    }
    return p;
}

// A row takes width * 3 bytes rounded up to a multiple of 4: widths 1, 2, 3 and 5 give 3, 6, 9 and
// 15 bytes, so strides of 4, 8, 12 and 16. Width 4 is the case that needs no padding, as 12 is
// already a multiple.
TEST(PageDib, RowsAreBgrPaddedWithZerosToFourBytes) {
    struct Case {
        std::uint32_t width;
        std::int32_t stride;
    };
    for (const Case c : {Case{1, 4}, Case{2, 8}, Case{3, 12}, Case{4, 12}, Case{5, 16}}) {
        SCOPED_TRACE(c.width);
        RgbPage page;
        page.width = c.width;
        page.height = 2;
        // The three channels get ranges that never meet: with at most 10 pixels they stay within
        // 10–19, 100–109 and 200–209. A swapped channel or a shifted pixel therefore shows up as a
        // wrong value, and nothing wraps past 255.
        for (std::uint32_t i = 0; i < c.width * 2; ++i) {
            page.data.push_back(static_cast<std::uint8_t>(10 + i));   // red
            page.data.push_back(static_cast<std::uint8_t>(100 + i));  // green
            page.data.push_back(static_cast<std::uint8_t>(200 + i));  // blue
        }
        const PageDib dib = make_page_dib(page);
        EXPECT_EQ(dib.stride, c.stride);
        EXPECT_EQ(dib.width, c.width);
        EXPECT_EQ(dib.height, 2u);
        ASSERT_EQ(dib.bits.size(), static_cast<std::size_t>(c.stride) * 2);
        for (std::uint32_t y = 0; y < 2; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const std::uint32_t i = y * c.width + x;
                // The source index counts pixels without gaps, while the target offset moves down
                // by the stride. For width 1, the second row's pixel has i = 1 and starts at byte
                // 4, not 3.
                const std::size_t at = y * c.stride + 3 * x;
                EXPECT_EQ(dib.bits[at], 200 + i);
                EXPECT_EQ(dib.bits[at + 1], 100 + i);
                EXPECT_EQ(dib.bits[at + 2], 10 + i);
            }
            for (std::size_t pad = c.width * 3; pad < static_cast<std::size_t>(c.stride); ++pad)
                EXPECT_EQ(dib.bits[y * c.stride + pad], 0) << "padding byte " << pad;
        }
    }
}

// The smaller of the two ratios scales both sides, the results are cut to whole pixels, and half
// the space left over goes in front. For the A4 case 4760/1654 is about 2.878 and 6779/2339 about
// 2.898, so the width decides: 2339 * 2.878 gives 6731, and (6779 - 6731) / 2 puts y at 24. In the
// 49x49 case, 49 * (2/49) lands just under 2 and is cut to 1; the one spare pixel halves to 0.
TEST(PlacePage, FitsKeepingProportionsAndCentres) {
    struct Case {
        const char* what;
        std::int32_t area_w, area_h;
        std::uint32_t w, h;
        PageRect want;
    };
    const Case cases[] = {
        {"A4 at 200 dpi on a 4760x6779 area", 4760, 6779, 1654, 2339, {0, 24, 4760, 6731}},
        {"1x1 page becomes a centred square", 4760, 6779, 1, 1, {0, 1009, 4760, 4760}},
        {"1x1 page on a wide area", 300, 100, 1, 1, {100, 0, 100, 100}},
        {"matching proportions start at 0", 200, 400, 100, 200, {0, 0, 200, 400}},
        {"truncated one short still starts at 0", 2, 2, 49, 49, {0, 0, 1, 1}},
        {"larger page is reduced", 100, 100, 1000, 500, {0, 25, 100, 50}},
        {"odd leftover pixel goes right", 101, 100, 1, 1, {0, 0, 100, 100}},
        {"odd leftover pixel goes down", 100, 101, 1, 1, {0, 0, 100, 100}},
        {"tiny result is raised to 1", 10, 10, 1000, 1, {0, 4, 10, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(place_page(c.area_w, c.area_h, c.w, c.h), c.want);
    }
}

// A side of 0 makes its ratio infinite, and the result must still be a usable rectangle. With the
// size raised to 1x1, centring gives (100 - 1) / 2 = 49 on both axes.
TEST(PlacePage, ZeroSizedPageSaturatesInsteadOfOverflowing) {
    // 0 × infinity is NaN, which gives 0 and then the minimum of 1.
    EXPECT_EQ(place_page(100, 100, 0, 0), (PageRect{49, 49, 1, 1}));
    // Only the width ratio is infinite here, so the height ratio of 100/5 = 20 is the smaller one
    // and sets the scale.
    const PageRect big = place_page(100, 100, 0, 5);
    EXPECT_EQ(big.width, 1);  // 0 * 20 = 0, raised to 1
    EXPECT_EQ(big.height, 100);
}

// The two pages differ in width, 3 against 5, as well as in colour, which lets a test tell from a
// recorded stretch which page was sent. Googletest builds a new fixture for each test, so recorded
// calls do not carry over.
class PrintPagesTest : public ::testing::Test {
protected:
    RecordingPrinter printer;
    std::vector<RgbPage> two_pages{solid_page(3, 2, 255, 0, 0), solid_page(5, 4, 0, 0, 255)};
};

TEST_F(PrintPagesTest, PrintsEveryCopyInOneDocumentInPageOrder) {
    struct Case {
        std::uint32_t copies;
        int sent;
    };
    // Zero copies is treated as one, so a request without a useful count still prints.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
        SCOPED_TRACE(c.copies);
        RecordingPrinter p;
        ASSERT_TRUE(print_pages(p, two_pages, "Kasir 1", c.copies));
        // The printable area is asked for before the document starts, which lets an empty area be
        // refused without a document to abort.
        std::vector<std::string> want{"create(Kasir 1)", "caps(HORZRES)", "caps(VERTRES)", "start_doc"};
        for (int i = 0; i < c.sent * 2; ++i) {
            want.push_back("start_page");
            want.push_back("stretch");
            want.push_back("end_page");
        }
        want.push_back("end_doc");
        want.push_back("delete");
        EXPECT_THAT(p.calls(), ElementsAreArray(want));
        const auto s = p.stretches();
        ASSERT_EQ(s.size(), static_cast<std::size_t>(c.sent * 2));
        // Copies are collated: three copies give the widths 3, 5, 3, 5, 3, 5 and not 3, 3, 3, 5,
        // 5, 5.
        for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].sw, i % 2 == 0 ? 3 : 5) << "page " << i;
        EXPECT_EQ(p.doc_name(), "QIV Print");
    }
}

TEST_F(PrintPagesTest, StretchGetsTheTopDownHeaderTheBitsAndThePlacement) {
    printer.horz_res = 1000;
    printer.vert_res = 2000;
    ASSERT_TRUE(print_pages(printer, two_pages, "P", 1));
    const auto s = printer.stretches();
    ASSERT_EQ(s.size(), 2u);
    const auto& first = s[0];
    EXPECT_EQ(first.header.size, 40u);
    EXPECT_EQ(first.header.width, 3);
    // A negative height marks a DIB whose first row is the top one. With a positive height the
    // same bits would print upside down.
    EXPECT_EQ(first.header.height, -2);
    EXPECT_EQ(first.header.planes, 1);
    EXPECT_EQ(first.header.bit_count, 24);
    EXPECT_EQ(first.header.compression, 0u);
    // Three pixels take 9 bytes, padded to a stride of 12, and there are two rows.
    EXPECT_EQ(first.header.size_image, 12u * 2);
    EXPECT_EQ(first.header.x_pels_per_meter, 0);
    EXPECT_EQ(first.header.clr_used, 0u);
    // Red pixels arrive as blue, green, red.
    EXPECT_THAT(std::vector<std::uint8_t>(first.bits.begin(), first.bits.begin() + 4), ElementsAre(0, 0, 255, 0));
    // The area set above must reach place_page unchanged. The scale is 1000/3, which gives a
    // height of 666 and a y of (2000 - 666) / 2 = 667.
    const PageRect want = place_page(1000, 2000, 3, 2);
    EXPECT_EQ((PageRect{first.x, first.y, first.w, first.h}), want);
    EXPECT_EQ((std::array<int, 4>{first.sx, first.sy, first.sw, first.sh}), (std::array<int, 4>{0, 0, 3, 2}));
    EXPECT_EQ(s[1].header.width, 5);
    EXPECT_EQ(s[1].header.height, -4);
    EXPECT_EQ(s[1].header.size_image, 16u * 4);
}

// Clean-up depends on how far the print got. If the context was never created there is nothing to
// delete; before the document is open, a failure only deletes the context; once it is open, a page
// failure aborts it first. A failed EndDoc is not followed by an abort. A failed stretch still
// ends its page, while a failed StartPage has no page to end.
TEST_F(PrintPagesTest, EachFailureGivesItsTextAndTheRightCleanUp) {
    using F = RecordingPrinter::Failure;
    struct Case {
        const char* what;
        std::vector<F> failures;
        int horz_res;
        std::uint32_t copies;
        std::string text;
        std::vector<std::string> tail;  // the calls from the failure on
    };
    // A failure names the call, which occurrence of it fails, the value returned and the error
    // code. With two pages, the third start_page is the first page of copy 2.
    const Case cases[] = {
        {"no such printer", {F{"create", 1, 0, 1801}}, 4760, 1,
         "gagal membuka printer \"Kasir {}\" (CreateDCW, error WIN32_ERROR(1801))", {"create(Kasir {})"}},
        {"empty printable area", {}, 0, 1, "printer melaporkan area cetak kosong",
         {"caps(HORZRES)", "caps(VERTRES)", "delete"}},
        {"StartDoc fails", {F{"start_doc", 1, 0, 5}}, 4760, 1, "StartDocW gagal (error WIN32_ERROR(5))",
         {"start_doc", "delete"}},
        {"StartPage fails on copy 2", {F{"start_page", 3, 0, 21}}, 4760, 2,
         "StartPage gagal (error WIN32_ERROR(21))", {"end_page", "start_page", "abort_doc", "delete"}},
        {"StretchDIBits gives 0, then EndPage", {F{"stretch", 1, 0, 8}}, 4760, 1,
         "StretchDIBits gagal (error WIN32_ERROR(8))", {"stretch", "end_page", "abort_doc", "delete"}},
        {"StretchDIBits gives GDI_ERROR", {F{"stretch", 2, -1, 9}}, 4760, 1,
         "StretchDIBits gagal (error WIN32_ERROR(9))", {"stretch", "end_page", "abort_doc", "delete"}},
        {"EndPage failing after StretchDIBits keeps the first failure",
         {F{"stretch", 1, 0, 8}, F{"end_page", 1, 0, 99}}, 4760, 1, "StretchDIBits gagal (error WIN32_ERROR(8))",
         {"stretch", "end_page", "abort_doc", "delete"}},
        {"EndPage fails", {F{"end_page", 2, -3, 6}}, 4760, 1, "EndPage gagal (error WIN32_ERROR(6))",
         {"end_page", "abort_doc", "delete"}},
        {"EndDoc fails", {F{"end_doc", 1, 0, 6}}, 4760, 1, "EndDoc gagal (error WIN32_ERROR(6))",
         {"end_page", "end_doc", "delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPrinter p;
        p.failures = c.failures;
        p.horz_res = c.horz_res;
        // The braces in the name check that it reaches the error text as it is, without being
        // taken for a format placeholder. The size is tested first because the empty-area case
        // injects no failure.
        const std::string name = c.failures.size() && c.failures[0].call == "create" ? "Kasir {}" : "P";
        const Status st = print_pages(p, two_pages, name, c.copies);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), c.text);
        const auto calls = p.calls();
        // Without this check, a call list shorter than the expected tail would put the iterator
        // below before the beginning.
        ASSERT_GE(calls.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(calls.end() - c.tail.size(), calls.end()), c.tail);
        // No page is sent after a failure, and AbortDoc / DeleteDC come at most once.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "delete"), c.failures.size() && c.failures[0].call == "create" ? 0 : 1);
        EXPECT_LE(std::count(calls.begin(), calls.end(), "abort_doc"), 1);
    }
}

// The list is checked before the printer is opened, so not even a create is recorded.
TEST_F(PrintPagesTest, EmptyListOpensNoPrinter) {
    const Status st = print_pages(printer, {}, "P", 1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "tidak ada halaman untuk dicetak");
    EXPECT_TRUE(printer.calls().empty());
}

}  // namespace
}  // namespace qiv
