#pragma once
// Waiting in tests for what other threads or processes bring about.
#include <chrono>
#include <functional>
#include <thread>

namespace qiv::test {

// Polls until `done` holds or the limit passes; true when it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace qiv::test
