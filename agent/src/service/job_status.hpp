#pragma once
// Status changes of a job: the record and queue.json first, then the message
// for the hub, then (for a failure) the log line.
#include <optional>
#include <string>
#include <string_view>

#include "service/outbox.hpp"
#include "service/shared_state.hpp"
#include "service/types.hpp"

namespace qiv {

// First 8 characters (UTF-8 code points, not bytes) of a job id; the whole id when shorter.
std::string short_id(std::string_view id);

// "downloading", "printing", "done" map to their value; every other word means Failed.
JobStatus job_status_from_word(std::string_view word);

// Builds the job_status message and offers it; a full or closed outbox drops it.
void send_job_status(const OutboxSender& outbox, std::string_view job_id, std::string_view status_word,
                     std::optional<std::string_view> error);

// Records the status (error cleared) and saves the list, then queues the message.
void set_job_status(SharedState& s, const OutboxSender& outbox, std::string_view job_id,
                    std::string_view status_word);

// Records "failed" with the text and saves, queues the message, then logs
// "job {} GAGAL: {}". A set pairing token inside the text is replaced by "***".
void fail_job(SharedState& s, const OutboxSender& outbox, std::string_view job_id, std::string error);

// The same two for a job's own task, which must fall silent once the hub has
// cancelled the job: when its record is already "failed", nothing is
// recorded, sent or logged, and the answer is false.
bool advance_job_status(SharedState& s, const OutboxSender& outbox, std::string_view job_id,
                        std::string_view status_word);
bool fail_running_job(SharedState& s, const OutboxSender& outbox, std::string_view job_id, std::string error);

}  // namespace qiv
