// One run of a kind at a time; the waiting ones hold only their connection.
#include "daemon/serial_work.hpp"

#include "daemon/limits.hpp"
#include "daemon/server.hpp"
#include "daemon/server_parts.hpp"

#include <algorithm>
#include <exception>

namespace daemon_server {

namespace {

ipc::Event outcome_event(const std::expected<void, ipc::Failure>& outcome) {
    if (outcome) return ipc::Event::Done{};
    return failed_event(outcome.error().text(), false, {outcome.error().reason});
}

} // namespace

void SerialWork::submit(std::unique_ptr<Peer> peer, const std::string& key, Work work) {
    std::unique_lock lock(mutex_);
    auto same = std::find_if(queued_.begin(), queued_.end(), [&](const Run& r) { return r.key == key; });
    std::string busy;
    if (waiting_ >= QUEUED_PEERS) busy = std::to_string(waiting_) + " requests of its kind wait";
    else if (same == queued_.end() && queued_.size() >= QUEUED_RUNS)
        busy = std::to_string(queued_.size()) + " different requests of its kind wait";
    if (!busy.empty()) {
        lock.unlock();
        refuse_busy(*peer, kind_, busy, kind_);
        Peer::end(std::move(peer));
        return;
    }
    ++waiting_;
    if (same != queued_.end()) {
        same->peers.push_back(std::move(peer));
        return;
    }
    Run run;
    run.key = key;
    run.work = std::move(work);
    run.peers.push_back(std::move(peer));
    queued_.push_back(std::move(run));
    if (running_) return;
    running_ = true;
    while (!queued_.empty()) {
        Run next = std::move(queued_.front());
        queued_.pop_front();
        waiting_ -= next.peers.size();
        lock.unlock();
        std::expected<void, ipc::Failure> outcome;
        try {
            outcome = next.work();
        } catch (const std::exception& e) {
            outcome = std::unexpected(ipc::Failure(ipc::RefusalKind::Unexpected, {e.what()}).in(kind_));
        }
        const ipc::Event event = outcome_event(outcome);
        for (auto& p : next.peers) {
            send_event(*p, event);
            Peer::end(std::move(p));
        }
        next = {};
        lock.lock();
    }
    running_ = false;
}

} // namespace daemon_server
