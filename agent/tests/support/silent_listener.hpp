#pragma once
// A TCP listener on loopback that accepts every connection and never sends a
// byte: a hub that hangs in the opening. It notes when each connection came
// and when its peer closed it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace qiv::test {

class SilentListener {
public:
    using Clock = std::chrono::steady_clock;

    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }
    std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

    // Waits until connection `n` (0-based) has been accepted; its time.
    std::optional<Clock::time_point> wait_accepted(std::size_t n, std::chrono::milliseconds limit);
    // Waits until the peer of connection `n` has closed it; its time.
    std::optional<Clock::time_point> wait_closed(std::size_t n, std::chrono::milliseconds limit);
    std::size_t accepted() const;

private:
    struct Seen {
        Clock::time_point accepted;
        std::optional<Clock::time_point> closed;
    };
    void accept_next();
    void watch(std::shared_ptr<boost::asio::ip::tcp::socket> socket, std::size_t index);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
    std::thread thread_;
};

}  // namespace qiv::test
