#include "support/silent_listener.hpp"

#include "support/loopback_server.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include <array>

namespace qiv::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

SilentListener::SilentListener() {
    port_ = listen_on_loopback(acceptor_);
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
}

SilentListener::~SilentListener() {
    asio::post(io_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        for (auto& s : sockets_) s->close(ignored);
    });
    thread_.join();
}

void SilentListener::accept_next() {
    auto socket = std::make_shared<tcp::socket>(io_);
    acceptor_.async_accept(*socket, [this, socket](boost::system::error_code ec) {
        if (ec) return;
        std::size_t index = 0;
        {
            std::lock_guard lock(mu_);
            index = seen_.size();
            seen_.push_back({Clock::now(), std::nullopt});
        }
        cv_.notify_all();
        sockets_.push_back(socket);
        watch(socket, index);
        accept_next();
    });
}

// Reads and discards whatever comes until the peer closes.
void SilentListener::watch(std::shared_ptr<tcp::socket> socket, std::size_t index) {
    auto buf = std::make_shared<std::array<char, 4096>>();
    socket->async_read_some(asio::buffer(*buf), [this, socket, buf, index](boost::system::error_code ec, std::size_t) {
        if (!ec) return watch(socket, index);
        {
            std::lock_guard lock(mu_);
            seen_[index].closed = Clock::now();
        }
        cv_.notify_all();
    });
}

std::optional<SilentListener::Clock::time_point> SilentListener::wait_accepted(std::size_t n,
                                                                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return seen_.size() > n; })) return std::nullopt;
    return seen_[n].accepted;
}

std::optional<SilentListener::Clock::time_point> SilentListener::wait_closed(std::size_t n,
                                                                             std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return seen_.size() > n && seen_[n].closed; })) return std::nullopt;
    return seen_[n].closed;
}

std::size_t SilentListener::accepted() const {
    std::lock_guard lock(mu_);
    return seen_.size();
}

}  // namespace qiv::test
