// The turn that prints wait for, and the lane that name lookups run on: neither
// kind of waiting may tie up the threads that other work needs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/async_turn.hpp"
#include "util/runtime.hpp"

#include "support/eventually.hpp"

namespace qiv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Stuck {
    std::mutex gate;  // held by the test: the first turn's blocking work waits on it
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> finished{0};
};

asio::awaitable<void> take_turn_and_block(AsyncTurn& turn, int i, Stuck& s) {
    const AsyncTurn::Held held = co_await turn.take();
    auto job = [&s, i] {
        std::lock_guard gate(s.gate);
        std::lock_guard lock(s.mu);
        s.order.push_back(i);
    };
    (void)co_await run_blocking(std::move(job));
    ++s.finished;
}

asio::awaitable<bool> blocking_job_runs() {
    auto job = [] { return true; };
    auto r = co_await run_blocking(std::move(job));
    co_return r && r.value();
}

asio::awaitable<bool> lookup_runs() {
    auto job = [] { return true; };
    auto r = co_await run_name_lookup(std::move(job));
    co_return r && r.value();
}

TEST(AsyncTurn, WaitersHoldNoThreadAndEachGetsTheTurnOnceInOrder) {
    Stuck s;  // outlives the runtime, whose work uses it
    // One worker, so the tasks ask for the turn in the order they were started.
    auto rt = Runtime::create({.worker_threads = 1}).value();
    auto& turn = asio::use_service<AsyncTurn>(rt->context());
    constexpr int WAITING = 70;  // more than the blocking pool has threads
    std::unique_lock gate(s.gate);
    for (int i = 0; i <= WAITING; ++i) rt->spawn(take_turn_and_block(turn, i, s));
    ASSERT_TRUE(test::eventually([&] { return turn.waiting() == WAITING; }, 60s));

    EXPECT_TRUE(rt->block_on(blocking_job_runs())) << "other blocking work still runs";
    EXPECT_TRUE(rt->block_on(lookup_runs()));
    EXPECT_EQ(s.finished, 0);

    gate.unlock();
    ASSERT_TRUE(test::eventually([&] { return s.finished == WAITING + 1; }, 60s)) << s.finished;
    std::vector<int> expected(WAITING + 1);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(s.order, expected);
    EXPECT_EQ(turn.waiting(), 0u);
}

TEST(AsyncTurn, LookupsNeverQueueBehindBlockingWork) {
    std::mutex gate;
    std::atomic<int> started{0};
    auto rt = Runtime::create({.worker_threads = 2, .max_blocking_threads = 2}).value();
    std::unique_lock held(gate);
    for (int i = 0; i < 2; ++i)
        rt->blocking_pool().submit([&] {
            ++started;
            std::lock_guard wait(gate);
        });
    ASSERT_TRUE(test::eventually([&] { return started == 2; }, 60s));
    EXPECT_TRUE(rt->block_on(lookup_runs())) << "the full blocking pool held the lookup up";
    held.unlock();
}

}  // namespace
}  // namespace qiv
