#pragma once
// The threads the wizard's workers run on, each joined by its owner: a
// finished one when the next job starts, the rest when the owner ends.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace app {

class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    // Waits for every job still running. A job that throws is only cut
    // short: nothing escapes its thread.
    ~WorkerThreads();

    // Runs `job` on a thread of its own, at once; throws what starting a
    // thread throws.
    void run(std::function<void()> job);

    // Threads started and not joined yet, finished or not.
    std::size_t held() const;

private:
    struct Worker {
        std::thread thread;
        bool finished = false; // under the owner's mutex
    };
    void join_finished_locked(std::list<Worker>& into);

    mutable std::mutex mutex_;
    std::list<Worker> workers_;
};

} // namespace app
