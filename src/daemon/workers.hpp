#pragma once
// The daemon's worker threads, which serve complete request lines, and what
// they and the streams' wakes give back to the connection loop through its
// channel. Within the daemon only.

#include "daemon/connections.hpp"
#include "daemon/limits.hpp"

#include <base/event_loop.hpp>
#include <base/fd.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace daemon_server {

// What a worker gives back to the loop when its request ends, or the worker
// itself once it ends for want of requests, to be joined; and the wakes of
// the streams the loop holds.
struct Returned {
    std::unique_ptr<Peer> peer; // served: its answer goes out, then it closes
    bool long_place = false;    // a place for a long line is free again
    bool peer_gone = false;     // a request's connection is out of the workers' hands
    const Stream* wake = nullptr;
    std::optional<std::thread::id> ended_worker;
};
using Mail = base::event_loop::Sender<Returned>;

// Told to the loop once a request's connection is no worker's any more:
// handed back, or closed unanswered.
struct Gone {
    Mail mail;
    explicit Gone(Mail m) : mail(std::move(m)) {}
    Gone(const Gone&) = delete;
    Gone& operator=(const Gone&) = delete;
    ~Gone() {
        Returned r;
        r.peer_gone = true;
        mail.send(std::move(r));
    }
};

struct Job {
    base::Fd fd;
    ipc::LineReader::Result line;
    bool long_place = false;
};

// Up to MAX_WORKERS threads, made as complete requests come and ending
// when none has come for a while; requests beyond them wait in order. A
// worker that ends tells the loop, which joins it.
class Workers {
public:
    Workers(Mail mail, AnswerLine answer) : mail_(std::move(mail)), answer_(std::move(answer)) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Lets each worker finish the request it serves, and joins them all.
    ~Workers();

    void submit(Job job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_) spawn_locked();
        wake_.notify_one();
    }

    // Requests wait that no worker will take: the system refused a thread.
    bool starved() {
        std::lock_guard lock(mutex_);
        return jobs_.size() > idle_ && threads_ < MAX_WORKERS;
    }
    void retry() {
        std::lock_guard lock(mutex_);
        if (jobs_.size() > idle_) spawn_locked();
    }

    // On the loop, once the worker said it ends: it has nothing left to do
    // but return.
    void join(std::thread::id id) {
        std::thread ended;
        {
            std::lock_guard lock(mutex_);
            auto it = running_.find(id);
            if (it == running_.end()) return;
            ended = std::move(it->second);
            running_.erase(it);
        }
        ended.join();
    }

private:
    void spawn_locked();
    void work();
    void serve(Job job);

    Mail mail_;
    const AnswerLine answer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::map<std::thread::id, std::thread> running_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool told_ = false;
    bool stopping_ = false;
};

} // namespace daemon_server
