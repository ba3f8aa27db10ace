/*
 * Runs coroutines on io_context worker threads and blocking jobs on pools that grow on demand.
 * submit queues a job under mu_ and wakes or starts a thread; worker takes jobs in order and,
 * after an idle period, leaves its id in finished_ for a later submit to join. Both pools are
 * registered before the first worker starts. At shutdown the workers end first, then the lookup
 * pool, then the blocking pool.
 */
#include "util/runtime.hpp"

#include <algorithm>
#include <system_error>

#include <boost/asio/detached.hpp>

namespace qiv {

BlockingPool::BlockingPool(boost::asio::execution_context& ctx, std::size_t max_threads,
                           std::chrono::milliseconds keep_alive)
    : boost::asio::execution_context::service(ctx), max_threads_(std::max<std::size_t>(max_threads, 1)),
      keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { stop(); }

// The caller must hold mu_. Handles are only moved out here, because join() could block while
// other threads wait for the lock.
void BlockingPool::reap_finished_locked(std::vector<std::thread>& out) {
    for (auto id : finished_) {
        auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
        if (it != threads_.end()) {
            out.push_back(std::move(*it));
            threads_.erase(it);
        }
    }
    finished_.clear();
}

void BlockingPool::submit(std::function<void()> job) {
    std::vector<std::thread> done;
    {
        std::unique_lock lock(mu_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
        reap_finished_locked(done);
        // Queued jobs are weighed against idle threads because a notified thread still counts as
        // idle until it wakes. With one idle thread and two quick submits, the first sees 1 >= 1
        // and notifies; the second sees 1 < 2 and starts a thread if the limit allows.
        if (idle_ >= jobs_.size() || threads_.size() >= max_threads_) {
            cv_.notify_one();
        } else {
            try {
                threads_.emplace_back([this] { worker(); });
            } catch (const std::system_error&) {
                // Without a new thread the job waits for a running one; with no
                // thread at all it could never run.
                if (threads_.empty()) {
                    jobs_.pop_back();
                    throw;
                }
                cv_.notify_one();
            }
        }
    }
    // Threads that ended on their own are joined outside the lock.
    for (auto& t : done) t.join();
}

void BlockingPool::worker() {
    std::unique_lock lock(mu_);
    for (;;) {
        if (jobs_.empty() && !stopping_) {
            ++idle_;
            // The predicate is checked once more at the timeout, so a job that arrives at that
            // moment is still taken.
            const bool woke = cv_.wait_for(lock, keep_alive_, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (!woke) {
                // Idle for keep_alive: end, and let the next submit join us.
                finished_.push_back(std::this_thread::get_id());
                return;
            }
        }
        // Checked before front(), since stop() has emptied the queue by then.
        if (stopping_) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // release what the job holds before waiting again
        lock.lock();
    }
}

// Must not run on one of the pool's own threads, since it joins them. A later call finds nothing
// left to join.
void BlockingPool::stop() {
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        pending.swap(jobs_);
        threads.swap(threads_);
        finished_.clear();
    }
    cv_.notify_all();
    // Jobs that never started are dropped here, on the stopping thread.
    pending.clear();
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mu_);
    return threads_.size() - finished_.size();
}

Runtime::Runtime(const RuntimeOptions& options) : keep_running_(boost::asio::make_work_guard(io_)) {
    // Registered here with the given limits; an earlier use_service call would create the pool
    // with its defaults.
    boost::asio::make_service<BlockingPool>(io_, options.max_blocking_threads, options.blocking_keep_alive);
    boost::asio::make_service<LookupPool>(io_);
}

Result<std::unique_ptr<Runtime>> Runtime::create(RuntimeOptions options) {
    std::unique_ptr<Runtime> rt(new Runtime(options));
    unsigned n = options.worker_threads;
    if (n == 0) n = std::max(2u, std::thread::hardware_concurrency());
    try {
        rt->workers_.reserve(n);
        for (unsigned i = 0; i < n; ++i) rt->workers_.emplace_back([io = &rt->io_] { io->run(); });
    } catch (const std::system_error& e) {
        // Returning destroys rt, whose shutdown() stops and joins the workers already started.
        return Err{e.code().message()};
    }
    return rt;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    keep_running_.reset();
    // Workers return from run() without draining the queue, and results that pool jobs post from
    // here on are not run.
    io_.stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    // Lookups first: a download may be waiting on one.
    lookup_pool().stop();
    blocking_pool().stop();
}

void Runtime::spawn(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(make_strand(), std::move(task), [](std::exception_ptr) {});
}

void Runtime::block_on(boost::asio::awaitable<void> task) {
    std::promise<void> done;
    auto fut = done.get_future();
    boost::asio::co_spawn(make_strand(), std::move(task), [&done](std::exception_ptr e) {
        if (e) done.set_exception(e);
        else done.set_value();
    });
    // Blocks until the handler settles the promise, and rethrows here what the task threw.
    fut.get();
}

}  // namespace qiv
