#pragma once
// Small helpers for the service tests: a private folder, a shared state whose
// queue file lives there, and reading what went into the outbox.
#include "service/outbox.hpp"
#include "service/queue.hpp"
#include "service/shared_state.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace qiv::test {


inline std::shared_ptr<SharedState> make_state(const std::filesystem::path& dir, Config cfg,
                                               std::vector<PrintJob> jobs = {}) {
    Queue q;
    q.jobs = std::move(jobs);
    q.path = dir / "queue.json";
    return std::make_shared<SharedState>(std::move(cfg), std::move(q));
}

inline std::vector<std::string> drain(OutboxReceiver& rx) {
    std::vector<std::string> out;
    while (auto t = rx.try_receive()) out.push_back(std::move(*t));
    return out;
}

inline std::vector<std::string> log_lines(SharedState& s) { return log_snapshot(s); }

inline std::size_t count_line(SharedState& s, const std::string& line) {
    std::size_t n = 0;
    for (const auto& l : log_snapshot(s)) n += (l == line);
    return n;
}

// Runs the test in another working directory (the agent keeps tmp/files
// relative to it) and goes back at the end.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path old_;
};

}  // namespace qiv::test

// ---------------------------------------------------------------------------
// A running service on a real runtime, stopped (runtime dropped) at the end.

#include "util/runtime.hpp"
#include "service/service_loop.hpp"

#include <optional>
#include <stdexcept>

namespace qiv::test {

class RunningService {
public:
    // `make_outbox`, when given, builds the service's outbox on the new runtime
    // (and may fill it) before the service starts.
    RunningService(std::shared_ptr<SharedState> state, ServiceTimings timings,
                   std::function<HubOutbox(Runtime&)> make_outbox = {}, ConnectOptions connect = {})
        : state_(std::move(state)) {
        RuntimeOptions opts;
        opts.worker_threads = 4;
        auto rt = Runtime::create(opts);
        if (!rt) throw std::runtime_error(rt.error());
        rt_ = std::move(rt.value());
        std::optional<HubOutbox> outbox;
        if (make_outbox) outbox.emplace(make_outbox(*rt_));
        if (outbox)
            rt_->spawn(run_service_with_outbox(state_, std::move(*outbox), timings, std::move(connect)));
        else
            rt_->spawn(run_service(state_, timings, std::move(connect)));
    }
    ~RunningService() { stop(); }
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    void stop() {
        if (rt_) rt_->shutdown();
    }
    Runtime& runtime() { return *rt_; }

private:
    std::shared_ptr<SharedState> state_;
    std::unique_ptr<Runtime> rt_;
};

// Writes new settings the way the settings card saves them: the Config under
// the write lock, then one more generation.
inline void save_settings(SharedState& s, const Config& cfg) {
    {
        auto w = s.config.write();
        *w = cfg;
    }
    s.config_generation.fetch_add(1);
}

}  // namespace qiv::test
