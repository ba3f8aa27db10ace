/*
 * Accepts sockets on one io thread and runs a coroutine for each: an optional TLS handshake, the
 * HTTP request, then a refusal, a stall or a WebSocket session. Test threads steer it through
 * settings and lists guarded by the hub's mutex, and wait on its condition variable for new
 * requests and connections. Each connection keeps its received frames behind a lock of its own,
 * while its stream and send queue stay on the io thread, reached by posting. The destructor ends
 * the coroutines first, then joins the thread, then releases the connections.
 */
#include "support/test_hub.hpp"
#include "support/loopback_server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

namespace qiv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns the predicate's last result, so a condition that becomes true just as the time runs out
// still counts as met.
template <class Pred>
bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
              Pred pred) {
    return cv.wait_for(lock, timeout, pred);
}

}  // namespace

std::optional<std::string> UpgradeRequest::header(std::string_view name) const {
    const std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want) return v;
    return std::nullopt;
}

// Repeated headers stay repeated: two headers named Cookie give "cookie" twice.
std::vector<std::string> UpgradeRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(lower(h.first));
    std::sort(names.begin(), names.end());
    return names;
}

// State shared by the io thread, which writes it, and the test threads, which read it or wait on
// it. The header only declares this type, so make_sync() creates it here, where it is complete.
struct HubConnection::Sync {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<HubFrameRecord> frames;
    bool ended = false;
    std::chrono::steady_clock::time_point ended_at;
};

std::shared_ptr<HubConnection::Sync> HubConnection::make_sync() { return std::make_shared<Sync>(); }

void HubConnection::record(HubFrameRecord f) {
    {
        std::lock_guard lock(sync_->mu);
        sync_->frames.push_back(std::move(f));
    }
    sync_->cv.notify_all();
}

// The first call fixes ended_at and later ones change nothing, since both the end of run() and
// release() come through here.
void HubConnection::mark_ended() {
    {
        std::lock_guard lock(sync_->mu);
        if (sync_->ended) return;
        sync_->ended = true;
        sync_->ended_at = std::chrono::steady_clock::now();
    }
    sync_->cv.notify_all();
}

std::vector<HubFrameRecord> HubConnection::frames() const {
    std::lock_guard lock(sync_->mu);
    return sync_->frames;
}

std::vector<std::string> HubConnection::texts() const {
    std::lock_guard lock(sync_->mu);
    std::vector<std::string> out;
    for (const auto& f : sync_->frames)
        if (f.kind == HubFrameRecord::Kind::Text) out.push_back(f.data);
    return out;
}

// Rescans from the first frame at each wake-up, so a frame that arrived before the call also
// matches. The predicate runs with the connection's lock held and must not call this connection's
// frames(), texts() or wait methods, which would lock the same mutex again.
std::optional<HubFrameRecord> HubConnection::wait_frame(const std::function<bool(const HubFrameRecord&)>& pred,
                                                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(sync_->mu);
    std::optional<HubFrameRecord> found;
    wait_for(sync_->cv, lock, timeout, [&] {
        for (const auto& f : sync_->frames)
            if (pred(f)) {
                found = f;
                return true;
            }
        return false;
    });
    return found;
}

std::optional<std::string> HubConnection::wait_text(const std::function<bool(std::string_view)>& pred,
                                                    std::chrono::milliseconds timeout) const {
    auto f = wait_frame([&](const HubFrameRecord& r) { return r.kind == HubFrameRecord::Kind::Text && pred(r.data); },
                        timeout);
    if (!f) return std::nullopt;
    return f->data;
}

// Counts text frames alone: after a ping and two texts, n = 2 is met and n = 3 still waits.
bool HubConnection::wait_texts(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(sync_->mu);
    return wait_for(sync_->cv, lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(sync_->frames.begin(), sync_->frames.end(), [](const auto& f) {
                   return f.kind == HubFrameRecord::Kind::Text;
               })) >= n;
    });
}

bool HubConnection::wait_ended(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(sync_->mu);
    return wait_for(sync_->cv, lock, timeout, [&] { return sync_->ended; });
}

bool HubConnection::ended() const {
    std::lock_guard lock(sync_->mu);
    return sync_->ended;
}

std::optional<std::chrono::steady_clock::time_point> HubConnection::ended_at() const {
    std::lock_guard lock(sync_->mu);
    if (!sync_->ended) return std::nullopt;
    return sync_->ended_at;
}

// Parsing with exceptions off turns bad JSON into a value that is not an object, so it simply
// fails to match. With type "hello", {"type":"hello"} matches, while {"type":5} and [1] do not.
std::function<bool(std::string_view)> has_type(std::string type) {
    return [type = std::move(type)](std::string_view text) {
        auto j = nlohmann::json::parse(text, nullptr, false);
        return j.is_object() && j.contains("type") && j["type"].is_string() && j["type"].get<std::string>() == type;
    };
}

// ---------------------------------------------------------------------------

namespace {

// Connections live on the hub's one io thread; public calls post to it.
class ConnBase : public HubConnection {
public:
    using HubConnection::HubConnection;
    using HubConnection::mark_ended;
    using HubConnection::record;
    // Cuts the connection loose from the hub. The hub's destructor calls it once the io thread has
    // been joined, because a test may hold the connection longer than the hub lives.
    virtual void release() = 0;
};

// One WebSocket session over a plain or a TLS stream. run() reads and write_loop() writes, both as
// coroutines on the io thread, so the stream, the queue and the plain flags need no lock.
template <class Stream>
class Conn : public ConnBase, public std::enable_shared_from_this<Conn<Stream>> {
public:
    struct Op {
        enum class Kind { Text, Binary, Ping, Close } kind;
        std::string data;
        std::uint16_t code = 1000;
    };

    Conn(asio::io_context& io, UpgradeRequest req, HelloReply hello)
        : ConnBase(std::move(req)), io_(io), hello_(std::move(hello)) {}

    // Must come before run(), which uses the stream without checking for null.
    void attach(std::unique_ptr<websocket::stream<Stream>> ws) { ws_ = std::move(ws); }

    void send_text(std::string text) override { enqueue({Op::Kind::Text, std::move(text)}); }
    void send_binary(std::string data) override { enqueue({Op::Kind::Binary, std::move(data)}); }
    void send_ping(std::string payload) override { enqueue({Op::Kind::Ping, std::move(payload)}); }
    void close(std::uint16_t code) override { enqueue({Op::Kind::Close, {}, code}); }
    // Only posts the work and returns, so the connection may still be open afterwards;
    // wait_ended() tells when it is over. Operations still queued are not waited for.
    void drop() override {
        if (released_) return;
        asio::post(io_, [self = this->shared_from_this()] { self->close_transport(); });
    }

    void half_close() override {
        if (released_) return;
        asio::post(io_, [self = this->shared_from_this()] {
            if (!self->ws_) return;
            boost::system::error_code ec;
            // Shuts down the TCP socket itself, below any TLS layer, and only for sending, so the
            // read loop in run() carries on.
            beast::get_lowest_layer(*self->ws_).socket().shutdown(tcp::socket::shutdown_send, ec);
        });
    }

    void release() override {
        // Set first so that later sends return early instead of posting to an io_context that may
        // be gone. The stream is destroyed here, while its io_context still exists; the recorded
        // frames stay readable.
        released_ = true;
        ws_.reset();
        mark_ended();
    }

    // Reads until the first error, which a closing handshake, a lost peer and close_transport()
    // all produce, and then marks the connection ended. Holding self keeps the object alive while
    // the coroutine and the callback use this.
    asio::awaitable<void> run() {
        auto self = this->shared_from_this();
        // Control frames don't come back as messages from async_read. Beast hands them to this
        // callback while a read is in progress, so they are recorded only as long as the loop
        // below keeps reading.
        ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            HubFrameRecord r;
            r.kind = kind == websocket::frame_type::ping   ? HubFrameRecord::Kind::Ping
                     : kind == websocket::frame_type::pong ? HubFrameRecord::Kind::Pong
                                                           : HubFrameRecord::Kind::Close;
            r.data.assign(payload.data(), payload.size());
            r.at = std::chrono::steady_clock::now();
            record(std::move(r));
        });
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await ws_->async_read(buffer, asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (ec) break;
            HubFrameRecord r;
            r.kind = ws_->got_text() ? HubFrameRecord::Kind::Text : HubFrameRecord::Kind::Binary;
            r.data = beast::buffers_to_string(buffer.data());
            r.at = std::chrono::steady_clock::now();
            // Without this the next message would be appended to the bytes of this one.
            buffer.consume(buffer.size());
            // Must be worked out before the record is moved away on the next line.
            const bool hello = r.kind == HubFrameRecord::Kind::Text && has_type("hello")(r.data);
            record(std::move(r));
            // Only the first hello on a connection is answered; later ones are just recorded. This
            // already runs on the io thread, so the replies go straight into the queue in order.
            if (hello && !answered_hello_) {
                answered_hello_ = true;
                for (auto& t : hello_.texts_before) queue_local({Op::Kind::Text, t});
                switch (hello_.end) {
                    case HelloReply::End::Welcome: queue_local({Op::Kind::Text, R"({"type":"welcome"})"}); break;
                    case HelloReply::End::Silent: break;
                    case HelloReply::End::Close: queue_local({Op::Kind::Close, {}, 1000}); break;
                    // The flag lets texts_before go out first. If a write loop is running, it
                    // closes the transport when it finishes; if not, kick() starts one that finds
                    // the queue empty and closes at once.
                    case HelloReply::End::Drop: drop_after_writes_ = true; kick(); break;
                }
            }
        }
        close_transport();
        mark_ended();
    }

private:
    // For test threads: the posted handler holds a shared_ptr, so the connection outlives the
    // call, and operations from one thread keep their order.
    void enqueue(Op op) {
        if (released_) return;
        asio::post(io_, [self = this->shared_from_this(), op = std::move(op)]() mutable {
            self->queue_local(std::move(op));
        });
    }

    void queue_local(Op op) {
        ops_.push_back(std::move(op));
        kick();
    }

    // Starts a write loop unless one is running. A running loop picks up the new operation itself,
    // and a second one would overlap its writes, which a Beast stream does not allow.
    void kick() {
        if (writing_ || !ws_) return;
        writing_ = true;
        asio::co_spawn(io_, write_loop(), asio::detached);
    }

    asio::awaitable<void> write_loop() {
        auto self = this->shared_from_this();
        while (!ops_.empty() && ws_) {
            // The operation moves into the coroutine's frame because the write refers to its data
            // until it completes, while the deque may change in the meantime.
            Op op = std::move(ops_.front());
            ops_.pop_front();
            boost::system::error_code ec;
            switch (op.kind) {
                case Op::Kind::Text:
                case Op::Kind::Binary: {
                    // Sets the opcode for the next message, so it has to be set again before each
                    // write.
                    ws_->text(op.kind == Op::Kind::Text);
                    auto [e, n] = co_await ws_->async_write(asio::buffer(op.data), asio::as_tuple(asio::use_awaitable));
                    (void)n;
                    ec = e;
                    break;
                }
                case Op::Kind::Ping: {
                    auto [e] = co_await ws_->async_ping(websocket::ping_data(op.data.c_str()),
                                                       asio::as_tuple(asio::use_awaitable));
                    ec = e;
                    break;
                }
                case Op::Kind::Close: {
                    auto [e] = co_await ws_->async_close(websocket::close_reason(op.code),
                                                        asio::as_tuple(asio::use_awaitable));
                    ec = e;
                    break;
                }
            }
            if (ec) break;
        }
        writing_ = false;
        if (drop_after_writes_ && ws_) close_transport();
    }

    // Closing the socket makes a pending read fail, which is how run() comes to its end. ws_ stays
    // set, since the coroutines may still refer to it, and errors are ignored because the socket
    // may be closed already.
    void close_transport() {
        if (!ws_) return;
        boost::system::error_code ec;
        beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(*ws_).socket().close(ec);
    }

    asio::io_context& io_;
    HelloReply hello_;
    std::unique_ptr<websocket::stream<Stream>> ws_;
    std::deque<Op> ops_;
    bool writing_ = false;
    bool answered_hello_ = false;
    bool drop_after_writes_ = false;
    // Atomic because test threads read it without a lock.
    std::atomic<bool> released_{false};
};

}  // namespace

struct TestHub::Impl {
    asio::io_context io;
    std::optional<asio::ssl::context> ssl;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::string ca;
    std::uint16_t port = 0;
    bool tls = false;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<UpgradeRequest> requests;
    std::vector<std::shared_ptr<ConnBase>> conns;
    // Zero refuses nothing, a positive number counts down, and a negative one refuses without end.
    int refuse_left = 0;
    unsigned refuse_status = 0;
    bool stall = false;
    HelloReply hello;

    // What the stop needs to end every connection's coroutines itself, so none
    // is left holding its streams when the hub goes. Touched only on the hub's
    // thread, except the count, which the stop waits on.
    std::set<int> live_fds;
    std::set<asio::steady_timer*> stall_timers;
    std::atomic<int> live_tasks{0};

    // Marks one serve() coroutine as live for as long as its frame exists. It keeps the descriptor
    // number because the socket itself is moved into the stream.
    struct LiveTask {
        Impl* hub;
        int fd;
        LiveTask(Impl* h, int f) : hub(h), fd(f) {
            hub->live_fds.insert(fd);
            ++hub->live_tasks;
        }
        ~LiveTask() {
            hub->live_fds.erase(fd);
            // The count drops under the mutex so the destructor can't miss the wake-up between
            // testing the count and going to sleep.
            std::lock_guard lock(hub->mu);
            --hub->live_tasks;
            hub->cv.notify_all();
        }
    };

    enum class Decision { Accept, Refuse, Stall };

    // Picks the answer for one request, with a stall going before a refusal. After
    // refuse_upgrades(503, 2), two requests take the count from 2 to 1 to 0 and get 503, and the
    // third is accepted.
    Decision decide(unsigned& status) {
        std::lock_guard lock(mu);
        if (stall) return Decision::Stall;
        if (refuse_left != 0) {
            if (refuse_left > 0) --refuse_left;
            status = refuse_status;
            return Decision::Refuse;
        }
        return Decision::Accept;
    }

    // Returns an index rather than a reference, because the vector may reallocate; entries are
    // never removed, so the index stays valid.
    std::size_t add_request(UpgradeRequest r) {
        std::lock_guard lock(mu);
        requests.push_back(std::move(r));
        cv.notify_all();
        return requests.size() - 1;
    }

    void set_answered(std::size_t index, unsigned status) {
        std::lock_guard lock(mu);
        requests[index].answered = status;
        cv.notify_all();
    }

    // Reads the HTTP request itself instead of leaving it to the WebSocket accept, so that the
    // request is recorded before the hub decides, and refused or stalled attempts count too.
    template <class Stream>
    asio::awaitable<void> handle(Stream stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        auto [rec, rn] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
        (void)rn;
        if (rec) co_return;
        UpgradeRequest up;
        up.method = std::string(req.method_string());
        up.target = std::string(req.target());
        for (const auto& f : req) up.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        up.at = std::chrono::steady_clock::now();
        const std::size_t index = add_request(up);

        unsigned status = 0;
        switch (decide(status)) {
            case Decision::Stall: {
                asio::steady_timer forever(io, std::chrono::hours(24));
                // Registered so the destructor can cancel the wait. The timer lives in this frame,
                // so its pointer must leave the set before the coroutine returns.
                stall_timers.insert(&forever);
                co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
                stall_timers.erase(&forever);
                co_return;
            }
            case Decision::Refuse: {
                http::response<http::string_body> res{static_cast<http::status>(status), 11};
                res.set(http::field::content_type, "text/plain");
                res.body() = "refused";
                res.keep_alive(false);
                res.prepare_payload();
                co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
                set_answered(index, status);
                boost::system::error_code ec;
                beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
                co_return;
            }
            case Decision::Accept: break;
        }
        HelloReply reply;
        {
            std::lock_guard lock(mu);
            // Each connection takes its own copy, so a later set_hello_reply() doesn't change how
            // this one answers.
            reply = hello;
        }
        auto ws = std::make_unique<websocket::stream<Stream>>(std::move(stream));
        auto [aec] = co_await ws->async_accept(req, asio::as_tuple(asio::use_awaitable));
        if (aec) co_return;
        // Recorded before the connection is listed, so a test that gets it from wait_connection()
        // already finds 101 in upgrade_requests().
        set_answered(index, 101);
        auto conn = std::make_shared<Conn<Stream>>(io, up, std::move(reply));
        conn->attach(std::move(ws));
        {
            std::lock_guard lock(mu);
            conns.push_back(conn);
        }
        cv.notify_all();
        co_await conn->run();
    }

    // Coroutines capture the hub raw: the io_context is a member, so every
    // frame is destroyed before the rest of the hub.
    asio::awaitable<void> serve(tcp::socket socket) {
        const LiveTask live(this, socket.native_handle());
        boost::system::error_code nd;
        socket.set_option(tcp::no_delay(true), nd);
        beast::tcp_stream stream(std::move(socket));
        if (!tls) {
            co_await handle(std::move(stream));
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> s(std::move(stream), *ssl);
        auto [ec] = co_await s.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        // A client that fails the TLS handshake never reaches handle(), so it adds no upgrade
        // request.
        if (ec) co_return;
        co_await handle(std::move(s));
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // Each socket gets its own coroutine, so a stalled client doesn't hold up the next
            // one.
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

TestHub::TestHub(TestHubOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->tls = options.tls;
    const TestAuthority& auth = options.authority ? *options.authority : TestAuthority::shared();
    impl_->ca = auth.ca_pem;
    // Must be ready before the accept loop runs, since serve() dereferences it for TLS. The port,
    // the authority and the tls flag are also set before the thread starts and not changed later,
    // so they are read without a lock.
    if (options.tls) impl_->ssl.emplace(server_tls_context(auth));
    impl_->port = listen_on_loopback(impl_->acceptor);
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TestHub::~TestHub() {
    // Ends every connection from the hub's own thread and lets each coroutine
    // finish before the thread stops.
    asio::post(impl_->io, [impl = impl_.get()] {
        boost::system::error_code ec;
        impl->acceptor.close(ec);
        // Shutting down, rather than closing, leaves each descriptor with its stream and makes
        // pending reads and writes fail, so the coroutines leave by their usual error paths.
        for (int fd : impl->live_fds) ::shutdown(fd, SHUT_RDWR);
        for (auto* t : impl->stall_timers) t->cancel();
    });
    {
        std::unique_lock lock(impl_->mu);
        // The wait is bounded, so a coroutine that doesn't finish delays the stop by five seconds
        // at most.
        impl_->cv.wait_for(lock, std::chrono::seconds(5), [&] { return impl_->live_tasks.load() == 0; });
    }
    impl_->io.stop();
    impl_->thread.join();
    std::vector<std::shared_ptr<ConnBase>> conns;
    {
        std::lock_guard lock(impl_->mu);
        conns = impl_->conns;
    }
    // With the io thread joined, nothing else runs on the streams, so they can be destroyed from
    // this thread.
    for (auto& c : conns) c->release();
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
}

std::uint16_t TestHub::port() const { return impl_->port; }

std::string TestHub::url() const {
    return (impl_->tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(impl_->port);
}

const std::string& TestHub::ca_pem() const { return impl_->ca; }

void TestHub::refuse_upgrades(unsigned status, int count) {
    std::lock_guard lock(impl_->mu);
    impl_->refuse_status = status;
    impl_->refuse_left = count < 0 ? -1 : count;
    impl_->stall = false;
}

// Leaves the refusal count as it is, while refuse_upgrades() ends a stall. Each request takes its
// decision once, so a change of mode affects those decided afterwards.
void TestHub::stall_upgrades() {
    std::lock_guard lock(impl_->mu);
    impl_->stall = true;
}

void TestHub::accept_upgrades() {
    std::lock_guard lock(impl_->mu);
    impl_->refuse_left = 0;
    impl_->stall = false;
}

void TestHub::set_hello_reply(HelloReply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->hello = std::move(reply);
}

std::vector<UpgradeRequest> TestHub::upgrade_requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

std::size_t TestHub::upgrade_count() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests.size();
}

bool TestHub::wait_upgrades(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

std::vector<std::shared_ptr<HubConnection>> TestHub::connections() const {
    std::lock_guard lock(impl_->mu);
    return {impl_->conns.begin(), impl_->conns.end()};
}

std::shared_ptr<HubConnection> TestHub::wait_connection(std::size_t index, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    // The index is 0-based, so index 0 needs one connection in the list; a timeout gives null.
    if (!impl_->cv.wait_for(lock, timeout, [&] { return impl_->conns.size() > index; })) return nullptr;
    return impl_->conns[index];
}

void TestHub::drop_all() {
    // connections() returns a copy, so the hub's lock is free while the drops are posted.
    for (auto& c : connections()) c->drop();
}

}  // namespace qiv::test
