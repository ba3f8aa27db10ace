#include "service/service_loop.hpp"

#include <gtest/gtest.h>

namespace qiv {
namespace {

using namespace std::chrono;

TEST(BackoffDelay, WholeSecondsByAttemptAndJitterFromTheWallClock) {
    // A wall clock at a whole second has no jitter, so the whole seconds show alone.
    const system_clock::time_point whole{seconds(1'700'000'000)};
    const std::pair<std::uint32_t, std::int64_t> table[] = {{0, 1'000},  {1, 1'000},  {2, 2'000},  {3, 4'000},
                                                            {4, 8'000},  {5, 16'000}, {6, 32'000}, {7, 60'000},
                                                            {8, 60'000}, {64, 60'000}, {0xFFFFFFFF, 60'000}};
    for (auto [n, ms] : table) EXPECT_EQ(backoff_delay(n, whole).count(), ms) << n;

    // Jitter: sub-second nanoseconds modulo 500, as milliseconds.
    const std::pair<std::int64_t, std::int64_t> jitter[] = {
        {123'456'789, 289}, {999'999'999, 499}, {500, 0}, {499, 499}, {100, 100}};
    for (auto [ns, ms] : jitter) {
        const auto t = whole + duration_cast<system_clock::duration>(nanoseconds(ns));
        // The clock's own resolution may round the nanoseconds; compute the same way.
        const auto exact = duration_cast<nanoseconds>(t.time_since_epoch()).count() % 1'000'000'000 % 500;
        EXPECT_EQ(backoff_delay(3, t).count(), 4'000 + exact) << ns;
        if (system_clock::period::den >= 1'000'000'000) {
            EXPECT_EQ(exact, ms);
        }
    }
}

TEST(BackoffDelay, ClockBefore1970HasNoJitter) {
    const system_clock::time_point before{-seconds(10) + milliseconds(123) + microseconds(321)};
    EXPECT_EQ(backoff_delay(1, before).count(), 1'000);
    EXPECT_EQ(backoff_delay(9, before).count(), 60'000);
}

TEST(BackoffDelay, LongestWaitAndScaledTimings) {
    for (int i = 0; i < 1000; ++i) EXPECT_LE(backoff_delay(100).count(), 60'499);
    const auto fast = ServiceTimings::scaled(0.01);
    EXPECT_EQ(fast.ping_period.count(), 250);
    EXPECT_EQ(fast.silence_limit.count(), 600);
    const auto d = fast.backoff(7).count();
    EXPECT_GE(d, 600);
    // 499 ms of jitter scaled to 4.99 rounds to 5.
    EXPECT_LE(d, 605);
}

}  // namespace
}  // namespace qiv
