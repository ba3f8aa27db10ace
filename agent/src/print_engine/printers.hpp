#pragma once
// The printers this computer can print to, with their default and ready flags.
#include <vector>

#include "print_engine/printer_info.hpp"

namespace qiv {

// Blocks while the spooler answers; never fails (an empty list instead).
std::vector<PrinterInfo> list_printers();

}  // namespace qiv
