#pragma once
// One PDF job as the window tests announce it to the real agent: the file
// served behind a front that also relays the tests' hub, printed on the
// private cupsd's PWG queue.
#include <chrono>
#include <optional>
#include <string>

#include "records/types.hpp"
#include "support/cupsd.hpp"
#include "support/file_server.hpp"
#include "support/hub_front.hpp"
#include "support/test_hub.hpp"

namespace qiv::test {

class AnnouncedPdfJob {
public:
    // `job_id` as the hub names it; the file is a4.pdf of the test data.
    AnnouncedPdfJob(const TestHub& hub, std::string job_id);

    // Empty when the cupsd is there; otherwise why it is not.
    const std::string& error() const { return error_; }
    // Settings that reach the hub and the file through the front and print on the PWG queue.
    Config config(const std::string& slug) const;
    // The job_new text for the hub to send.
    std::string job_new() const;
    // The hub hears "done" within `limit`, and the queue has a new job that completed.
    void expect_printed(const HubConnection& conn, std::chrono::milliseconds limit) const;

private:
    std::string job_id_;
    std::string error_;
    PrivateCupsd* cupsd_ = nullptr;
    FileServer files_;
    std::optional<HubFront> front_;
    std::optional<CupsJob> before_;
};

}  // namespace qiv::test
