#pragma once
// A real hub on loopback for tests: a Beast WebSocket server, plain or TLS
// (with a test authority), on its own thread and a free port. It records the
// upgrade request of every attempt and every frame the agent sends, and a test
// scripts it: refuse upgrades with a status, answer hello with a welcome or
// not, send frames, close with or without a closing handshake, stay silent.
//
// Every method may be called from any thread of the test.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_tls.hpp"

namespace qiv::test {

using namespace std::chrono_literals;

struct HubFrameRecord {
    enum class Kind { Text, Binary, Ping, Pong, Close };
    Kind kind = Kind::Text;
    std::string data;
    std::chrono::steady_clock::time_point at;
};

// The HTTP request that opened (or tried to open) a connection.
struct UpgradeRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::chrono::steady_clock::time_point at;
    unsigned answered = 0;  // 101, the refusal status, or 0 while unanswered

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    // The header names, lower-cased and sorted.
    std::vector<std::string> header_names() const;
};

// What the hub does when the agent's hello arrives on a connection.
struct HelloReply {
    enum class End {
        Welcome,  // send {"type":"welcome"}
        Silent,   // send nothing more
        Close,    // closing handshake, then the connection ends
        Drop,     // TCP closed without a closing handshake
    };
    std::vector<std::string> texts_before;  // sent first, in order
    End end = End::Welcome;
};

class HubConnection {
public:
    virtual ~HubConnection() = default;

    virtual void send_text(std::string text) = 0;
    virtual void send_binary(std::string data) = 0;
    virtual void send_ping(std::string payload) = 0;
    // A closing handshake from the hub's side.
    virtual void close(std::uint16_t code = 1000) = 0;
    // Ends the TCP connection without a closing handshake.
    virtual void drop() = 0;
    // Ends the hub's sending side only (the agent meets the end of the stream)
    // and goes on reading what the agent still sends, until the agent closes.
    virtual void half_close() = 0;

    const UpgradeRequest& request() const { return request_; }
    std::chrono::steady_clock::time_point opened_at() const { return request_.at; }

    std::vector<HubFrameRecord> frames() const;
    // The text frames received, in order.
    std::vector<std::string> texts() const;
    // Waits for a received text frame (counting from the first) for which
    // `pred` holds; nullopt on timeout.
    std::optional<std::string> wait_text(const std::function<bool(std::string_view)>& pred,
                                         std::chrono::milliseconds timeout = 10s) const;
    // Waits until at least `n` text frames have arrived.
    bool wait_texts(std::size_t n, std::chrono::milliseconds timeout = 10s) const;
    std::optional<HubFrameRecord> wait_frame(const std::function<bool(const HubFrameRecord&)>& pred,
                                             std::chrono::milliseconds timeout = 10s) const;
    // Waits until the connection has ended (either side); true when it has.
    bool wait_ended(std::chrono::milliseconds timeout = 10s) const;
    bool ended() const;
    std::optional<std::chrono::steady_clock::time_point> ended_at() const;

protected:
    explicit HubConnection(UpgradeRequest req) : request_(std::move(req)) {}
    void record(HubFrameRecord f);
    void mark_ended();

private:
    UpgradeRequest request_;
    struct Sync;
    std::shared_ptr<Sync> sync_ = make_sync();
    static std::shared_ptr<Sync> make_sync();
};

struct TestHubOptions {
    bool tls = false;
    // The authority whose server certificate the hub presents; null: TestAuthority::shared().
    const TestAuthority* authority = nullptr;
};

class TestHub {
public:
    explicit TestHub(TestHubOptions options = {});
    ~TestHub();
    TestHub(const TestHub&) = delete;
    TestHub& operator=(const TestHub&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port>" or "wss://localhost:<port>": a hub_url for a Config.
    std::string url() const;
    // The authority a client must trust for the TLS hub.
    const std::string& ca_pem() const;

    // Answers the next `count` upgrade requests (every one when count < 0)
    // with this HTTP status instead of 101.
    void refuse_upgrades(unsigned status, int count = -1);
    // Reads upgrade requests but never answers them (until accept_upgrades()).
    void stall_upgrades();
    // Ends refusals and stalls.
    void accept_upgrades();
    // How later connections answer hello (default: a welcome at once).
    void set_hello_reply(HelloReply reply);

    std::vector<UpgradeRequest> upgrade_requests() const;
    std::size_t upgrade_count() const;
    bool wait_upgrades(std::size_t n, std::chrono::milliseconds timeout = 10s) const;

    // Accepted WebSocket connections, in order.
    std::vector<std::shared_ptr<HubConnection>> connections() const;
    // The n-th accepted connection (0-based), waiting for it.
    std::shared_ptr<HubConnection> wait_connection(std::size_t index, std::chrono::milliseconds timeout = 10s) const;
    // Ends every open connection without a closing handshake.
    void drop_all();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// A predicate for wait_text: the frame's JSON has "type":"<type>".
std::function<bool(std::string_view)> has_type(std::string type);

}  // namespace qiv::test
