/*
 * Answers HTTP or HTTPS requests on a loopback port from a table of prepared replies and records
 * what was asked. One background thread runs the io_context: the accept loop spawns a coroutine
 * per connection, which does the TLS handshake if wanted, reads one request, records it, looks up
 * the reply and writes the body in pieces. The table and the record are shared with the caller's
 * threads under one mutex; port, CA text and TLS flag are set before the thread starts and read
 * without it.
 */
#include "support/file_server.hpp"
#include "support/loopback_server.hpp"

#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace qiv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The letter depends on the offset alone, so a receiver can check any part of a large body without
// a stored copy: offset 0 gives 'a', 1 gives 'h', 4 gives 'c'. The second term moves the pattern
// on by one letter per 4096 bytes: offset 4096 gives 'v', not 'u'.
char generated_byte(std::uint64_t offset) { return static_cast<char>('a' + (offset * 7 + offset / 4096) % 26); }

// Field names are compared without regard to case, as HTTP requires. When a name was sent more
// than once, the first value is returned.
std::optional<std::string> FileRequest::header(std::string_view name) const {
    auto lower = [](std::string_view s) {
        std::string o(s);
        for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return o;
    };
    const std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want) return v;
    return std::nullopt;
}

struct FileServer::Impl {
    asio::io_context io;
    std::optional<asio::ssl::context> ssl;
    // Built on io, so io must stay declared above it: it is then constructed first and destroyed
    // last.
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::string ca;
    std::uint16_t port = 0;
    bool tls = false;

    mutable std::mutex mu;
    std::map<std::string, FileReply> routes;
    std::vector<FileRequest> requests;

    // Returns a copy, so the lock is released before the coroutine suspends, and a later route()
    // call cannot change a reply being sent.
    FileReply reply_for(const std::string& target) {
        std::lock_guard lock(mu);
        auto it = routes.find(target);
        if (it == routes.end()) return FileReply::status_only(404);
        return it->second;
    }

    template <class Stream>
    asio::awaitable<void> handle(Stream& stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        auto [rec, rn] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
        (void)rn;
        // A connection that ends or sends something malformed before a full request leaves no
        // record and gets no reply.
        if (rec) co_return;
        FileRequest fr;
        fr.method = std::string(req.method_string());
        fr.target = std::string(req.target());
        for (const auto& f : req) fr.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        {
            // Recorded before the lookup and the delay, so requests() also shows targets answered
            // with 404 and requests still waiting for their reply.
            std::lock_guard lock(mu);
            requests.push_back(fr);
        }
        FileReply r = reply_for(fr.target);
        if (r.head_delay.count() > 0) {
            asio::steady_timer t(io, r.head_delay);
            co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        // A non-zero generated_size takes precedence over body; zero means that body is sent.
        const std::uint64_t size = r.generated_size ? r.generated_size : r.body.size();
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                           std::string(http::obsolete_reason(static_cast<http::status>(r.status))) + "\r\n";
        // The announced length may differ from the bytes sent: with a size of 100 and an announced
        // 200, the client sees the connection close halfway.
        head += "Content-Length: " + std::to_string(r.announced_length.value_or(size)) + "\r\n";
        head += "Connection: close\r\n";
        for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
        head += "\r\n";
        auto [hec, hn] = co_await asio::async_write(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
        (void)hn;
        if (hec) co_return;
        const std::size_t piece = r.piece_size ? r.piece_size : 65536;
        std::string chunk;
        for (std::uint64_t off = 0; off < size;) {
            // The last piece is cut to what is left: 150000 bytes in pieces of 65536 go out as
            // 65536, 65536 and 18928.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - off));
            if (r.generated_size) {
                chunk.resize(n);
                for (std::size_t i = 0; i < n; ++i) chunk[i] = generated_byte(off + i);
            } else {
                chunk.assign(r.body, static_cast<std::size_t>(off), n);
            }
            auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            (void)wn;
            if (wec) co_return;
            off += n;
            // Pauses need an explicit piece_size; with the default size the body goes out without
            // them. The pause also follows the last piece, which delays the close.
            if (r.pause.count() > 0 && r.piece_size) {
                asio::steady_timer t(io, r.pause);
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
            }
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        boost::system::error_code nd;
        // Without Nagle's algorithm small pieces leave at once, so the pauses between them stay
        // visible to the client.
        socket.set_option(tcp::no_delay(true), nd);
        beast::tcp_stream stream(std::move(socket));
        if (!tls) {
            co_await handle(stream);
            boost::system::error_code ec;
            stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> s(std::move(stream), *ssl);
        auto [ec] = co_await s.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        co_await handle(s);
        boost::system::error_code sec;
        beast::get_lowest_layer(s).socket().shutdown(tcp::socket::shutdown_both, sec);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

FileServer::FileServer(FileServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->tls = options.tls;
    const TestAuthority& auth = options.authority ? *options.authority : TestAuthority::shared();
    impl_->ca = auth.ca_pem;
    if (options.tls) impl_->ssl.emplace(server_tls_context(auth));
    impl_->port = listen_on_loopback(impl_->acceptor);
    // Queued before the thread starts, because run() returns at once when the io_context has no
    // work.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// The accept loop keeps run() busy, so stop() must come before join(), which would otherwise wait
// without end. Replies in progress are abandoned.
FileServer::~FileServer() {
    impl_->io.stop();
    impl_->thread.join();
}

// May be called while the server runs; a second reply for the same target replaces the first for
// later requests.
void FileServer::route(std::string target, FileReply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->routes[std::move(target)] = std::move(reply);
}

std::uint16_t FileServer::port() const { return impl_->port; }

std::string FileServer::base_url() const {
    return (impl_->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

const std::string& FileServer::ca_pem() const { return impl_->ca; }

std::vector<FileRequest> FileServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

}  // namespace qiv::test
