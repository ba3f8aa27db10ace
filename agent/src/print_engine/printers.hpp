#pragma once
// The printers this computer can print to, with their default and ready flags.
#include <vector>

#include "platform/printer_list.hpp"
#include "records/printer_info.hpp"

namespace qiv {

// Blocks while the spooler answers; never fails (an empty list instead).
std::vector<PrinterInfo> list_printers();

// The spooler's answer as the agent's list: spooler order, nameless entries
// skipped, default marked by exact name, ready only with a status word of 0.
std::vector<PrinterInfo> printers_from_spooler(const platform::SpoolerPrinters& spooler);

}  // namespace qiv
