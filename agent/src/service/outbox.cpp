#include "service/outbox.hpp"

#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qiv {

OfferResult OutboxSender::offer(std::string text) const {
    if (!ch_ || !ch_->is_open()) return OfferResult::Closed;
    if (ch_->try_send(boost::system::error_code{}, std::move(text))) return OfferResult::Queued;
    return ch_->is_open() ? OfferResult::Full : OfferResult::Closed;
}

OutboxReceiver& OutboxReceiver::operator=(OutboxReceiver&& o) noexcept {
    if (this != &o) {
        if (ch_) ch_->close();
        ch_ = std::move(o.ch_);
    }
    return *this;
}

OutboxReceiver::~OutboxReceiver() {
    if (ch_) ch_->close();
}

boost::asio::awaitable<std::optional<std::string>> OutboxReceiver::receive() {
    auto [ec, text] = co_await ch_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::move(text);
}

std::optional<std::string> OutboxReceiver::try_receive() {
    std::optional<std::string> out;
    ch_->try_receive([&out](boost::system::error_code ec, std::string text) {
        if (!ec) out = std::move(text);
    });
    return out;
}

void OutboxReceiver::close() {
    if (ch_) ch_->close();
}

HubOutbox make_hub_outbox(const boost::asio::any_io_executor& ex) {
    auto ch = std::make_shared<OutboxChannel>(ex, OUTBOX_CAPACITY);
    return HubOutbox{OutboxReceiver(ch), OutboxSender(ch)};
}

}  // namespace qiv
