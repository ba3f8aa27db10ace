// The runtime: blocking work leaves the worker threads free, failures of a
// blocking job become errors, and shutting down waits for running work.
#include <atomic>
#include <barrier>
#include <chrono>
#include <set>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "util/runtime.hpp"

namespace qiv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::unique_ptr<Runtime> make_runtime(RuntimeOptions o = {}) {
    auto r = Runtime::create(o);
    EXPECT_TRUE(r.has_value());
    return std::move(r).value();
}

TEST(Runtime, BlockingJobRunsOffTheWorkersAndResumesOnThem) {
    auto rt = make_runtime({.worker_threads = 2});
    auto ids = rt->block_on([]() -> asio::awaitable<std::pair<std::thread::id, std::thread::id>> {
        auto caller = std::this_thread::get_id();
        auto id_job = [] { return std::this_thread::get_id(); };
        auto job = co_await run_blocking(id_job);
        EXPECT_TRUE(job.has_value());
        co_return std::make_pair(caller, job.value());
    }());
    EXPECT_NE(ids.first, ids.second);
    EXPECT_NE(ids.second, std::this_thread::get_id());
}

TEST(Runtime, BlockingJobResultsAndFailures) {
    auto rt = make_runtime();
    auto value = rt->block_on([]() -> asio::awaitable<Result<int>> {
        auto job = [] { return 42; };
        co_return co_await run_blocking(job);
    }());
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value.value(), 42);

    auto thrown = rt->block_on([]() -> asio::awaitable<Result<int>> {
        auto job = []() -> int { throw std::runtime_error("disk on fire"); };
        co_return co_await run_blocking(job);
    }());
    ASSERT_FALSE(thrown.has_value());
    EXPECT_NE(thrown.error().find("disk on fire"), std::string::npos);

    auto void_job = rt->block_on([]() -> asio::awaitable<Status> {
        auto job = [] {};
        co_return co_await run_blocking(job);
    }());
    EXPECT_TRUE(void_job.has_value());
}

// Jobs that wait for each other only finish when each has its own thread: a
// fixed small pool would deadlock here, as prints waiting on the print lock
// would block downloads.
TEST(Runtime, BlockingJobsRunSideBySide) {
    auto rt = make_runtime({.worker_threads = 2});
    constexpr int N = 8;
    std::barrier all(N);
    std::atomic<int> done{0};
    for (int i = 0; i < N; ++i)
        rt->spawn([](std::barrier<>& b, std::atomic<int>& d) -> asio::awaitable<void> {
            auto job = [&b] { b.arrive_and_wait(); };
            auto r = co_await run_blocking(job);
            if (r) ++d;
        }(all, done));
    for (int i = 0; i < 500 && done.load() < N; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done.load(), N);
}

TEST(Runtime, TimersKeepRunningWhileEveryWorkerWaitsOnBlockingJobs) {
    auto rt = make_runtime({.worker_threads = 2});
    std::atomic<bool> release{false};
    for (int i = 0; i < 4; ++i)
        rt->spawn([](std::atomic<bool>& r) -> asio::awaitable<void> {
            auto job = [&r] {
                while (!r.load()) std::this_thread::sleep_for(1ms);
            };
            (void)co_await run_blocking(job);
        }(release));
    const bool ticked = rt->block_on([]() -> asio::awaitable<bool> {
        asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
        co_await t.async_wait(asio::use_awaitable);
        co_return true;
    }());
    EXPECT_TRUE(ticked);
    release = true;
}

TEST(Runtime, ShutdownWaitsForRunningBlockingWorkAndDropsItsResult) {
    auto rt = make_runtime({.worker_threads = 2});
    std::atomic<bool> started{false}, finished{false}, resumed{false};
    rt->spawn([](std::atomic<bool>& s, std::atomic<bool>& f, std::atomic<bool>& r) -> asio::awaitable<void> {
        auto job = [&s, &f] {
            s = true;
            std::this_thread::sleep_for(200ms);
            f = true;
        };
        (void)co_await run_blocking(job);
        r = true;
    }(started, finished, resumed));
    while (!started.load()) std::this_thread::sleep_for(1ms);
    rt->shutdown();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(resumed.load());
    rt.reset();  // a second stop is harmless
}

TEST(Runtime, IdleBlockingThreadsEnd) {
    auto rt = make_runtime({.worker_threads = 1, .max_blocking_threads = 8, .blocking_keep_alive = 50ms});
    std::barrier both(2);
    auto meet = [](std::barrier<>& b) -> asio::awaitable<void> {
        auto job = [&b] { b.arrive_and_wait(); };
        (void)co_await run_blocking(job);
    };
    rt->spawn(meet(both));
    rt->spawn(meet(both));
    for (int i = 0; i < 300 && rt->blocking_pool().thread_count() < 2; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(rt->blocking_pool().thread_count(), 2u);
    for (int i = 0; i < 300 && rt->blocking_pool().thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rt->blocking_pool().thread_count(), 0u);
}

}  // namespace
}  // namespace qiv
