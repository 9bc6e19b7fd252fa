// The daemon's worker threads: made as complete requests come, ending when
// idle, each joined by whoever waits for it.
#include "daemon/workers.hpp"

#include "daemon/limits.hpp"

#include <base/utf8.hpp>

#include <chrono>
#include <exception>
#include <malloc.h>

namespace daemon_server {

using namespace std::chrono_literals;

Workers::~Workers() {
    std::map<std::thread::id, std::thread> all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            all.merge(running_);
            if (all.empty()) return;
        }
        for (auto& [id, t] : all) t.join();
        all.clear();
    }
}

void Workers::spawn_locked() {
    if (threads_ >= MAX_WORKERS) return;
    // The system may refuse another thread (its limit on tasks, or memory
    // for a stack). The request then waits, as it would for a busy
    // worker, and the loop tries again shortly.
    try {
        std::thread t([this] { work(); });
        running_.emplace(t.get_id(), std::move(t));
        ++threads_;
        told_ = false;
    } catch (const std::exception& e) {
        if (!told_) log_line(std::string("daemon: worker thread: ") + e.what());
        told_ = true;
    }
}

void Workers::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) return;
            ++idle_;
            const bool more = wake_.wait_for(lock, 1s, [&] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (stopping_ && jobs_.empty()) return;
            if (!more) {
                --threads_;
                lock.unlock();
                Returned bye;
                bye.ended_worker = std::this_thread::get_id();
                mail_.send(std::move(bye));
                return;
            }
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        serve(std::move(job));
        lock.lock();
    }
}

void Workers::serve(Job job) {
    Returned back;
    back.long_place = job.long_place;
    if (job.line.status == ipc::LineReader::Status::Line && !base::utf8::is_valid(job.line.line))
        job.line = {ipc::LineReader::Status::Failed, {}, std::string(ipc::INVALID_UTF8)};
    try {
        auto gone = std::make_shared<Gone>(mail_);
        auto peer = std::make_unique<Peer>(std::move(job.fd));
        // Served, it goes back to the loop, from whichever thread ends it.
        peer->set_handoff([mail = mail_, gone](std::unique_ptr<Peer> done) {
            Returned r;
            r.peer = std::move(done);
            mail.send(std::move(r));
        });
        peer->set_wake([mail = mail_](const Stream* stream) {
            Returned r;
            r.wake = stream;
            mail.send(std::move(r));
        });
        gone.reset();
        answer_(std::move(peer), std::move(job.line));
    } catch (const std::exception& e) {
        log_line(std::string("daemon: ") + e.what());
    }
    // What the request freed goes back to the system now, also where it
    // lies between blocks still in use.
    ::malloc_trim(0);
    mail_.send(std::move(back));
}

} // namespace daemon_server
