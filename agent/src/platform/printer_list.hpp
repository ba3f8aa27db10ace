#pragma once
// The spooler seam for listing printers: the local queues with one status word
// each and the user's default printer name, as the system's spooler reports
// them. It never fails; an unreachable spooler gives nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qiv::platform {

// Status flags of one queue; 0 means no flag at all (free to take a job now).
enum SpoolerStatus : std::uint32_t {
    SPOOLER_STATUS_PAUSED = 0x1,         // stopped / paused
    SPOOLER_STATUS_NOT_ACCEPTING = 0x2,  // refuses new jobs
    SPOOLER_STATUS_REASONS = 0x4,        // carries a state reason (error, offline, out of paper, …)
    SPOOLER_STATUS_UNKNOWN = 0x8,        // the spooler gave no usable state
    SPOOLER_STATUS_PRINTING = 0x10,      // busy with a job
};

struct SpoolerPrinter {
    std::string name;  // UTF-8, as the spooler gives it (may be empty; callers skip it)
    std::uint32_t status = 0;
};

struct SpoolerPrinters {
    std::vector<SpoolerPrinter> printers;   // in the spooler's order
    std::optional<std::string> default_name;  // the user's default printer, if any
};

SpoolerPrinters enumerate_spooler_printers();

}  // namespace qiv::platform
