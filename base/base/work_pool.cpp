#include <base/work_pool.hpp>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace base {

namespace {

// The pool whose work this thread runs, if any.
thread_local const WorkPool* running_in = nullptr;

} // namespace

WorkPool::~WorkPool() {
    if (running_in == this) {
        // Joining the others would be fine, but this thread would be left
        // to return into a pool that is gone: whatever owns a pool must
        // outlive the work it runs.
        std::fputs("base::WorkPool: let go on one of its own threads, by the work it ran\n", stderr);
        std::abort();
    }
    std::list<Thread> all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        all.swap(threads_);
    }
    for (auto& t : all) t.thread.join();
}

void WorkPool::take_ended_locked(std::list<Thread>& into) {
    for (auto it = threads_.begin(); it != threads_.end();) {
        auto next = std::next(it);
        if (it->ended) into.splice(into.end(), threads_, it);
        it = next;
    }
}

std::expected<void, std::string> WorkPool::start_threads_locked(std::list<Thread>& ended) {
    take_ended_locked(ended);
    while (queue_.size() > free_ && running_ < limits_.threads) {
        auto self = threads_.emplace(threads_.end());
        auto started = WorkThread::start([this, self] { work(self); });
        if (!started) {
            threads_.erase(self);
            return std::unexpected(started.error());
        }
        // The thread waits for the lock held here before it looks at itself.
        self->thread = std::move(*started);
        ++running_;
        ++free_;
    }
    return {};
}

std::expected<void, std::string> WorkPool::submit(std::function<void()> work) {
    std::list<Thread> ended;
    std::expected<void, std::string> started;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        wake_.notify_one();
        started = start_threads_locked(ended);
    }
    // Joined unlocked: an ended thread may still be on its way out of the
    // lock.
    for (auto& t : ended) t.thread.join();
    return started;
}

std::expected<void, std::string> WorkPool::run_now(std::function<void()> work) {
    std::list<Thread> ended;
    std::expected<void, std::string> started;
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= free_ && running_ >= limits_.threads) {
            started = std::unexpected("all " + std::to_string(limits_.threads) + " threads are at work");
        } else {
            queue_.push_back(std::move(work));
            wake_.notify_one();
            started = start_threads_locked(ended);
            if (!started) queue_.pop_back();
        }
    }
    for (auto& t : ended) t.thread.join();
    return started;
}

bool WorkPool::starved() const {
    std::lock_guard lock(mutex_);
    return queue_.size() > free_ && running_ < limits_.threads;
}

std::expected<void, std::string> WorkPool::retry() {
    std::list<Thread> ended;
    std::expected<void, std::string> started;
    {
        std::lock_guard lock(mutex_);
        started = start_threads_locked(ended);
    }
    for (auto& t : ended) t.thread.join();
    return started;
}

std::size_t WorkPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkPool::work(std::list<Thread>::iterator self) {
    running_in = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            // Nothing to do: it waits its idle time for more, or ends.
            if (stopping_ || limits_.idle <= decltype(limits_.idle)::zero()) break;
            wake_.wait_for(lock, limits_.idle, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) break;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        --free_;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job answers by its own means; nothing may escape the thread.
        }
        // What the job held goes here, before the pool is looked at again.
        job = nullptr;
        lock.lock();
        ++free_;
    }
    --free_;
    --running_;
    self->ended = true;
    running_in = nullptr;
}

} // namespace base
