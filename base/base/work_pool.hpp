#pragma once
// Threads that take work as it comes: the daemon's requests, the wizard's
// workers. Each thread is a `WorkThread` the pool owns and joins; a thread
// with nothing to do waits for new work up to the pool's idle time, then
// ends. The pool lives on its owner's thread and goes there: the work it runs
// never owns it (a pool let go on one of its own threads could only leave
// that thread unjoined, so that is refused outright).

#include <base/work_thread.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <string>

namespace base {

class WorkPool {
public:
    struct Limits {
        // Threads at work at once; more work waits in order.
        std::size_t threads = SIZE_MAX;
        // How long a thread with nothing to do waits for new work before it
        // ends; zero ends it as soon as its work is done.
        std::chrono::steady_clock::duration idle{};
    };

    explicit WorkPool(Limits limits) : limits_(limits) {}
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    // Runs what waits, then joins every thread. Called on one of the pool's
    // own threads (work that held the pool's last owner), it ends the
    // process with a line on standard error instead: no thread joins itself.
    ~WorkPool();

    // Queues `work`, starting a thread for it when none is free and the
    // limit allows. The system's reason when it would not make the thread
    // the work needs: the work then waits for a thread that is done with
    // its own, or for `retry`.
    [[nodiscard]] std::expected<void, std::string> submit(std::function<void()> work);
    // Runs `work` at once, on a free thread or a new one; the system's
    // reason, or that every thread the limit allows is at work, when
    // neither can be had: the work is then not kept.
    [[nodiscard]] std::expected<void, std::string> run_now(std::function<void()> work);

    // Work waits that no thread will take: the system refused a thread.
    bool starved() const;
    // Tries again to make the threads the waiting work needs.
    [[nodiscard]] std::expected<void, std::string> retry();

    // Threads made and not joined yet, at work or not.
    std::size_t threads() const;

private:
    struct Thread {
        WorkThread thread;
        bool ended = false; // under mutex_: it runs nothing more
    };

    // Under mutex_: threads for the waiting work, within the limit.
    std::expected<void, std::string> start_threads_locked(std::list<Thread>& ended);
    void work(std::list<Thread>::iterator self);
    // Takes the threads that ended out of the list, to be joined unlocked.
    void take_ended_locked(std::list<Thread>& into);

    const Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::list<Thread> threads_;
    std::size_t running_ = 0; // threads not ended
    std::size_t free_ = 0;    // of them, waiting for work
    bool stopping_ = false;
};

} // namespace base
