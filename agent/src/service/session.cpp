#include "service/session.hpp"

#include "service/announcements.hpp"
#include "records/messages.hpp"
#include "service/shared_state.hpp"

#include <boost/asio/bind_executor.hpp>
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

    // Stops every source and waits until no operation is in flight. Texts
    // not yet sent stay in the outbox for the next connection.
    asio::awaitable<void> stop() {
        socket_.drop();
        ping_timer_.cancel();
        watchdog_timer_.cancel();
        outbox_.receiver.cancel_wait();
        while (in_flight_ > 0) co_await wait_for_completion();
    }

    // Only reached without stop() when the runtime drops the task: nothing
    // may complete into this object any more.
    ~SessionLoop() { outbox_.receiver.forget_wait(); }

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
        ++in_flight_;
        // An error means the wait was cancelled (or the queue closed): the
        // source then stays quiet for the rest of the connection.
        outbox_.receiver.async_wait(
            asio::bind_executor(ex_, [this](boost::system::error_code ec) { completed(OutboxSource, !ec); }));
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
    Clock::time_point ping_due_{};
    Clock::time_point watchdog_due_{};
    std::array<bool, 4> ready_{};
    int in_flight_ = 0;
    Result<HubFrame> frame_{HubFrame{}};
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
    // After a failed send nothing more is sent, but the loop reads on until
    // the stream ends (which a failed send means is at hand): frames the hub
    // sent before, a job announcement among them, are still handled.
    bool sending = true;
    auto send_failed = [&] {
        reason = DisconnectReason::SendFailed;
        sending = false;
    };
    // Whatever happens inside (a fault such as running out of memory
    // included), the sources are stopped before the frame goes away.
    try {
        for (bool running = true; running;) {
            const Source source = co_await loop.next();
            switch (source) {
                case ReadSource: {
                    auto& frame = loop.frame();
                    if (!frame || frame.value().kind == FrameKind::End) {
                        if (sending) reason = frame ? DisconnectReason::StreamClosed : DisconnectReason::ReadError;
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
                    if (!sending) break;
                    // The text leaves the outbox only once it has been written
                    // out: a failed send keeps it first for the next connection.
                    if (auto text = outbox.receiver.front()) {
                        if (!co_await socket.send_text(std::move(*text))) {
                            send_failed();
                            break;
                        }
                        outbox.receiver.pop();
                    }
                    loop.rearm(OutboxSource);
                    break;
                }
                case PingSource: {
                    if (!sending) break;
                    if (!co_await socket.send_text(ping_message(unix_seconds()))) {
                        send_failed();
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
