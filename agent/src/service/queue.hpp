#pragma once
// The job list and its file, queue.json.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/types.hpp"
#include "util/result.hpp"

namespace qiv {

struct Queue {
    std::vector<PrintJob> jobs;  // order of acceptance, oldest first
    std::filesystem::path path{"queue.json"};
    // The last save failed: a stretch of failures is logged once.
    bool save_failing = false;
};

// The exact bytes of queue.json for a list ("[]" when empty, no final line break).
std::string queue_text(const std::vector<PrintJob>& jobs);
// Writes the whole list to q.path atomically (temporary file in the same
// folder, flushed, renamed over the old file). Callers hold the jobs mutex.
Status save_queue(const Queue& q);

// First job with that id, or nullptr.
PrintJob* queue_find(Queue& q, std::string_view id);
// Sets status and error of the first job with that id and saves, giving the
// save's outcome; an unknown id changes nothing, writes nothing and gives nullopt.
std::optional<Status> queue_set_status(Queue& q, std::string_view id, JobStatus status,
                                       std::optional<std::string> error);

// Strict reader: any failure fails the whole file (no jobs at all).
Result<std::vector<PrintJob>> parse_queue(std::string_view text);
Result<std::vector<PrintJob>> parse_queue(std::istream& in);
Result<std::vector<PrintJob>> load_queue(const std::filesystem::path& path);

inline constexpr std::string_view INTERRUPTED_ERROR = "agent berhenti sebelum job selesai";

// Jobs that the last run left "queued", "downloading" or "printing" become
// "failed" with INTERRUPTED_ERROR. They are not run again: a page may already
// be out of the printer. Gives their ids, in list order.
std::vector<std::string> fail_interrupted_jobs(std::vector<PrintJob>& jobs);

// The job list as the agent starts with it.
struct QueueAtStart {
    std::vector<PrintJob> jobs;
    // Ids that fail_interrupted_jobs failed: the list must be saved and the
    // hub told.
    std::vector<std::string> interrupted;
    // A log line about the file, if any.
    std::optional<std::string> note;
};

// Reads the file at start. A missing file gives an empty list. A file that is
// there but cannot be read is renamed to "<name>.bad" (replacing an older
// one) before anything can overwrite it, and the list starts empty: its jobs,
// and with them the guard against printing them twice, can still be had back.
QueueAtStart load_queue_at_start(const std::filesystem::path& path);

}  // namespace qiv
