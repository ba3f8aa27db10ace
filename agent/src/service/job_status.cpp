#include "service/job_status.hpp"

#include "records/messages.hpp"
#include "service/queue.hpp"
#include "util/utf8.hpp"

namespace qiv {

std::string short_id(std::string_view id) {
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < id.size()) {
        // Count a character at each byte that does not continue a UTF-8 sequence.
        if (!is_utf8_continuation(static_cast<unsigned char>(id[i]))) {
            if (chars == 8) break;
            ++chars;
        }
        ++i;
    }
    return std::string(id.substr(0, i));
}

void send_job_status(const OutboxSender& outbox, std::string_view job_id, std::string_view status_word,
                     std::optional<std::string_view> error) {
    (void)outbox.offer(job_status_message(job_id, status_word, error));
}

// The job list is used also after a holder failed while holding its lock: the
// list is only ever appended to or has single fields replaced, so a failed
// holder cannot leave it half-built, and refusing to record would lose the
// status of a job (and with it the guard against printing a re-sent job twice).
void set_job_status(SharedState& s, const OutboxSender& outbox, std::string_view job_id, JobStatus status) {
    {
        auto jobs = s.jobs.lock();
        queue_set_status(*jobs, job_id, status, std::nullopt);
    }
    send_job_status(outbox, job_id, job_status_word(status), std::nullopt);
}

void fail_job(SharedState& s, const OutboxSender& outbox, std::string_view job_id, std::string error) {
    error = redact_token(std::move(error), config_snapshot(s));
    {
        auto jobs = s.jobs.lock();
        queue_set_status(*jobs, job_id, JobStatus::Failed, error);
    }
    send_job_status(outbox, job_id, "failed", error);
    push_log(s, "job " + short_id(job_id) + " GAGAL: " + error);
}

}  // namespace qiv
