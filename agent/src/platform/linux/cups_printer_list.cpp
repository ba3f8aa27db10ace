// The local CUPS queues with a status word each, and the user's default.
#include "platform/printer_list.hpp"

#include <cups/cups.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qiv::platform {
namespace {

// 0 only for an idle or processing queue that accepts jobs and carries no
// state reason; every other queue gets the flags that keep it from that.
std::uint32_t status_word(const cups_dest_t& d) {
    std::uint32_t status = 0;
    const char* state = cupsGetOption("printer-state", d.num_options, d.options);
    const int s = state ? std::atoi(state) : 0;
    if (s == IPP_PSTATE_STOPPED)
        status |= SPOOLER_STATUS_PAUSED;
    else if (s != IPP_PSTATE_IDLE && s != IPP_PSTATE_PROCESSING)
        status |= SPOOLER_STATUS_UNKNOWN;
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", d.num_options, d.options);
    if (!accepting || std::strcmp(accepting, "true") != 0) status |= SPOOLER_STATUS_NOT_ACCEPTING;
    const char* reasons = cupsGetOption("printer-state-reasons", d.num_options, d.options);
    if (reasons && *reasons && std::string_view(reasons) != "none") status |= SPOOLER_STATUS_REASONS;
    return status;
}

// Names go out as JSON text: any byte that is not part of valid UTF-8 becomes U+FFFD.
std::string utf8_text(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        bool ok = len != 0 && i + len <= in.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto d = static_cast<unsigned char>(in[i + k]);
            ok = (d & 0xc0) == 0x80;
            cp = (cp << 6) | (d & 0x3f);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < smallest[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

SpoolerPrinters enumerate_spooler_printers() {
    SpoolerPrinters out;
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < n; ++i) {
        const cups_dest_t& d = dests[i];
        if (!d.name) continue;
        std::string name = utf8_text(d.name);
        if (d.instance) name += "/" + utf8_text(d.instance);
        if (d.is_default) out.default_name = name;
        // Instances are the user's saved option sets for a queue, not queues.
        if (d.instance) continue;
        out.printers.push_back({std::move(name), status_word(d)});
    }
    cupsFreeDests(n, dests);
    return out;
}

}  // namespace qiv::platform
