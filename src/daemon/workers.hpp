#pragma once
// The daemon's workers, which serve complete request lines, and what they and
// the streams' wakes give back to the connection loop through its channel.
// Within the daemon only.

#include "daemon/connections.hpp"
#include "daemon/limits.hpp"

#include <base/event_loop.hpp>
#include <base/fd.hpp>

#include <base/work_pool.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace daemon_server {

// What a worker gives back to the loop when its request ends, and the wakes
// of the streams the loop holds.
struct Returned {
    std::unique_ptr<Peer> peer; // served: its answer goes out, then it closes
    bool long_place = false;    // a place for a long line is free again
    const Stream* wake = nullptr;
};
using Mail = base::event_loop::Sender<Returned>;

struct Job {
    base::Fd fd;
    ipc::LineReader::Result line;
    bool long_place = false;
};

// The daemon's requests on base's pool: up to MAX_WORKERS threads, made as
// complete requests come and ending after a second without one; requests
// beyond them wait in order.
class Workers {
public:
    Workers(Mail mail, AnswerLine answer) : mail_(std::move(mail)), answer_(std::move(answer)) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Queues the request. The system's reason when it would not make the
    // thread the request needs: it then waits, for a worker that is done or
    // for `retry`.
    [[nodiscard]] std::expected<void, std::string> submit(Job job);
    bool starved() const { return pool_.starved(); }
    [[nodiscard]] std::expected<void, std::string> retry() { return pool_.retry(); }

private:
    void serve(Job job);

    Mail mail_;
    const AnswerLine answer_;
    // Last: let go first, waiting for the requests it serves.
    base::WorkPool pool_{{.threads = MAX_WORKERS, .idle = std::chrono::seconds(1)}};
};

} // namespace daemon_server
