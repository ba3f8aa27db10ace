#pragma once
// Inside of HubSocket, shared by the opening code and the socket operations.
#include <atomic>
#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "ws_client/hub_socket.hpp"

namespace qiv::detail {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
// permessage-deflate is compiled out, so no extension is ever offered.
using PlainWs = boost::beast::websocket::stream<boost::beast::tcp_stream, false>;
using TlsWs = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>, false>;

// What the reader hands to read(): a frame, or the read failure that ended the stream.
struct HubEvent {
    HubFrame frame;
    bool failed = false;
    std::string failure;
};

using HubEventChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, HubEvent)>;

struct HubSocketImpl {
    HubSocketImpl(Strand s, std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> w);

    Strand strand;
    std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
    HubEventChannel events;
    // Set once read() has handed out End or a failure; only the reading side touches it.
    std::atomic<bool> finished{false};
    std::string finish_text;
    std::atomic<bool> dropped{false};
    // The reader has met the end of the stream or a failure: the hub will read
    // nothing more, so a send fails at once and its text stays with the caller.
    std::atomic<bool> peer_gone{false};

    // Events taken by a read that was cancelled before it could hand them
    // out; the next read gives them first.
    std::mutex stash_mu;
    std::deque<HubEvent> stash;
};

// Starts the reader of an opened socket and wraps it.
HubSocket start_hub_socket(std::shared_ptr<HubSocketImpl> impl);

}  // namespace qiv::detail
