#pragma once
// One address for the test hub and the test file server, as the agent expects
// (it downloads from its hub's own host and port): each TCP connection is piped
// to the hub when its request targets "/ws/…", to the file server otherwise.
#include <boost/asio.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace qiv::test {

class HubRelay {
public:
    HubRelay(std::uint16_t hub_port, std::uint16_t file_port)
        : hub_port_(hub_port), file_port_(file_port), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        boost::asio::co_spawn(io_, accept(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~HubRelay() {
        io_.stop();
        thread_.join();
    }
    HubRelay(const HubRelay&) = delete;
    HubRelay& operator=(const HubRelay&) = delete;

    std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

private:
    using tcp = boost::asio::ip::tcp;
    using Socket = std::shared_ptr<tcp::socket>;

    boost::asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, s] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) co_return;
            boost::asio::co_spawn(io_, route(std::make_shared<tcp::socket>(std::move(s))), boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> route(Socket client) {
        auto tok = boost::asio::as_tuple(boost::asio::use_awaitable);
        std::string head;
        std::array<char, 4096> buf;
        while (head.find("\r\n") == std::string::npos && head.size() < 8192) {
            auto [ec, n] = co_await client->async_read_some(boost::asio::buffer(buf), tok);
            if (ec) co_return;
            head.append(buf.data(), n);
        }
        const auto sp = head.find(' ');
        const bool ws = sp != std::string::npos && head.compare(sp + 1, 4, "/ws/") == 0;
        auto up = std::make_shared<tcp::socket>(io_);
        auto [cec] = co_await up->async_connect({boost::asio::ip::make_address("127.0.0.1"), ws ? hub_port_ : file_port_}, tok);
        if (cec) co_return;
        auto [wec, wn] = co_await boost::asio::async_write(*up, boost::asio::buffer(head), tok);
        (void)wn;
        if (wec) co_return;
        boost::asio::co_spawn(io_, pipe(client, up), boost::asio::detached);
        boost::asio::co_spawn(io_, pipe(up, client), boost::asio::detached);
    }

    // One direction; the end of either side closes both.
    static boost::asio::awaitable<void> pipe(Socket from, Socket to) {
        auto tok = boost::asio::as_tuple(boost::asio::use_awaitable);
        std::array<char, 16384> buf;
        for (;;) {
            auto [ec, n] = co_await from->async_read_some(boost::asio::buffer(buf), tok);
            if (ec) break;
            auto [wec, wn] = co_await boost::asio::async_write(*to, boost::asio::buffer(buf.data(), n), tok);
            (void)wn;
            if (wec) break;
        }
        boost::system::error_code ignored;
        from->close(ignored);
        to->close(ignored);
    }

    std::uint16_t hub_port_, file_port_;
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

}  // namespace qiv::test
