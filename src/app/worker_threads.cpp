#include "app/worker_threads.hpp"

#include <utility>

namespace app {

WorkerThreads::~WorkerThreads() {
    std::list<Worker> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(workers_);
    }
    for (auto& w : all) {
        if (w.thread.get_id() != std::this_thread::get_id()) {
            w.thread.join();
            continue;
        }
        // The owner is ended by the last job's own captures (a job holds
        // the effects that own this): this thread has nothing left to run
        // but its return, and no thread can join itself.
        w.thread.detach();
    }
}

void WorkerThreads::join_finished_locked(std::list<Worker>& into) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->finished) into.splice(into.end(), workers_, it);
        it = next;
    }
}

void WorkerThreads::run(std::function<void()> job) {
    std::list<Worker> done;
    std::list<Worker>::iterator mine;
    {
        std::lock_guard lock(mutex_);
        join_finished_locked(done);
        mine = workers_.emplace(workers_.end());
    }
    // Joined outside the lock: a finished thread may still be taking it on
    // its way out.
    for (auto& w : done) w.thread.join();
    try {
        // The thread is only looked up through `mine` once it is stored
        // below, under the same lock the thread's end takes.
        std::lock_guard lock(mutex_);
        mine->thread = std::thread([this, mine, job = std::move(job)]() mutable {
            try {
                job();
            } catch (...) {
                // A worker answers with a message; nothing may escape the thread.
            }
            {
                std::lock_guard end(mutex_);
                mine->finished = true;
            }
            // Last: what the job holds may be what owns this object, which
            // is not touched from here on.
            job = nullptr;
        });
    } catch (...) {
        std::lock_guard lock(mutex_);
        workers_.erase(mine);
        throw;
    }
}

std::size_t WorkerThreads::held() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

} // namespace app
