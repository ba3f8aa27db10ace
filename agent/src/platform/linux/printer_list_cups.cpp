// The local CUPS queues with a status word each, and the user's default.
#include "platform/printer_list.hpp"

#include <cups/cups.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "util/utf8.hpp"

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

}  // namespace

SpoolerPrinters enumerate_spooler_printers() {
    SpoolerPrinters out;
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < n; ++i) {
        const cups_dest_t& d = dests[i];
        if (!d.name) continue;
        // Names go out as JSON text: any byte that is not part of valid UTF-8 becomes U+FFFD.
        std::string name = to_valid_utf8(d.name);
        if (d.instance) name += "/" + to_valid_utf8(d.instance);
        if (d.is_default) out.default_name = name;
        // Instances are the user's saved option sets for a queue, not queues.
        if (d.instance) continue;
        out.printers.push_back({std::move(name), status_word(d)});
    }
    cupsFreeDests(n, dests);
    return out;
}

}  // namespace qiv::platform
