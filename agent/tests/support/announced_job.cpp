/*
 * Follows one PDF from its announcement to a finished CUPS job. The constructor sets the starting
 * point: it serves the file, puts the front before the hub and the file server, and notes the
 * queue's newest job. config() and job_new() supply what the agent and the hub are given, and
 * expect_printed() compares the outcome with that starting point.
 */
#include "support/announced_job.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "service/shared_state.hpp"
#include "support/temp_dir.hpp"

namespace qiv::test {

namespace {

std::string file_path(const std::string& job_id) { return "/api/jobs/" + job_id + "/file"; }

}  // namespace

AnnouncedPdfJob::AnnouncedPdfJob(const TestHub& hub, std::string job_id) : job_id_(std::move(job_id)) {
    cupsd_ = shared_cupsd(&error_);
    files_.route(file_path(job_id_),
                 FileReply::ok(read_file(std::filesystem::path(QIV_TEST_DATA) / "pdf" / "a4.pdf")));
    front_.emplace(hub.port(), files_.port());
    // Must be read before the job is announced: the cupsd is shared, so its queue may still list
    // jobs of earlier tests.
    if (cupsd_) before_ = cupsd_->newest_job(cupsd_->pwg_queue());
}

Config AnnouncedPdfJob::config(const std::string& slug) const {
    Config cfg = default_config();
    cfg.slug = slug;
    cfg.hub_url = front_->ws_url();
    cfg.token = "rahasia";
    if (cupsd_) cfg.default_printer = cupsd_->pwg_queue();
    return cfg;
}

std::string AnnouncedPdfJob::job_new() const {
    return nlohmann::json{{"type", "job_new"},
                          {"job_id", job_id_},
                          {"file_name", "Nota Mei.pdf"},
                          {"file_type", "pdf"},
                          {"download_path", file_path(job_id_)}}
        .dump();
}

void AnnouncedPdfJob::expect_printed(const HubConnection& conn, std::chrono::milliseconds limit) const {
    ASSERT_NE(cupsd_, nullptr) << error_;
    // Both words must occur in the same text, so a status text with another state does not end the
    // wait.
    const auto done = conn.wait_text(
        [](std::string_view t) { return t.find("\"job_status\"") != t.npos && t.find("\"done\"") != t.npos; }, limit);
    if (!done) {
        std::string seen;
        for (const auto& t : conn.texts()) seen += t + "\n";
        FAIL() << "hub got:\n" << seen;
    }
    const auto job = cupsd_->newest_job(cupsd_->pwg_queue());
    ASSERT_TRUE(job);
    // An empty before_ means the queue had no job at the start, so whatever is newest now is new.
    if (before_) {
        EXPECT_NE(job->id, before_->id);
    }
    const auto state = cupsd_->wait_for_job(job->id);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state.value(), 9);  // completed
}

}  // namespace qiv::test
