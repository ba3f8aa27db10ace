// Printer device contexts through the graphics device interface: the calls
// above the seam map one to one onto GDI.
#include "platform/printer_dc.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace qiv::platform {
namespace {

class GdiPrinterDc final : public PrinterDc {
public:
    explicit GdiPrinterDc(HDC dc) : dc_(dc) {}
    HDC handle() const { return dc_; }

    int get_device_caps(DeviceCap cap) override {
        return GetDeviceCaps(dc_, cap == DeviceCap::HorzRes ? HORZRES : VERTRES);
    }

    int start_doc(const DocInfo& info) override {
        const std::wstring name = wide_from_utf8(info.doc_name);
        DOCINFOW di{};
        di.cbSize = sizeof di;
        di.lpszDocName = name.c_str();
        return StartDocW(dc_, &di);
    }

    int start_page() override { return StartPage(dc_); }

    int stretch_dib_bits(int x_dest, int y_dest, int dest_width, int dest_height, int x_src, int y_src,
                         int src_width, int src_height, const void* bits, const BitmapInfoHeader& h) override {
        // The header followed by one colour-table entry of zeros.
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[1];
        } info{};
        info.header.biSize = sizeof info.header;
        info.header.biWidth = h.width;
        info.header.biHeight = h.height;
        info.header.biPlanes = h.planes;
        info.header.biBitCount = h.bit_count;
        info.header.biCompression = h.compression;
        info.header.biSizeImage = h.size_image;
        info.header.biXPelsPerMeter = h.x_pels_per_meter;
        info.header.biYPelsPerMeter = h.y_pels_per_meter;
        info.header.biClrUsed = h.clr_used;
        info.header.biClrImportant = h.clr_important;
        return StretchDIBits(dc_, x_dest, y_dest, dest_width, dest_height, x_src, y_src, src_width, src_height, bits,
                             reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
    }

    int end_page() override { return EndPage(dc_); }
    int end_doc() override { return EndDoc(dc_); }
    int abort_doc() override { return AbortDoc(dc_); }

private:
    HDC dc_;
};

static_assert(sizeof(BitmapInfoHeader) == sizeof(BITMAPINFOHEADER));

class GdiPrinterApi final : public PrinterApi {
public:
    PrinterDc* create_dc(std::string_view printer_name) override {
        const std::wstring name = wide_from_utf8(printer_name);
        // No driver, no port, no DEVMODE: the printer's own defaults.
        HDC dc = CreateDCW(nullptr, name.c_str(), nullptr, nullptr);
        if (!dc || dc == reinterpret_cast<HDC>(-1)) return nullptr;
        return new GdiPrinterDc(dc);
    }

    bool delete_dc(PrinterDc* dc) override {
        if (!dc) return false;
        auto* gdi = static_cast<GdiPrinterDc*>(dc);
        const BOOL ok = DeleteDC(gdi->handle());
        delete gdi;
        return ok != 0;
    }

    std::string last_error() override { return win32_error_text(); }
};

}  // namespace

PrinterApi& system_printer_api() {
    static GdiPrinterApi api;
    return api;
}

}  // namespace qiv::platform
