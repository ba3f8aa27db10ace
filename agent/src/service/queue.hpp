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
};

// The exact bytes of queue.json for a list ("[]" when empty, no final line break).
std::string queue_text(const std::vector<PrintJob>& jobs);
// Writes the whole list to q.path atomically (temporary file in the same
// folder, flushed, renamed over the old file). Callers hold the jobs mutex.
Status save_queue(const Queue& q);

// First job with that id, or nullptr.
PrintJob* queue_find(Queue& q, std::string_view id);
// Sets status and error of the first job with that id and saves, ignoring a
// write error; an unknown id changes nothing and writes nothing.
void queue_set_status(Queue& q, std::string_view id, JobStatus status, std::optional<std::string> error);

// Strict reader: any failure fails the whole file (no jobs at all).
Result<std::vector<PrintJob>> parse_queue(std::string_view text);
Result<std::vector<PrintJob>> parse_queue(std::istream& in);
Result<std::vector<PrintJob>> load_queue(const std::filesystem::path& path);

}  // namespace qiv
