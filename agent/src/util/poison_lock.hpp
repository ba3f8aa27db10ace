#pragma once
// Locks that remember a holder which failed while holding them. A holder fails
// when an exception unwinds through its guard; the lock is then marked for the
// rest of the process and every later guard reports it, so each caller can pick
// its own fallback instead of trusting half-updated data.
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qiv {

struct NoData {};

template <class T = NoData>
class PoisonMutex {
public:
    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    class Guard {
    public:
        explicit Guard(PoisonMutex& m) : m_(&m), lock_(m.mutex_), uncaught_(std::uncaught_exceptions()) {}
        Guard(Guard&& o) noexcept = default;
        ~Guard() {
            if (m_ && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_)
                m_->poisoned_.store(true, std::memory_order_relaxed);
        }
        // True when an earlier holder failed while holding the lock.
        bool poisoned() const { return m_->poisoned_.load(std::memory_order_relaxed); }
        T& operator*() { return m_->value_; }
        T* operator->() { return &m_->value_; }
        void unlock() { lock_.unlock(); }

    private:
        PoisonMutex* m_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    Guard lock() { return Guard(*this); }
    bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }
    // Marks the lock as if a holder had failed; for code that catches a fault itself.
    void poison() { poisoned_.store(true, std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

// Reader-writer lock: only a writer that fails marks it.
template <class T>
class PoisonRwLock {
public:
    PoisonRwLock() = default;
    explicit PoisonRwLock(T value) : value_(std::move(value)) {}
    PoisonRwLock(const PoisonRwLock&) = delete;
    PoisonRwLock& operator=(const PoisonRwLock&) = delete;

    class ReadGuard {
    public:
        explicit ReadGuard(PoisonRwLock& m) : m_(&m), lock_(m.mutex_) {}
        bool poisoned() const { return m_->poisoned_.load(std::memory_order_relaxed); }
        const T& operator*() const { return m_->value_; }
        const T* operator->() const { return &m_->value_; }

    private:
        PoisonRwLock* m_;
        std::shared_lock<std::shared_mutex> lock_;
    };

    class WriteGuard {
    public:
        explicit WriteGuard(PoisonRwLock& m) : m_(&m), lock_(m.mutex_), uncaught_(std::uncaught_exceptions()) {}
        WriteGuard(WriteGuard&&) noexcept = default;
        ~WriteGuard() {
            if (m_ && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_)
                m_->poisoned_.store(true, std::memory_order_relaxed);
        }
        bool poisoned() const { return m_->poisoned_.load(std::memory_order_relaxed); }
        T& operator*() { return m_->value_; }
        T* operator->() { return &m_->value_; }

    private:
        PoisonRwLock* m_;
        std::unique_lock<std::shared_mutex> lock_;
        int uncaught_;
    };

    ReadGuard read() { return ReadGuard(*this); }
    WriteGuard write() { return WriteGuard(*this); }
    bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

private:
    std::shared_mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace qiv
