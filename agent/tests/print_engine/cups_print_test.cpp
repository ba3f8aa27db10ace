// Page printing through the CUPS device contexts, against a private cupsd.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "support/fixtures.hpp"
#include "platform/printer_dc.hpp"
#include "print_engine/print_pages.hpp"
#include "support/cupsd.hpp"

namespace qiv {
namespace {

using test::PrivateCupsd;
using test::PwgPage;

// Prints solid-colour pages through the agent's own path and checks them at up to two points: the
// document the scheduler spooled, which is what the agent sent, and the file the queue wrote.
// Expected positions come from the same printable area and place_page that printing is measured
// by. The scheduler is shared, so tests that need special queues add their own under names ending
// in the process id.
class CupsPrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        cupsd = test::shared_cupsd(&why);
        ASSERT_NE(cupsd, nullptr) << why;
    }

    struct Area {
        int width = 0, height = 0;
    };
    // Opens a device context only to read its size in dots and deletes it again without starting a
    // document, so no job is made. A queue that can't be opened gives 0 × 0.
    static Area printable_area(const std::string& queue) {
        auto& api = platform::system_printer_api();
        platform::PrinterDc* dc = api.create_dc(queue);
        if (!dc) return {};
        Area a{dc->get_device_caps(platform::DeviceCap::HorzRes), dc->get_device_caps(platform::DeviceCap::VertRes)};
        api.delete_dc(dc);
        return a;
    }

    // The newest job of the queue after a print; it must have completed.
    int completed_job(const std::string& queue) {
        auto job = cupsd->newest_job(queue);
        if (!job) {
            ADD_FAILURE() << "no job on " << queue;
            return 0;
        }
        auto state = cupsd->wait_for_job(job->id);
        EXPECT_TRUE(state) << (state ? "" : state.error());
        if (state) {
            // 9 is IPP's job state "completed"; a cancelled job would be 7 and an aborted one 8.
            EXPECT_EQ(state.value(), 9) << "job " << job->id;
        }
        // Returned even after a failed state check, so the caller can still look at the spooled
        // document.
        return job->id;
    }

    PrivateCupsd* cupsd = nullptr;
};

// The page is white except the rectangle, which is `colour` throughout.
::testing::AssertionResult shows_only(const PwgPage& p, PageRect r, std::uint32_t colour) {
    std::size_t wrong = 0;
    std::string first;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            // Compared as signed 64-bit numbers, so a negative edge isn't turned into a huge
            // unsigned one. The right and bottom edges are exclusive: x = 10 with width 5 covers
            // columns 10 to 14.
            const bool inside = static_cast<std::int64_t>(x) >= r.x && static_cast<std::int64_t>(x) < r.x + r.width &&
                                static_cast<std::int64_t>(y) >= r.y && static_cast<std::int64_t>(y) < r.y + r.height;
            const std::uint32_t want = inside ? colour : 0xffffff;
            const std::uint32_t got = p.pixel(x, y);
            // The count goes up only for a mismatch, because && skips it otherwise; only the first
            // one is written out.
            if (got != want && wrong++ == 0) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%u,%u) is %06x, want %06x", x, y, got, want);
                first = buf;
            }
        }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " wrong pixels, first " << first;
}

// Where the coloured run of a line lies, as fractions of the line.
std::pair<double, double> extent(const PwgPage& p, bool row, std::uint32_t at) {
    const std::uint32_t n = row ? p.width : p.height;
    // Start values for an empty run: a line that is all white gives (1, 0), which can't pass for a
    // real extent. With n = 100 and columns 25 to 74 coloured, the result is (0.25, 0.75).
    std::uint32_t lo = n, hi = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t px = row ? p.pixel(i, at) : p.pixel(at, i);
        if (px != 0xffffff) {
            lo = std::min(lo, i);
            hi = std::max(hi, i + 1);
        }
    }
    return {static_cast<double>(lo) / n, static_cast<double>(hi) / n};
}

TEST_F(CupsPrintTest, TwoPagesTwoCopiesGiveFourCentredA4PagesInOrder) {
    // A wide red page and a tall blue one, so each is centred along a different axis.
    const std::vector<RgbPage> pages{test::solid_page(200, 100, 0xff0000), test::solid_page(100, 300, 0x0000ff)};
    const Area area = printable_area(cupsd->pwg_queue());
    ASSERT_GT(area.width, 0);

    const Status st = print_pages(pages, cupsd->pwg_queue(), 2);
    ASSERT_TRUE(st) << st.error();
    const int job = completed_job(cupsd->pwg_queue());

    // What the agent sent: four full A4 pages at the queue's raster resolution.
    auto sent = test::read_pwg(cupsd->spooled_document(job));
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(sent.value().size(), 4u);
    // Copies are collated: the whole set red, blue is sent twice, not each page twice in a row.
    const std::uint32_t colours[] = {0xff0000, 0x0000ff, 0xff0000, 0x0000ff};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("sent page " + std::to_string(i + 1));
        const PwgPage& p = sent.value()[i];
        EXPECT_EQ(p.media, "iso_a4_210x297mm");
        // The cast cuts the fraction off: at 300 dpi, 210 mm is 2480.3 dots, so 2480, and 297 mm
        // is 3507.9, so 3507.
        EXPECT_EQ(p.width, static_cast<std::uint32_t>(210.0 / 25.4 * p.x_dpi));
        EXPECT_EQ(p.height, static_cast<std::uint32_t>(297.0 / 25.4 * p.y_dpi));
        // This queue reports no margins: the printable area is the whole sheet.
        EXPECT_EQ(static_cast<std::uint32_t>(area.width), p.width);
        EXPECT_EQ(static_cast<std::uint32_t>(area.height), p.height);
        const RgbPage& src = pages[i % 2];
        EXPECT_TRUE(shows_only(p, place_page(area.width, area.height, src.width, src.height), colours[i]));
    }

    // What the queue wrote out: every page, in order, still centred.
    auto out = test::read_pwg(cupsd->pwg_output_file());
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out.value().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("output page " + std::to_string(i + 1));
        const PwgPage& p = out.value()[i];
        // Compared in millimetres, and below in fractions of the page, so the check holds even if
        // the queue writes at another resolution than it was sent.
        EXPECT_NEAR(p.width * 25.4 / p.x_dpi, 210.0, 0.5);
        EXPECT_NEAR(p.height * 25.4 / p.y_dpi, 297.0, 0.5);
        EXPECT_EQ(p.pixel(p.width / 2, p.height / 2), colours[i]);
        const RgbPage& src = pages[i % 2];
        const PageRect r = place_page(area.width, area.height, src.width, src.height);
        // Measured along the middle row and the middle column, which a centred rectangle must
        // cross. The tolerance of 0.005 is about 12 dots on a line of 2480.
        const auto across = extent(p, true, p.height / 2);
        const auto down = extent(p, false, p.width / 2);
        EXPECT_NEAR(across.first, static_cast<double>(r.x) / area.width, 0.005);
        EXPECT_NEAR(across.second, static_cast<double>(r.x + r.width) / area.width, 0.005);
        EXPECT_NEAR(down.first, static_cast<double>(r.y) / area.height, 0.005);
        EXPECT_NEAR(down.second, static_cast<double>(r.y + r.height) / area.height, 0.005);
    }
}

TEST_F(CupsPrintTest, UnknownNameFailsAtCreateBeforeAnyJobExists) {
    const std::size_t before = cupsd->jobs().size();
    const Status st = print_pages({test::solid_page(1, 1, 0)}, "tidak_ada_antrian", 1);
    ASSERT_FALSE(st);
    // rfind from position 0 is a prefix test; the scheduler's own wording may follow, and only the
    // closing bracket is checked after it.
    EXPECT_EQ(st.error().rfind("gagal membuka printer \"tidak_ada_antrian\" (CreateDCW, error 0x0406 "
                               "client-error-not-found",
                               0),
              0u)
        << st.error();
    EXPECT_EQ(st.error().back(), ')');
    // An unchanged count shows that the failure came before a job was created.
    EXPECT_EQ(cupsd->jobs().size(), before);
}

TEST_F(CupsPrintTest, QueueRefusingJobsFailsAtStartDoc) {
    const std::string q = "qiv_reject_" + std::to_string(::getpid());
    ASSERT_TRUE(cupsd->add_pwg_queue(q, cupsd->dir() / "reject.pwg"));
    ASSERT_TRUE(cupsd->run_tool({"cupsreject", q}));
    const Status st = print_pages({test::solid_page(1, 1, 0)}, q, 1);
    ASSERT_FALSE(st);
    // The prefix names StartDocW, not CreateDCW: a refusing queue can still be opened, and only
    // starting the document fails.
    EXPECT_EQ(st.error().rfind("StartDocW gagal (error 0x0506 server-error-not-accepting-jobs", 0), 0u) << st.error();
}

TEST_F(CupsPrintTest, PrintableAreaLeavesTheMarginsAndTheBitmapIsPlacedInsideThem) {
    // This driver reports margins of 18 pt left and right, 36 pt top and bottom.
    const std::string q = "qiv_margins_" + std::to_string(::getpid());
    // The device throws the output away; the checks below read the spooled document instead.
    ASSERT_TRUE(cupsd->run_tool({"lpadmin", "-p", q, "-E", "-v", "file:///dev/null", "-m",
                                 "drv:///sample.drv/deskjet.ppd", "-o", "media-default=iso_a4_210x297mm"}));
    const Area area = printable_area(q);
    ASSERT_TRUE(print_pages({test::solid_page(1, 1, 0x000000)}, q, 1));
    const int job = completed_job(q);
    auto sent = test::read_pwg(cupsd->spooled_document(job));
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(sent.value().size(), 1u);
    const PwgPage& p = sent.value()[0];
    // 18 pt is 18 × 2540 / 72 = 635 hundredths of a millimetre, and 36 pt is 1270. Multiplying
    // before dividing keeps the integer result exact where it can be: at 300 dpi the side margin
    // is 75 dots and the top 150.
    const int side = 635 * static_cast<int>(p.x_dpi) / 2540;
    const int top = 1270 * static_cast<int>(p.y_dpi) / 2540;
    // The driver describes A4 as 595 × 842 pt: 20990 × 29704 hundredths of a millimetre.
    EXPECT_EQ(area.width, (20990 - 2 * 635) * static_cast<int>(p.x_dpi) / 2540);
    EXPECT_EQ(area.height, (29704 - 2 * 1270) * static_cast<int>(p.y_dpi) / 2540);
    PageRect r = place_page(area.width, area.height, 1, 1);
    // place_page counts from the corner of the printable area, but the spooled page is the full
    // sheet, so the margins are added.
    r.x += side;
    r.y += top;
    EXPECT_TRUE(shows_only(p, r, 0x000000));
}

TEST_F(CupsPrintTest, QueueWithoutMediaGivesA4WithoutMargins) {
    const std::string q = "qiv_raw_" + std::to_string(::getpid());
    ASSERT_TRUE(cupsd->run_tool({"lpadmin", "-p", q, "-E", "-v", "file:///dev/null"}));
    const Area area = printable_area(q);
    // No resolution reported either: 300 dpi.
    EXPECT_EQ(area.width, 2480);
    // 297 mm at 300 dpi is 3507.9 dots, cut down and not rounded up.
    EXPECT_EQ(area.height, 3507);
}

TEST_F(CupsPrintTest, AbortedDocumentIsCancelledAndNothingIsPrinted) {
    const std::string q = "qiv_abort_" + std::to_string(::getpid());
    const auto out = cupsd->dir() / "abort.pwg";
    ASSERT_TRUE(cupsd->add_pwg_queue(q, out));
    auto& api = platform::system_printer_api();
    platform::PrinterDc* dc = api.create_dc(q);
    ASSERT_NE(dc, nullptr) << api.last_error();
    const PageDib dib = make_page_dib(test::solid_page(4, 4, 0x00ff00));
    platform::BitmapInfoHeader h;
    h.width = 4;
    // A negative height says that the rows are stored top first, as in a Windows bitmap header.
    h.height = -4;
    h.size_image = static_cast<std::uint32_t>(dib.bits.size());
    ASSERT_GT(dc->start_doc({"QIV Print"}), 0) << api.last_error();
    ASSERT_GT(dc->start_page(), 0);
    ASSERT_GT(dc->stretch_dib_bits(0, 0, 100, 100, 0, 0, 4, 4, dib.bits.data(), h), 0) << api.last_error();
    ASSERT_GT(dc->end_page(), 0) << api.last_error();
    // The abort comes with one page finished and a second one open, so it must also take back the
    // page that was already complete.
    ASSERT_GT(dc->start_page(), 0);
    EXPECT_GT(dc->abort_doc(), 0) << api.last_error();
    api.delete_dc(dc);

    auto job = cupsd->newest_job(q);
    ASSERT_TRUE(job);
    auto state = cupsd->wait_for_job(job->id);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state.value(), 7);  // canceled
    struct stat sb{};
    // Either no output file or an empty one will do, as the queue may never have opened it.
    EXPECT_TRUE(::stat(out.c_str(), &sb) != 0 || sb.st_size == 0) << "the aborted page reached the printer";
}

TEST_F(CupsPrintTest, PdfQueueWritesOneDocumentForAllPages) {
    const std::vector<RgbPage> pages{test::solid_page(10, 10, 0x123456), test::solid_page(10, 10, 0x654321)};
    ASSERT_TRUE(print_pages(pages, cupsd->pdf_queue(), 2));
    const int job = completed_job(cupsd->pdf_queue());
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(cupsd->pdf_output_dir())) {
        const std::string name = e.path().filename().string();
        // The folder can hold other jobs' files too, so the job's number in the name picks the
        // right one.
        if (name.find("job_" + std::to_string(job) + ".pdf") == std::string::npos) continue;
        found = true;
        const std::string pdf = test::read_bytes(e.path());
        EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
        // Four page objects in the one file (cups-pdf ignores CUPS copies, so
        // these are the agent's own copies).
        const std::regex page_object(R"(/Type\s*/Page(?!s))");
        // The lookahead keeps the page tree's "/Type /Pages" out of the count. Two pages in two
        // copies make four.
        EXPECT_EQ(std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page_object), std::sregex_iterator()), 4);
    }
    // Without this, a missing file would pass, since the checks in the loop would never run.
    EXPECT_TRUE(found) << "no PDF for job " << job << " in " << cupsd->pdf_output_dir();
}

}  // namespace
}  // namespace qiv
