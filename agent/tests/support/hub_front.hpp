#pragma once
// The agent downloads job files from its hub's own address. The test hub and
// the test file server listen on ports of their own, so this relay gives both
// one address: it reads the request line of each TCP connection and pipes the
// connection to the hub for "/ws/…" targets and to the file server otherwise.
#include <boost/asio.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace qiv::test {

class HubFront {
public:
    HubFront(std::uint16_t hub_port, std::uint16_t file_port)
        : hub_port_(hub_port), file_port_(file_port), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~HubFront() {
        io_.stop();
        thread_.join();
    }
    HubFront(const HubFront&) = delete;
    HubFront& operator=(const HubFront&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(port()); }

private:
    using tcp = boost::asio::ip::tcp;

    boost::asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, sock] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) co_return;
            boost::asio::co_spawn(io_, route(std::make_shared<tcp::socket>(std::move(sock))), boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> route(std::shared_ptr<tcp::socket> client) {
        using boost::asio::as_tuple;
        using boost::asio::use_awaitable;
        std::string head;
        std::array<char, 4096> buf;
        // Enough of the request to see its target.
        while (head.find("\r\n") == std::string::npos && head.size() < 8192) {
            auto [ec, n] = co_await client->async_read_some(boost::asio::buffer(buf), as_tuple(use_awaitable));
            if (ec) co_return;
            head.append(buf.data(), n);
        }
        const auto sp = head.find(' ');
        const bool ws = sp != std::string::npos && head.compare(sp + 1, 4, "/ws/") == 0;
        auto upstream = std::make_shared<tcp::socket>(io_);
        auto [cec] = co_await upstream->async_connect(
            {boost::asio::ip::make_address("127.0.0.1"), ws ? hub_port_ : file_port_}, as_tuple(use_awaitable));
        if (cec) co_return;
        auto [wec, wn] = co_await boost::asio::async_write(*upstream, boost::asio::buffer(head), as_tuple(use_awaitable));
        (void)wn;
        if (wec) co_return;
        boost::asio::co_spawn(io_, pipe(client, upstream), boost::asio::detached);
        boost::asio::co_spawn(io_, pipe(upstream, client), boost::asio::detached);
    }

    // Copies one direction; an end or error on either side ends both.
    static boost::asio::awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
        using boost::asio::as_tuple;
        using boost::asio::use_awaitable;
        std::array<char, 16384> buf;
        for (;;) {
            auto [ec, n] = co_await from->async_read_some(boost::asio::buffer(buf), as_tuple(use_awaitable));
            if (ec) break;
            auto [wec, wn] = co_await boost::asio::async_write(*to, boost::asio::buffer(buf.data(), n),
                                                               as_tuple(use_awaitable));
            (void)wn;
            if (wec) break;
        }
        boost::system::error_code ignored;
        from->close(ignored);
        to->close(ignored);
    }

    std::uint16_t hub_port_;
    std::uint16_t file_port_;
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

}  // namespace qiv::test
