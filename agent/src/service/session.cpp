#include "service/session.hpp"

#include "service/announcements.hpp"
#include "records/messages.hpp"
#include "service/shared_state.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <exception>
#include <random>

namespace qiv {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

int random_start() {
    thread_local std::mt19937 rng{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 3)(rng);
}

// co_spawn needs a result that can be made empty.
asio::awaitable<std::optional<Result<HubFrame>>> read_frame(HubSocket& socket) {
    co_return co_await socket.read();
}

enum Source { ReadSource = 0, OutboxSource = 1, PingSource = 2, WatchdogSource = 3 };

// The four sources of the loop, each with at most one operation in flight.
// A completed operation leaves its result here until a turn handles it, so a
// source that loses the draw keeps what it got for a later turn. Every
// completion runs on the session's strand.
class SessionLoop {
public:
    SessionLoop(asio::any_io_executor ex, HubSocket& socket, SessionOutbox& outbox, const ServiceTimings& t)
        : ex_(ex), socket_(socket), outbox_(outbox), timings_(t), wake_(ex), ping_timer_(ex), watchdog_timer_(ex) {}

    void start(Clock::time_point now) {
        // The ping timer's first tick (due at once) counts as taken; the
        // watchdog's is left for the loop.
        ping_due_ = now + timings_.ping_period;
        watchdog_due_ = now;
        arm_read();
        arm_outbox();
        arm_timer(ping_timer_, ping_due_, PingSource);
        arm_timer(watchdog_timer_, watchdog_due_, WatchdogSource);
    }

    // Waits until at least one source is ready and gives one of them, looking
    // from a random start in cyclic order.
    asio::awaitable<Source> next() {
        while (!any_ready()) co_await wait_for_completion();
        const int start = random_start();
        for (int k = 0; k < 4; ++k) {
            const int i = (start + k) % 4;
            if (ready_[i]) {
                ready_[i] = false;
                co_return static_cast<Source>(i);
            }
        }
        co_return ReadSource;  // not reached
    }

    Result<HubFrame>& frame() { return frame_; }
    std::string& outbox_text() { return outbox_text_; }

    void rearm(Source s) {
        switch (s) {
            case ReadSource: arm_read(); break;
            case OutboxSource: arm_outbox(); break;
            // Advancing by one period delivers every missed tick in turn.
            case PingSource:
                ping_due_ += timings_.ping_period;
                arm_timer(ping_timer_, ping_due_, PingSource);
                break;
            case WatchdogSource:
                watchdog_due_ += timings_.watchdog_period;
                arm_timer(watchdog_timer_, watchdog_due_, WatchdogSource);
                break;
        }
    }

    // Stops every source and waits until no operation is in flight. A text
    // that the outbox gave but that no turn sent goes back for the next
    // connection.
    asio::awaitable<void> stop() {
        socket_.drop();
        ping_timer_.cancel();
        watchdog_timer_.cancel();
        outbox_cancel_.emit(asio::cancellation_type::terminal);
        while (in_flight_ > 0) co_await wait_for_completion();
        if (ready_[OutboxSource]) {
            outbox_.carried = std::move(outbox_text_);
            ready_[OutboxSource] = false;
        }
    }

private:
    bool any_ready() const { return ready_[0] || ready_[1] || ready_[2] || ready_[3]; }

    asio::awaitable<void> wait_for_completion() {
        boost::system::error_code ignored;
        wake_.expires_at(Clock::time_point::max());
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    void completed(Source s, bool ready) {
        --in_flight_;
        if (ready) ready_[s] = true;
        wake_.cancel();
    }

    void arm_read() {
        ++in_flight_;
        asio::co_spawn(ex_, read_frame(socket_),
                       asio::bind_executor(ex_, [this](std::exception_ptr e, std::optional<Result<HubFrame>> r) {
                           if (e || !r) frame_ = Result<HubFrame>(Err{"read failed"});
                           else frame_ = std::move(*r);
                           completed(ReadSource, true);
                       }));
    }

    void arm_outbox() {
        if (outbox_.carried) {
            outbox_text_ = std::move(*outbox_.carried);
            outbox_.carried.reset();
            ready_[OutboxSource] = true;
            return;
        }
        ++in_flight_;
        outbox_.receiver.async_receive(asio::bind_cancellation_slot(
            outbox_cancel_.slot(),
            asio::bind_executor(ex_, [this](boost::system::error_code ec, std::string text) {
                // An error means the wait was cancelled (or the queue closed):
                // the source then stays quiet for the rest of the connection.
                if (!ec) outbox_text_ = std::move(text);
                completed(OutboxSource, !ec);
            })));
    }

    void arm_timer(asio::steady_timer& timer, Clock::time_point due, Source s) {
        ++in_flight_;
        timer.expires_at(due);
        timer.async_wait(asio::bind_executor(ex_, [this, s](boost::system::error_code ec) { completed(s, !ec); }));
    }

    asio::any_io_executor ex_;
    HubSocket& socket_;
    SessionOutbox& outbox_;
    const ServiceTimings& timings_;
    asio::steady_timer wake_;
    asio::steady_timer ping_timer_;
    asio::steady_timer watchdog_timer_;
    asio::cancellation_signal outbox_cancel_;
    Clock::time_point ping_due_{};
    Clock::time_point watchdog_due_{};
    std::array<bool, 4> ready_{};
    int in_flight_ = 0;
    Result<HubFrame> frame_{HubFrame{}};
    std::string outbox_text_;
};

}  // namespace

asio::awaitable<SessionEnd> run_session(HubSocket socket, std::shared_ptr<SharedState> shared, const Config& config,
                                        SessionOutbox& outbox, std::uint64_t noted_generation,
                                        const ServiceTimings& timings, asio::any_io_executor job_executor) {
    SharedState& s = *shared;
    auto ex = co_await asio::this_coro::executor;

    if (!co_await socket.send_text(hello_message(config.slug))) {
        socket.drop();
        co_return SessionEnd{DisconnectReason::SendFailed, Clock::duration::zero()};
    }
    // The printer list is copied only after hello went out; a failed send is
    // left for the next read or send to notice.
    (void)co_await socket.send_text(printer_list_message(printers_snapshot(s)));

    Clock::time_point last_message_at = Clock::now();
    WelcomedAt welcomed_at;
    HandlerContext handlers{shared, config, outbox.sender, welcomed_at, job_executor};

    SessionLoop loop(ex, socket, outbox, timings);
    loop.start(last_message_at);

    DisconnectReason reason = DisconnectReason::StreamClosed;
    // Whatever happens inside (a fault such as running out of memory
    // included), the sources are stopped before the frame goes away.
    try {
        for (bool running = true; running;) {
            const Source source = co_await loop.next();
            switch (source) {
                case ReadSource: {
                    auto& frame = loop.frame();
                    if (!frame) {
                        reason = DisconnectReason::ReadError;
                        running = false;
                        break;
                    }
                    if (frame.value().kind == FrameKind::End) {
                        reason = DisconnectReason::StreamClosed;
                        running = false;
                        break;
                    }
                    // Every frame counts against silence; pings were already
                    // answered with the same payload by the WebSocket layer.
                    last_message_at = Clock::now();
                    if (frame.value().kind == FrameKind::Text) {
                        const std::string text = std::move(frame.value().data);
                        try {
                            handle_text(text, handlers);
                        } catch (const std::exception&) {
                            // A handler that runs out of memory drops its
                            // frame; the connection goes on.
                        }
                    }
                    loop.rearm(ReadSource);
                    break;
                }
                case OutboxSource: {
                    std::string text = std::move(loop.outbox_text());
                    if (!co_await socket.send_text(std::move(text))) {
                        reason = DisconnectReason::SendFailed;
                        running = false;
                        break;
                    }
                    loop.rearm(OutboxSource);
                    break;
                }
                case PingSource: {
                    if (!co_await socket.send_text(ping_message(unix_seconds()))) {
                        reason = DisconnectReason::SendFailed;
                        running = false;
                        break;
                    }
                    loop.rearm(PingSource);
                    break;
                }
                case WatchdogSource: {
                    if (!s.enabled.load()) {
                        reason = DisconnectReason::Disabled;
                        running = false;
                    } else if (s.config_generation.load() != noted_generation) {
                        reason = DisconnectReason::ConfigChanged;
                        running = false;
                    } else if (Clock::now() - last_message_at > timings.silence_limit) {
                        push_log_str(s, "tidak ada pesan dari hub > 60 detik — reconnect.");
                        reason = DisconnectReason::Silence;
                        running = false;
                    } else {
                        loop.rearm(WatchdogSource);
                    }
                    break;
                }
            }
        }
    } catch (const std::exception&) {
        reason = DisconnectReason::ReadError;
    }

    co_await loop.stop();
    const auto since = welcomed_at ? Clock::now() - *welcomed_at : Clock::duration::zero();
    co_return SessionEnd{reason, since};
}

}  // namespace qiv
