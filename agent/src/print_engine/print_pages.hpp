#pragma once
// Sends page bitmaps to one named printer as one print document, every copy
// inside that document, each page fitted to the printable area and centred.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/rgb_page.hpp"
#include "platform/printer_dc.hpp"
#include "util/result.hpp"

namespace qiv {

struct PageRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const PageRect&) const = default;
};

// A print that ran out of memory while the document was being sent.
inline constexpr std::string_view PRINT_OUT_OF_MEMORY = "memori habis saat mencetak";

// The largest rectangle with the page's proportions that fits a printable area
// of area_width × area_height device pixels, centred in it.
PageRect place_page(std::int32_t area_width, std::int32_t area_height, std::uint32_t page_width,
                    std::uint32_t page_height);

// Prints on the system's printers, handing each page's bytes to the device
// as they are. Blocks until the document has been handed to the spooler or
// has failed; logs nothing.
Status print_pages(const std::vector<RgbPage>& pages, const std::string& printer_name, std::uint32_t copies);
// The same through a given printer interface.
Status print_pages(platform::PrinterApi& api, const std::vector<RgbPage>& pages, const std::string& printer_name,
                   std::uint32_t copies);

}  // namespace qiv
