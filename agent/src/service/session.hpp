#pragma once
// One open hub connection: hello and the printer list, then one loop over the
// hub's frames, the outbox, the ping timer and the watchdog until it ends.
#include "service/outbox.hpp"
#include "service/service_loop.hpp"
#include "records/types.hpp"
#include "ws_client/hub_socket.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qiv {

struct SharedState;

// The service's end of the outbox, kept across connections.
struct SessionOutbox {
    OutboxReceiver receiver;
    OutboxSender sender;
    // A text taken from the queue that a connection ended before sending; the
    // next connection sends it first, so nothing queued is lost to a close.
    std::optional<std::string> carried;
};

enum class DisconnectReason : std::uint8_t { StreamClosed, ReadError, SendFailed, Silence, Disabled, ConfigChanged };

struct SessionEnd {
    DisconnectReason reason;
    // Time since the connection's first welcome; zero when none came.
    std::chrono::steady_clock::duration since_welcome;
};

// Serves the connection until it ends and drops it without a closing
// handshake. Must run on a strand (the service task's); job tasks go to
// `job_executor`.
boost::asio::awaitable<SessionEnd> run_session(HubSocket socket, std::shared_ptr<SharedState> shared,
                                               const Config& config, SessionOutbox& outbox,
                                               std::uint64_t noted_generation, const ServiceTimings& timings,
                                               boost::asio::any_io_executor job_executor);

}  // namespace qiv
