/*
 * Plain value records, compared field by field, and the enums for job and connection state. A job
 * announcement arrives as a JobNew; its fields go into a PrintJob, which adds the local path,
 * status and error that change later.
 */
#pragma once
// Records shared by the service, the hub messages, the files and the window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiv {

struct Config {
    std::string slug;
    std::string hub_url;
    std::optional<std::string> token;
    std::optional<std::string> default_printer;

    bool operator==(const Config&) const = default;
};

// The numbers are indexes into STATUS_WORDS, so a value added or moved here needs the same change
// there.
enum class JobStatus : std::uint8_t { Queued = 0, Downloading = 1, Printing = 2, Done = 3, Failed = 4 };

// "queued", "downloading", "printing", "done", "failed".
std::string_view job_status_word(JobStatus s);
// Exact match of one of the five words.
std::optional<JobStatus> job_status_from_exact_word(std::string_view word);

struct PrintJob {
    std::string id;
    std::string file_name;
    std::string file_type;
    std::optional<std::string> printer_id;
    std::uint32_t copies = 1;
    std::string download_path;
    std::optional<std::string> local_path;
    JobStatus status = JobStatus::Queued;
    std::optional<std::string> error;

    bool operator==(const PrintJob&) const = default;
};

struct JobNew {
    std::string job_id;
    std::string file_name;
    std::string file_type;
    std::optional<std::string> printer_id;
    std::uint32_t copies = 1;
    std::string download_path;

    bool operator==(const JobNew&) const = default;
};

struct Incoming {
    std::string type;
    // Empty when the frame names no job; handle_text then drops a job_cancel without acting.
    std::optional<std::string> job_id;

    bool operator==(const Incoming&) const = default;
};

enum class ConnectionStatus : std::uint8_t { Offline = 0, Connecting = 1, Online = 2, Retrying = 3 };

}  // namespace qiv
