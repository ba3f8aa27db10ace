#include "print_engine/print_pages.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace qiv {
namespace {

// Truncation towards zero into a signed 32-bit integer, saturating; NaN gives 0.
std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::string fill(std::string_view text, std::string_view value) {
    std::string out(text);
    auto at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

platform::BitmapInfoHeader dib_header(const PageDib& dib) {
    platform::BitmapInfoHeader h;
    h.size = 40;
    h.width = static_cast<std::int32_t>(dib.width);
    h.height = -static_cast<std::int32_t>(dib.height);
    h.planes = 1;
    h.bit_count = 24;
    h.compression = 0;
    h.size_image = static_cast<std::uint32_t>(static_cast<std::uint64_t>(dib.stride) * dib.height);
    return h;
}

}  // namespace

PageDib make_page_dib(const RgbPage& page) {
    PageDib dib;
    dib.width = page.width;
    dib.height = page.height;
    dib.stride = static_cast<std::int32_t>((static_cast<std::uint64_t>(page.width) * 3 + 3) & ~std::uint64_t{3});
    dib.bits.assign(static_cast<std::size_t>(dib.stride) * page.height, 0);
    const std::size_t row_in = static_cast<std::size_t>(page.width) * 3;
    for (std::uint32_t y = 0; y < page.height; ++y) {
        const std::uint8_t* src = page.data.data() + y * row_in;
        std::uint8_t* dst = dib.bits.data() + static_cast<std::size_t>(y) * dib.stride;
        for (std::uint32_t x = 0; x < page.width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return dib;
}

PageRect place_page(std::int32_t area_width, std::int32_t area_height, std::uint32_t page_width,
                    std::uint32_t page_height) {
    const double r = area_width;
    const double v = area_height;
    const double w = page_width;
    const double h = page_height;
    const double s = std::min(r / w, v / h);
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
    if (pages.empty()) return Err{"tidak ada halaman untuk dicetak"};

    std::vector<PageDib> dibs;
    dibs.reserve(pages.size());
    for (const auto& p : pages) dibs.push_back(make_page_dib(p));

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

    if (copies == 0) copies = 1;

    const int area_w = dc->get_device_caps(platform::DeviceCap::HorzRes);
    const int area_h = dc->get_device_caps(platform::DeviceCap::VertRes);
    if (area_w <= 0 || area_h <= 0) return Err{"printer melaporkan area cetak kosong"};

    platform::DocInfo info;
    info.doc_name = "QIV Print";
    if (dc->start_doc(info) <= 0) return Err{fill("StartDocW gagal (error {})", api.last_error())};

    std::vector<platform::BitmapInfoHeader> headers;
    headers.reserve(dibs.size());
    for (const auto& d : dibs) headers.push_back(dib_header(d));

    for (std::uint32_t copy = 1; copy <= copies; ++copy) {
        for (std::size_t i = 0; i < dibs.size(); ++i) {
            const PageDib& dib = dibs[i];
            if (dc->start_page() <= 0) {
                std::string text = fill("StartPage gagal (error {})", api.last_error());
                dc->abort_doc();
                return Err{text};
            }
            const PageRect rect = place_page(area_w, area_h, dib.width, dib.height);
            std::optional<std::string> pending;
            const int lines = dc->stretch_dib_bits(rect.x, rect.y, rect.width, rect.height, 0, 0,
                                                   static_cast<int>(dib.width), static_cast<int>(dib.height),
                                                   dib.bits.data(), headers[i]);
            if (lines == 0 || lines == platform::STRETCH_GDI_ERROR)
                pending = fill("StretchDIBits gagal (error {})", api.last_error());
            if (dc->end_page() <= 0 && !pending) pending = fill("EndPage gagal (error {})", api.last_error());
            if (pending) {
                dc->abort_doc();
                return Err{*pending};
            }
        }
    }

    if (dc->end_doc() <= 0) return Err{fill("EndDoc gagal (error {})", api.last_error())};
    return {};
}

}  // namespace qiv
