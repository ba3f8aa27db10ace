/*
 * Routes hub text frames by type to handlers that update the shared state and answer through the
 * outbox. A new job is queued under the jobs lock, accepted to the hub and then run as its own
 * coroutine. A cancellation takes the same lock, so its status check and its change cannot
 * interleave with an append.
 */
#include "service/announcements.hpp"

#include "service/job_status.hpp"
#include "records/messages.hpp"
#include "service/pipeline.hpp"
#include "service/queue.hpp"
#include "service/shared_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace qiv {

void handle_text(std::string_view text, HandlerContext& ctx) {
    const auto incoming = parse_incoming(text);
    // An unreadable frame is dropped without a log line, and so is one of an unknown type.
    if (!incoming) return;
    if (incoming->type == "welcome") {
        handle_welcome(ctx);
    } else if (incoming->type == "job_new") {
        // The whole text is passed on because Incoming keeps only the type and job id; the other
        // fields are parsed there.
        handle_job_new(text, ctx);
    } else if (incoming->type == "job_cancel") {
        if (incoming->job_id) handle_job_cancel(*incoming->job_id, *ctx.shared, ctx.outbox);
    }
}

void handle_welcome(HandlerContext& ctx) {
    // A repeated welcome keeps the first instant and logs nothing.
    if (ctx.welcomed_at) return;
    ctx.welcomed_at = std::chrono::steady_clock::now();
    push_log(*ctx.shared, "ONLINE — terhubung ke hub (slug " + ctx.config.slug + ").");
    set_connection_status(*ctx.shared, ConnectionStatus::Online);
}

void handle_job_new(std::string_view text, HandlerContext& ctx) {
    auto job = parse_job_new(text);
    if (!job) {
        push_log_str(*ctx.shared, "pesan job_new tidak bisa dibaca — diabaikan.");
        return;
    }
    SharedState& s = *ctx.shared;
    {
        // The duplicate check and the append under one hold of the lock, so
        // the same id can never be accepted twice. A list whose earlier holder
        // failed is still a whole list (appends are all-or-nothing), so it is
        // used as it stands rather than losing the job.
        auto jobs = s.jobs.lock();
        if (queue_find(*jobs, job->job_id)) {
            push_log(s, "job_new duplikat " + short_id(job->job_id) + " diabaikan (anti print dobel).");
            return;
        }
        PrintJob record;
        record.id = job->job_id;
        record.file_name = job->file_name;
        record.file_type = job->file_type;
        record.printer_id = job->printer_id;
        // A count of 0 is stored as 1; 3 stays 3.
        record.copies = job->copies == 0 ? 1 : job->copies;
        record.download_path = job->download_path;
        jobs->jobs.push_back(std::move(record));
        (void)save_queue(*jobs);
    }
    (void)ctx.outbox.offer(job_accept_message(job->job_id));
    // Must stay ahead of the spawn, which moves *job away.
    push_log(s, "job baru diterima: " + job->file_name + " (" + short_id(job->job_id) + ")");
    // Detached: nothing here waits for the job or sees how it ends.
    boost::asio::co_spawn(ctx.job_executor,
                          process_job(std::move(*job), config_clone(ctx.config), ctx.shared, ctx.outbox),
                          boost::asio::detached);
}

void handle_job_cancel(std::string_view job_id, SharedState& s, const OutboxSender& outbox) {
    {
        auto jobs = s.jobs.lock();
        PrintJob* job = queue_find(*jobs, job_id);
        // Only a job still Queued can be cancelled; from Downloading on, the request is logged and
        // ignored.
        if (!job || job->status != JobStatus::Queued) {
            push_log(s, "job_cancel " + short_id(job_id) + " diabaikan (job sudah diproses / tidak ada).");
            return;
        }
        queue_set_status(*jobs, job_id, JobStatus::Failed, std::string("dibatalkan dari web"));
    }
    // Sent after the block ends, so the jobs lock is not held while the outbox and the log are
    // used.
    send_job_status(outbox, job_id, "failed", std::string_view("dibatalkan dari web"));
    push_log(s, "job " + short_id(job_id) + " dibatalkan dari web.");
}

}  // namespace qiv
