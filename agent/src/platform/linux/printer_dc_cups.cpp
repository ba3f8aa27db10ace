// Printer device contexts on CUPS. A context is a CUPS destination; a document
// is one job holding one PWG raster document; each page is the full media at
// the destination's raster resolution, white, with the stretched bitmaps drawn
// at the printable area's offset. Pages are sent as they end, so only one
// sheet is held in memory.
#include "platform/printer_dc.hpp"

#include <cups/cups.h>
#include <cups/raster.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace qiv::platform {
namespace {

// The failure of this thread's latest call, as error texts show it.
thread_local std::string t_last_error;

void set_last_error(std::string text) { t_last_error = std::move(text); }

// The message is added only when it differs from the status's own text, so the same words do not
// appear twice.
std::string ipp_status_text(ipp_status_t status, const char* message) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(status));
    std::string text = std::string(code) + " " + ippErrorString(status);
    if (message && *message && std::strcmp(message, ippErrorString(status)) != 0) text += ": " + std::string(message);
    return text;
}

// cupsLastError() of this thread with its message, e.g.
// "0x0406 client-error-not-found: The printer or class does not exist."
std::string cups_error_text() { return ipp_status_text(cupsLastError(), cupsLastErrorString()); }

constexpr int A4_WIDTH = 21000;  // hundredths of millimetres
constexpr int A4_LENGTH = 29700;

// Worked out once in create_dc and copied into the context. The page size comes from the raster
// header and not from the media arithmetic, so that page_ has exactly as many pixels as end_page
// sends.
struct Geometry {
    int xdpi = 0;
    int ydpi = 0;
    cups_size_t media{};
    std::uint32_t page_width = 0;  // full media in device pixels
    std::uint32_t page_height = 0;
    int offset_x = 0;  // printable area's top-left corner in device pixels
    int offset_y = 0;
    int horz_res = 0;
    int vert_res = 0;
};

// 118 dots per centimetre give 118 * 2.54 + 0.5 = 300.22, cut to 300 dpi.
int to_dpi(int value, ipp_res_t units) {
    return units == IPP_RES_PER_CM ? static_cast<int>(value * 2.54 + 0.5) : value;
}

// The highest PWG raster resolution the destination takes, else its default
// print resolution, else 300 dpi.
void find_resolution(cups_dest_t* dest, cups_dinfo_t* info, int& xdpi, int& ydpi) {
    xdpi = ydpi = 0;
    if (ipp_attribute_t* a = cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest, info, "pwg-raster-document-resolution")) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            int y = 0;
            ipp_res_t units{};
            int x = ippGetResolution(a, i, &y, &units);
            x = to_dpi(x, units);
            y = to_dpi(y, units);
            // Resolutions are compared by dots per area: 600x600 (360000) beats 600x300 (180000).
            // The first entry wins a tie, and zero or negative products never replace the starting
            // 0x0.
            if (static_cast<long long>(x) * y > static_cast<long long>(xdpi) * ydpi) {
                xdpi = x;
                ydpi = y;
            }
        }
    }
    if (xdpi <= 0 || ydpi <= 0) {
        if (ipp_attribute_t* a = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution")) {
            int y = 0;
            ipp_res_t units{};
            int x = ippGetResolution(a, 0, &y, &units);
            xdpi = to_dpi(x, units);
            ydpi = to_dpi(y, units);
        }
    }
    if (xdpi <= 0 || ydpi <= 0) xdpi = ydpi = 300;
}

// The destination's default media with its margins; A4 without margins when
// the queue reports none.
cups_size_t find_media(cups_dest_t* dest, cups_dinfo_t* info) {
    cups_size_t size{};
    if (ipp_attribute_t* a = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media")) {
        const char* name = ippGetString(a, 0, nullptr);
        if (name && cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest, info, name, CUPS_MEDIA_FLAGS_DEFAULT, &size) &&
            size.width > 0 && size.length > 0)
            return size;
    }
    // A failed lookup may have left values behind; clearing them makes the margins of the fallback
    // zero.
    size = cups_size_t{};
    std::snprintf(size.media, sizeof size.media, "%s", "iso_a4_210x297mm");
    size.width = A4_WIDTH;
    size.length = A4_LENGTH;
    return size;
}

// An inch is 2540 hundredths of a millimetre. A width of 21000 at 300 dpi gives 6300000 / 2540 =
// 2480.3, cut to 2480. Negative lengths count as 0, and the product is formed in 64 bits so that
// it cannot overflow an int.
int hundredths_to_pixels(int v, int dpi) {
    return static_cast<int>(static_cast<long long>(std::max(v, 0)) * dpi / 2540);
}

// The raster stream's output callback: encoded bytes go straight into the document request open on
// the default connection. Returning -1 makes the raster write fail, which end_page then reports.
ssize_t write_request_data(void*, unsigned char* buffer, size_t length) {
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(buffer), length) != HTTP_STATUS_CONTINUE)
        return -1;
    return static_cast<ssize_t>(length);
}

// One destination and at most one open document. job_id_ is positive while a job exists, sending_
// while its document request is open, raster_ is set while pages can be written, and in_page_ is
// true between start_page and end_page. The order is start_doc, then start_page, drawing and
// end_page for each sheet, then end_doc or abort_doc. CUPS_HTTP_DEFAULT is a separate connection
// for each thread, so a document has to stay on the thread that started it.
class CupsPrinterDc final : public PrinterDc {
public:
    // Takes over dest and info; the destructor frees both.
    CupsPrinterDc(cups_dest_t* dest, cups_dinfo_t* info, const Geometry& g) : dest_(dest), info_(info), g_(g) {}

    // The abort still needs dest_ and info_, so it runs before they are freed.
    ~CupsPrinterDc() override {
        // A document left open is not handed to the printer.
        if (job_id_ > 0) abort_doc();
        cupsFreeDestInfo(info_);
        cupsFreeDests(1, dest_);
    }

    int get_device_caps(DeviceCap cap) override {
        return cap == DeviceCap::HorzRes ? g_.horz_res : g_.vert_res;
    }

    int start_doc(const DocInfo& doc) override {
        if (job_id_ > 0) return fail("a document is already open");
        try {
            // The sheet is allocated before the job is created, so running out of memory leaves no
            // job to cancel.
            page_.assign(static_cast<std::size_t>(g_.page_width) * g_.page_height, WHITE);
        } catch (const std::bad_alloc&) {
            return fail("no memory for a page of " + std::to_string(g_.page_width) + "x" +
                        std::to_string(g_.page_height) + " pixels");
        }
        int job_id = 0;
        // IPP statuses up to IPP_STATUS_OK_CONFLICTING count as success; larger values are errors.
        // The job id is checked as well, because the rest of the class takes 0 to mean no job.
        if (cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest_, info_, &job_id, doc.doc_name.c_str(), 0, nullptr) >
                IPP_STATUS_OK_CONFLICTING ||
            job_id <= 0)
            return fail_cups();
        job_id_ = job_id;
        // The final 1 marks this as the job's last document, so the scheduler waits for no further
        // one.
        if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest_, info_, job_id_, doc.doc_name.c_str(), "image/pwg-raster", 0,
                                  nullptr, 1) != HTTP_STATUS_CONTINUE) {
            // The text is taken before cancelling, since the cancel is a CUPS request too and
            // would replace the last error.
            std::string why = cups_error_text();
            cancel_job();
            return fail(why);
        }
        // Set before the raster stream is opened: if that fails, abort_doc must still end the
        // document request.
        sending_ = true;
        raster_ = cupsRasterOpenIO(write_request_data, nullptr, CUPS_RASTER_WRITE_PWG);
        if (!raster_) {
            std::string why = cups_error_text();
            abort_doc();
            return fail(why);
        }
        return job_id_;
    }

    int start_page() override {
        if (!raster_) return fail("no document is open");
        if (in_page_) return fail("a page is already open");
        // The same buffer serves every sheet, so the previous page's drawing is wiped here.
        std::fill(page_.begin(), page_.end(), WHITE);
        in_page_ = true;
        return 1;
    }

    int stretch_dib_bits(int x_dest, int y_dest, int dest_width, int dest_height, int x_src, int y_src, int src_width,
                         int src_height, const void* bits, const BitmapInfoHeader& h) override {
        if (!in_page_) return fail("no page is open");
        // Only what page printing hands over: 24-bit, uncompressed, top-down.
        if (h.bit_count != 24 || h.compression != 0 || h.planes != 1 || h.width <= 0 || h.height >= 0 || !bits)
            return fail("unsupported bitmap");
        if (dest_width <= 0 || dest_height <= 0 || src_width <= 0 || src_height <= 0) return fail("empty rectangle");
        // A top-down bitmap has a negative height; -200 means 200 rows with the first one on top.
        const int rows = -h.height;
        // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, and (15 + 3) &
        // ~3 makes 16.
        const long long stride = (static_cast<long long>(h.width) * 3 + 3) & ~3LL;
        // The 0LL widens the sums to 64 bits, so a large offset plus a large size cannot wrap
        // round and pass the check.
        if (stride > std::numeric_limits<int>::max() || x_src < 0 || y_src < 0 || x_src + 0LL + src_width > h.width ||
            y_src + 0LL + src_height > rows)
            return fail("source rectangle outside the bitmap");
        // A size_image of 0 means the header states no size, so there is nothing to compare.
        if (h.size_image != 0 && h.size_image < static_cast<unsigned long long>(stride) * rows)
            return fail("bitmap smaller than its header says");

        // The scaler is many times faster on 32-bit pixels than on 24-bit ones,
        // so the source rectangle is widened to x8r8g8b8 first.
        try {
            source_.resize(static_cast<std::size_t>(src_width) * src_height);
        } catch (const std::bad_alloc&) {
            return fail("no memory to scale a bitmap of " + std::to_string(src_width) + "x" +
                        std::to_string(src_height) + " pixels");
        }
        const auto* in = static_cast<const std::uint8_t*>(bits);
        for (int y = 0; y < src_height; ++y) {
            const std::uint8_t* row = in + static_cast<std::size_t>(y_src + y) * stride + 3 * x_src;
            std::uint32_t* out = source_.data() + static_cast<std::size_t>(y) * src_width;
            // Bytes lie in blue, green, red order: 0x10, 0x20, 0x30 become 0xff302010.
            for (int x = 0; x < src_width; ++x)
                out[x] = 0xff000000u | (std::uint32_t{row[3 * x + 2]} << 16) | (std::uint32_t{row[3 * x + 1]} << 8) |
                         row[3 * x];
        }
        // pixman works directly on source_ and page_ without copying them, so neither vector may
        // be resized until both images are released. Strides are in bytes, four for each pixel.
        pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, src_width, src_height, source_.data(),
                                                       src_width * 4);
        pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, static_cast<int>(g_.page_width),
                                                       static_cast<int>(g_.page_height), page_.data(),
                                                       static_cast<int>(g_.page_width * 4));
        if (!src || !dst) {
            if (src) pixman_image_unref(src);
            if (dst) pixman_image_unref(dst);
            return fail("cannot set up scaling");
        }
        // Destination pixels (relative to the rectangle) to source pixels.
        pixman_f_transform ft;
        // The scale is source over destination: a source 100 wide drawn 300 wide steps a third of
        // a source pixel for each device pixel.
        pixman_f_transform_init_scale(&ft, static_cast<double>(src_width) / dest_width,
                                      static_cast<double>(src_height) / dest_height);
        pixman_transform t;
        pixman_transform_from_pixman_f_transform(&t, &ft);
        pixman_image_set_transform(src, &t);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        // Edge pixels repeat instead of fading into nothing.
        pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
        // Callers' coordinates start at the printable area's corner, while page_ starts at the
        // sheet's corner, hence the added offsets. pixman clips whatever falls outside the sheet.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, g_.offset_x + x_dest,
                                 g_.offset_y + y_dest, dest_width, dest_height);
        pixman_image_unref(src);
        pixman_image_unref(dst);
        // The count of source rows is positive after the checks above, so it cannot be mistaken
        // for the 0 of a failure.
        return src_height;
    }

    int end_page() override {
        if (!in_page_) return fail("no page is open");
        // Cleared before any step that can fail, so a page that could not be sent no longer counts
        // as open.
        in_page_ = false;
        cups_page_header2_t header;
        pwg_media_t* pwg = pwgMediaForSize(g_.media.width, g_.media.length);
        if (!pwg || !cupsRasterInitPWGHeader(&header, pwg, "srgb_8", g_.xdpi, g_.ydpi, "one-sided", nullptr))
            return fail("cannot describe the page: " + std::string(cupsLastErrorString()));
        // The loops below read page_ by the size fixed in create_dc, and the raster stream expects
        // the size in this header. The two must agree, or the rows sent would not match the
        // header.
        if (header.cupsWidth != g_.page_width || header.cupsHeight != g_.page_height)
            return fail("page size changed while printing");
        if (!cupsRasterWriteHeader2(raster_, &header)) return fail_cups_or("sending the page header failed");
        const unsigned row = g_.page_width * 3;
        std::vector<std::uint8_t> line(row);
        // Each x8r8g8b8 pixel is unpacked to red, green, blue bytes, the order srgb_8 raster uses:
        // 0xff302010 goes out as 0x30, 0x20, 0x10. One line buffer is reused, so no second copy of
        // the sheet is needed.
        for (std::uint32_t y = 0; y < g_.page_height; ++y) {
            const std::uint32_t* px = page_.data() + static_cast<std::size_t>(y) * g_.page_width;
            for (std::uint32_t x = 0; x < g_.page_width; ++x) {
                line[3 * x] = static_cast<std::uint8_t>(px[x] >> 16);
                line[3 * x + 1] = static_cast<std::uint8_t>(px[x] >> 8);
                line[3 * x + 2] = static_cast<std::uint8_t>(px[x]);
            }
            if (cupsRasterWritePixels(raster_, line.data(), row) != row) return fail_cups_or("sending the page failed");
        }
        return 1;
    }

    int end_doc() override {
        if (!raster_ || in_page_) return fail(in_page_ ? "a page is still open" : "no document is open");
        // The raster stream writes into the document request, so it is closed before that request
        // is finished.
        cupsRasterClose(raster_);
        raster_ = nullptr;
        sending_ = false;
        const ipp_status_t st = cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest_, info_);
        if (st > IPP_STATUS_OK_CONFLICTING) {
            // The job id is kept after this failure, so start_doc refuses another document until
            // abort_doc has cleared it.
            std::string why = cups_error_text();
            cancel_job();
            return fail(why);
        }
        job_id_ = 0;
        page_ = {};
        source_ = {};
        return 1;
    }

    int abort_doc() override {
        if (job_id_ <= 0) return fail("no document is open");
        in_page_ = false;
        if (sending_) {
            // The default connection is busy with the document, so the job is
            // cancelled over a second one before the document is ended; the
            // scheduler then never prints what was sent.
            cancel_job_on_new_connection();
            if (raster_) cupsRasterClose(raster_);
            raster_ = nullptr;
            sending_ = false;
            // Ends the open request, which frees the default connection for the cancel below. The
            // result is ignored because the job is being dropped anyway.
            cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest_, info_);
        }
        // Covers a job with no open document, and one whose cancel over the second connection did
        // not get through.
        cancel_job();
        job_id_ = 0;
        page_ = {};
        source_ = {};
        return 1;
    }

private:
    static constexpr std::uint32_t WHITE = 0xffffffffu;

    int fail(const std::string& why) {
        set_last_error(why);
        return 0;
    }
    int fail_cups() { return fail(cups_error_text()); }
    // A raster call can fail without CUPS recording an error. Its last status would then read as a
    // success, so the fixed text is used instead.
    int fail_cups_or(const char* why) {
        return cupsLastError() > IPP_STATUS_OK_CONFLICTING ? fail_cups() : fail(why);
    }

    void cancel_job() {
        if (job_id_ > 0) cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest_, job_id_);
    }

    void cancel_job_on_new_connection() {
        // Waits up to 30000 milliseconds for the connection. A failure is not reported, since
        // abort_doc cancels once more on the default connection.
        http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
        if (!http) return;
        cupsCancelDestJob(http, dest_, job_id_);
        httpClose(http);
    }

    cups_dest_t* dest_;
    cups_dinfo_t* info_;
    Geometry g_;
    std::vector<std::uint32_t> page_;    // the sheet being drawn, x8r8g8b8
    std::vector<std::uint32_t> source_;  // the bitmap being scaled, x8r8g8b8
    cups_raster_t* raster_ = nullptr;
    int job_id_ = 0;
    bool sending_ = false;
    bool in_page_ = false;
};

class CupsPrinterApi final : public PrinterApi {
public:
    PrinterDc* create_dc(std::string_view printer_name) override {
        const std::string name(printer_name);
        // An empty name would select the default destination.
        if (name.empty()) {
            set_last_error(ipp_status_text(IPP_STATUS_ERROR_NOT_FOUND, "The printer or class does not exist."));
            return nullptr;
        }
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
        if (!dest) {
            // The lookup can come back empty while the last status still says success; a not-found
            // text is made up for that case.
            set_last_error(cupsLastError() > IPP_STATUS_OK_CONFLICTING
                               ? cups_error_text()
                               : ipp_status_text(IPP_STATUS_ERROR_NOT_FOUND, "The printer or class does not exist."));
            return nullptr;
        }
        cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
        if (!info) {
            set_last_error(cups_error_text());
            cupsFreeDests(1, dest);
            return nullptr;
        }
        // The header is built from the same media, colour type and resolution as in end_page, so
        // media that cannot be described is refused before any job exists.
        Geometry g;
        find_resolution(dest, info, g.xdpi, g.ydpi);
        g.media = find_media(dest, info);
        // The page size as the raster header will state it.
        cups_page_header2_t header;
        pwg_media_t* pwg = pwgMediaForSize(g.media.width, g.media.length);
        if (!pwg || !cupsRasterInitPWGHeader(&header, pwg, "srgb_8", g.xdpi, g.ydpi, "one-sided", nullptr) ||
            header.cupsWidth == 0 || header.cupsHeight == 0) {
            set_last_error("cannot describe media " + std::string(g.media.media));
            cupsFreeDestInfo(info);
            cupsFreeDests(1, dest);
            return nullptr;
        }
        g.page_width = header.cupsWidth;
        g.page_height = header.cupsHeight;
        // Rounding or odd margins must not put the corner outside the sheet, so the offset is
        // capped at the page size.
        g.offset_x = std::min<int>(hundredths_to_pixels(g.media.left, g.xdpi), static_cast<int>(g.page_width));
        g.offset_y = std::min<int>(hundredths_to_pixels(g.media.top, g.ydpi), static_cast<int>(g.page_height));
        // With a width of 21000 and margins of 423 on both sides at 600 dpi, 20154 * 600 / 2540
        // gives 4760 pixels, and the offset is 99. The second bound keeps offset plus width within
        // the sheet; margins wider than the media give 0.
        g.horz_res = std::min(hundredths_to_pixels(g.media.width - g.media.left - g.media.right, g.xdpi),
                              static_cast<int>(g.page_width) - g.offset_x);
        g.vert_res = std::min(hundredths_to_pixels(g.media.length - g.media.top - g.media.bottom, g.ydpi),
                              static_cast<int>(g.page_height) - g.offset_y);
        // From here the context owns dest and info; the failing returns above had to free them
        // themselves.
        return new CupsPrinterDc(dest, info, g);
    }

    // Deleting a context with an open document cancels its job through the destructor.
    bool delete_dc(PrinterDc* dc) override {
        delete dc;
        return dc != nullptr;
    }

    // The text belongs to the calling thread and a success does not clear it, so it means
    // something only right after a failure on the same thread.
    std::string last_error() override { return t_last_error; }
};

}  // namespace

// Created on first use and shared by all callers; the object has no members of its own, and error
// texts are kept per thread.
PrinterApi& system_printer_api() {
    static CupsPrinterApi api;
    return api;
}

}  // namespace qiv::platform
