#include "service/service_loop.hpp"

#include <algorithm>
#include <cmath>

namespace qiv {

namespace {

std::chrono::milliseconds scale(std::chrono::milliseconds d, double factor) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(static_cast<double>(d.count()) * factor)));
}

}  // namespace

ServiceTimings ServiceTimings::scaled(double factor) {
    ServiceTimings t;
    t.ping_period = scale(t.ping_period, factor);
    t.watchdog_period = scale(t.watchdog_period, factor);
    t.silence_limit = scale(t.silence_limit, factor);
    t.welcome_reset = scale(t.welcome_reset, factor);
    t.disabled_poll = scale(t.disabled_poll, factor);
    t.no_token_poll = scale(t.no_token_poll, factor);
    t.backoff_scale = factor;
    return t;
}

std::chrono::milliseconds ServiceTimings::backoff(std::uint32_t attempts) const {
    const auto d = backoff_delay(attempts);
    return backoff_scale == 1.0 ? d : scale(d, backoff_scale);
}

std::chrono::milliseconds backoff_delay(std::uint32_t attempts, std::chrono::system_clock::time_point now) {
    const std::uint32_t exponent = std::min<std::uint32_t>(attempts == 0 ? 0 : attempts - 1, 6);
    const std::int64_t seconds = std::min<std::int64_t>(std::int64_t{1} << exponent, 60);
    std::int64_t jitter = 0;
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
    if (since_epoch.count() >= 0) jitter = (since_epoch.count() % 1'000'000'000) % 500;
    return std::chrono::milliseconds(seconds * 1000 + jitter);
}

std::chrono::milliseconds backoff_delay(std::uint32_t attempts) {
    return backoff_delay(attempts, std::chrono::system_clock::now());
}

}  // namespace qiv
