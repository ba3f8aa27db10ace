#pragma once
// The copies of the shared state that one frame draws from.
#include <string>
#include <vector>

#include "records/printer_info.hpp"
#include "records/types.hpp"

namespace qiv {

struct SharedState;

struct FrameSnapshot {
    Config config;
    ConnectionStatus status = ConnectionStatus::Offline;
    std::vector<PrinterInfo> printers;  // stored order
    std::vector<PrintJob> jobs;         // list order, every job
    std::vector<std::string> log;       // oldest first
};

// Takes the copies in the order config, status, printers, jobs, log, each under
// its own lock and released before the next. A lock whose holder failed gives
// the default settings, Offline, or an empty list for this frame.
FrameSnapshot take_frame_snapshot(SharedState& shared);

}  // namespace qiv
