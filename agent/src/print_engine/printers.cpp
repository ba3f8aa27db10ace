/*
 * Asks the spooler for its printers and converts the answer into the agent's own list; the
 * conversion is separate, so it works on any given answer.
 */
#include "print_engine/printers.hpp"

#include "platform/printer_list.hpp"

namespace qiv {

std::vector<PrinterInfo> list_printers() { return printers_from_spooler(platform::enumerate_spooler_printers()); }

std::vector<PrinterInfo> printers_from_spooler(const platform::SpoolerPrinters& spooler) {
    std::vector<PrinterInfo> out;
    out.reserve(spooler.printers.size());
    for (const auto& p : spooler.printers) {
        if (p.name.empty()) continue;
        PrinterInfo info;
        info.name = p.name;
        // Without a default name from the spooler, no printer is marked.
        info.is_default = spooler.default_name && *spooler.default_name == p.name;
        info.ready = p.status == 0;
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace qiv
