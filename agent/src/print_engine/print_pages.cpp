/*
 * Opens a device context for one printer, sends the page bitmaps as a single document and turns a
 * failed device call into an error text. The public print_pages checks its input, opens the
 * context and the document, then hands the page loop to send_pages, which asks place_page where
 * each bitmap goes. The order is fixed: context, printable area, document start, pages, then
 * either document end or abort, with the context deleted last. Device error codes are read right
 * after the failing call, before another call could replace them.
 */
#include "print_engine/print_pages.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace qiv {
namespace {

// Truncation towards zero into a signed 32-bit integer, saturating; NaN gives 0.
std::int32_t saturate_i32(double v) {
    // NaN has to be caught first: it compares false with both limits and would reach the cast,
    // which is undefined for it.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Puts value in place of the first "{}" only; text without one comes back unchanged, and braces
// inside value are not looked at again.
std::string fill(std::string_view text, std::string_view value) {
    std::string out(text);
    auto at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

platform::BitmapInfoHeader dib_header(const RgbPage& page) {
    platform::BitmapInfoHeader h;
    h.size = 40;
    h.width = static_cast<std::int32_t>(page.width);
    // A negative height marks the rows as stored top to bottom; a page 200 rows high gives -200.
    // With a positive height the device would take the first row as the bottom one.
    h.height = -static_cast<std::int32_t>(page.height);
    h.planes = 1;
    h.bit_count = 24;
    h.compression = 0;
    h.size_image = static_cast<std::uint32_t>(page.stride() * page.height);
    return h;
}

// Every copy of every page, in order, until the first failure. The pages are
// already in the layout the device takes: each goes out as it is.
Status send_pages(platform::PrinterApi& api, platform::PrinterDc& dc, const std::vector<RgbPage>& pages,
                  std::uint32_t copies, int area_w, int area_h) {
    for (std::uint32_t copy = 1; copy <= copies; ++copy) {
        for (const RgbPage& page : pages) {
            if (dc.start_page() <= 0) return Err{fill("StartPage gagal (error {})", api.last_error())};
            const PageRect rect = place_page(area_w, area_h, page.width, page.height);
            // Holds the first error of this page, so that the page is still closed with end_page
            // before the function returns.
            std::optional<std::string> pending;
            const int lines = dc.stretch_dib_bits(rect.x, rect.y, rect.width, rect.height, 0, 0,
                                                  static_cast<int>(page.width), static_cast<int>(page.height),
                                                  page.data.data(), dib_header(page));
            if (lines == 0 || lines == platform::STRETCH_GDI_ERROR)
                pending = fill("StretchDIBits gagal (error {})", api.last_error());
            // end_page runs even after a failed stretch, but its own failure is reported only when
            // no earlier one is pending.
            if (dc.end_page() <= 0 && !pending) pending = fill("EndPage gagal (error {})", api.last_error());
            if (pending) return Err{*pending};
        }
    }
    return {};
}

}  // namespace

// Scales by the smaller of the two ratios so that neither side exceeds the area. An 800 × 600 area
// and a 400 × 200 page give ratios 2 and 3, so the scale is 2, the size 800 × 400 and the position
// x = 0, y = 100.
PageRect place_page(std::int32_t area_width, std::int32_t area_height, std::uint32_t page_width,
                    std::uint32_t page_height) {
    const double r = area_width;
    const double v = area_height;
    const double w = page_width;
    const double h = page_height;
    const double s = std::min(r / w, v / h);
    // A very flat or narrow page could truncate to 0 pixels, so each side is at least 1: a 10000 ×
    // 1 page in a 100 × 100 area scales by 0.01 and becomes 100 × 1.
    const std::int32_t dh = std::max<std::int32_t>(saturate_i32(h * s), 1);
    const std::int32_t dw = std::max<std::int32_t>(saturate_i32(w * s), 1);
    // 64-bit so that a saturated size cannot overflow the subtraction.
    const auto x = static_cast<std::int32_t>((static_cast<std::int64_t>(area_width) - dw) / 2);
    const auto y = static_cast<std::int32_t>((static_cast<std::int64_t>(area_height) - dh) / 2);
    return {x, y, dw, dh};
}

Status print_pages(const std::vector<RgbPage>& pages, const std::string& printer_name, std::uint32_t copies) {
    return print_pages(platform::system_printer_api(), pages, printer_name, copies);
}

Status print_pages(platform::PrinterApi& api, const std::vector<RgbPage>& pages, const std::string& printer_name,
                   std::uint32_t copies) {
    // Checked before any device call, so an empty job never opens a document.
    if (pages.empty()) return Err{"tidak ada halaman untuk dicetak"};

    platform::PrinterDc* dc = api.create_dc(printer_name);
    if (!dc) {
        // Built piecewise: the name itself may hold "{}".
        return Err{"gagal membuka printer \"" + printer_name + "\" (CreateDCW, error " + api.last_error() + ")"};
    }
    // DeleteDC exactly once on every path from here on.
    struct DcDeleter {
        platform::PrinterApi& api;
        platform::PrinterDc* dc;
        ~DcDeleter() { api.delete_dc(dc); }
    } deleter{api, dc};

    // Zero copies prints one; otherwise the loop in send_pages would not run and an empty document
    // would be reported as printed.
    if (copies == 0) copies = 1;

    const int area_w = dc->get_device_caps(platform::DeviceCap::HorzRes);
    const int area_h = dc->get_device_caps(platform::DeviceCap::VertRes);
    // Still before start_doc, so there is no document to abort here.
    if (area_w <= 0 || area_h <= 0) return Err{"printer melaporkan area cetak kosong"};

    platform::DocInfo info;
    info.doc_name = "QIV Print";
    if (dc->start_doc(info) <= 0) return Err{fill("StartDocW gagal (error {})", api.last_error())};

    Status sent;
    try {
        sent = send_pages(api, *dc, pages, copies, area_w, area_h);
    } catch (const std::bad_alloc&) {
        sent = Err{std::string(PRINT_OUT_OF_MEMORY)};
    }
    if (!sent) {
        // The document is open at this point and must be given up, not ended; the error from
        // send_pages is returned, whatever the abort does.
        dc->abort_doc();
        return sent;
    }
    if (dc->end_doc() <= 0) return Err{fill("EndDoc gagal (error {})", api.last_error())};
    return {};
}

}  // namespace qiv
