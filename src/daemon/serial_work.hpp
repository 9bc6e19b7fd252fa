#pragma once
// Requests of one kind that rewrite the same files of the running system,
// one run at a time. Within the daemon only.

#include "daemon/connections.hpp"

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace daemon_server {

// Run side by side, such requests interleave their writes (a file read by
// one while another rewrites it, one's link removed as the other makes it),
// and each held a worker for its whole run, so that a crowd of them kept
// every other request waiting. Here one runs at a time, on the worker that
// found none running, while the others wait without a thread; a request
// identical to one still waiting joins it and hears the same answer.
class SerialWork {
public:
    // A failure with a kind reaches the wizard with it.
    using Work = std::function<std::expected<void, ipc::Failure>()>;

    explicit SerialWork(std::string kind) : kind_(std::move(kind)) {}

    // Queues the request, or refuses it as busy; when no run is under way,
    // runs the queue on this thread until it is empty.
    void submit(std::unique_ptr<Peer> peer, const std::string& key, Work work);

private:
    struct Run {
        std::string key;
        Work work;
        std::vector<std::unique_ptr<Peer>> peers;
    };
    const std::string kind_;
    std::mutex mutex_;
    std::deque<Run> queued_;
    std::size_t waiting_ = 0; // peers in `queued_`
    bool running_ = false;
};

} // namespace daemon_server
