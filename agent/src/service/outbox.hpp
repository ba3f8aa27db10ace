#pragma once
// The one queue of texts waiting for the hub: many senders on any thread, one
// receiver (the session loop). Offering never waits.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace qiv {

inline constexpr std::size_t OUTBOX_CAPACITY = 256;

enum class OfferResult { Queued, Full, Closed };

using OutboxChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// Copyable; every copy feeds the same queue.
class OutboxSender {
public:
    OutboxSender() = default;  // a sender without a queue: every offer is Closed
    explicit OutboxSender(std::shared_ptr<OutboxChannel> ch) : ch_(std::move(ch)) {}
    // Never waits. Full when OUTBOX_CAPACITY texts are waiting, Closed when the
    // receiver is gone; the text is dropped in both cases.
    OfferResult offer(std::string text) const;

private:
    std::shared_ptr<OutboxChannel> ch_;
};

// Move-only; dropping it closes the queue, so later offers report Closed.
class OutboxReceiver {
public:
    explicit OutboxReceiver(std::shared_ptr<OutboxChannel> ch) : ch_(std::move(ch)) {}
    OutboxReceiver(OutboxReceiver&&) noexcept = default;
    OutboxReceiver& operator=(OutboxReceiver&&) noexcept;
    OutboxReceiver(const OutboxReceiver&) = delete;
    OutboxReceiver& operator=(const OutboxReceiver&) = delete;
    ~OutboxReceiver();

    // Waits for the oldest text. Completion: (error_code, std::string); an
    // error only when the queue was closed or the wait cancelled. Usable with
    // any Asio completion token (use_awaitable, deferred, parallel groups).
    // A receive that completed with a text owns it: a caller racing it against
    // other operations must still send that text.
    template <class Token>
    auto async_receive(Token&& token) {
        return ch_->async_receive(std::forward<Token>(token));
    }
    // Waits for the oldest text inside a coroutine; nullopt when closed or cancelled.
    boost::asio::awaitable<std::optional<std::string>> receive();
    // The oldest waiting text without waiting, or nullopt.
    std::optional<std::string> try_receive();
    // Stops the queue: waiting receives end, later offers report Closed.
    void close();

    OutboxChannel& channel() { return *ch_; }

private:
    std::shared_ptr<OutboxChannel> ch_;
};

// Created once by the service: the receiver and one sender.
struct HubOutbox {
    OutboxReceiver receiver;
    OutboxSender sender;
};

HubOutbox make_hub_outbox(const boost::asio::any_io_executor& ex);

}  // namespace qiv
