#pragma once
// A turn that coroutines take one at a time, first come first served, and wait
// for without holding a thread. A service of the io_context: one per runtime
// for each derived type (give it its own `id`).
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qiv {

class AsyncTurn : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;

    explicit AsyncTurn(boost::asio::execution_context& ctx) : service(ctx) {}

    // The turn while it lives; moving it hands it on, destroying it passes the
    // turn to the next waiter.
    class Held {
    public:
        explicit Held(AsyncTurn* turn) : turn_(turn) {}
        Held(Held&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (turn_) turn_->pass_on();
        }

    private:
        AsyncTurn* turn_;
    };

    // Resumes the caller on its own executor once every earlier taker has let go.
    boost::asio::awaitable<Held> take() {
        auto initiation = [this](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [shared] {
                auto ex = boost::asio::get_associated_executor(*shared);
                boost::asio::post(ex, std::move(*shared));
            };
            std::unique_lock lock(mu_);
            if (busy_) {
                waiters_.emplace_back(std::move(resume));
                return;
            }
            busy_ = true;
            lock.unlock();
            resume();
        };
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(std::move(initiation),
                                                                                          boost::asio::use_awaitable);
        co_return Held(this);
    }

    std::size_t waiting() const {
        std::lock_guard lock(mu_);
        return waiters_.size();
    }

private:
    void pass_on() {
        std::function<void()> next;
        {
            std::lock_guard lock(mu_);
            if (closed_ || waiters_.empty()) {
                busy_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();
    }

    // The runtime is going: waiting tasks are dropped, and a turn let go from
    // now on wakes nobody.
    void shutdown() override {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(mu_);
        closed_ = true;
        dropped.swap(waiters_);
    }

    mutable std::mutex mu_;
    std::deque<std::function<void()>> waiters_;
    bool busy_ = false;
    bool closed_ = false;
};

}  // namespace qiv
