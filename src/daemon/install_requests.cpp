// The install requests: running one and reporting it to its caller,
// following it, cancelling it, and keeping how the last one ended.
#include "daemon/callers.hpp"
#include "daemon/server.hpp"
#include "daemon/server_parts.hpp"
#include "install/disk_identity.hpp"

#include <base/quote.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace daemon_server {

using namespace std::chrono_literals;

// An install's progress sent to one connection, from the loop, until its
// end. The install's own caller's stream goes on until the install ends even
// when the caller left (the install does not stop for it, the log tells how
// it ended, and the install stays the daemon's until then); a follower that
// left is done with. The install's status wakes every stream for each change
// the engine makes; each also has a turn for the repeat of the last
// progress.
class InstallStream final : public Stream {
public:
    // The follower of an install, holding its place among the followers.
    InstallStream(Daemon& daemon, const Peer& peer, install::InstallHandle status, ipc::InstallPhase phase,
                  float fraction, bool privileged)
        : daemon_(daemon), status_(std::move(status)), last_phase_(phase), last_fraction_(fraction), uid_(peer.uid()),
          privileged_(privileged) {
        watch(peer);
    }
    // The install's own caller's, which makes it known to followers and keeps
    // the daemon busy until it ends.
    // Its engine's thread, if it has one, is joined once the install ended.
    InstallStream(Daemon& daemon, const Peer& peer, Daemon::Current current, base::WorkThread engine, DiskWork work)
        : daemon_(daemon), status_(current.handle), last_phase_(ipc::InstallPhase::Partition), last_fraction_(-1.0f),
          owner_(true), current_(std::move(current)), engine_(std::move(engine)), work_(std::move(work)) {
        {
            std::lock_guard lock(daemon_.current_mutex_);
            daemon_.current_ = current_;
        }
        watch(peer);
        status_->set_listener([&daemon = daemon_] { daemon.wake_streams(); });
    }
    InstallStream(const InstallStream&) = delete;
    InstallStream& operator=(const InstallStream&) = delete;
    ~InstallStream() override {
        if (engine_.joinable()) engine_.join();
        if (owner_) status_->set_listener(nullptr);
        {
            std::lock_guard lock(daemon_.current_mutex_);
            daemon_.wakers_.erase(this);
            if (owner_) daemon_.current_.reset();
        }
        if (!owner_) daemon_.leave_follower_place(uid_, privileged_);
        // The owner's disk work is let go last: a second install is admitted
        // only once followers no longer find this one running.
    }

    bool turn(Peer& peer) override {
        const install::InstallSnapshot s = status_->snapshot();
        const auto now = std::chrono::steady_clock::now();
        // What the wizard has not read yet goes out as it reads.
        if (writable_) writable_ = peer.flush();
        if (writable_ &&
            (s.phase != last_phase_ || s.fraction != last_fraction_ || now - last_sent_ >= PROGRESS_REPEAT)) {
            writable_ = send_event(peer, ipc::Event::Progress{s.phase, s.fraction});
            last_sent_ = now;
        }
        if (!writable_ && !owner_) return false;
        if (s.error) {
            if (owner_) log_line("daemon: install failed: " + *s.error);
            const bool heard = writable_ && send_event(peer, for_caller(failed_event(*s.error, true, s.reasons),
                                                                        owner_ || privileged_));
            end(s, heard);
            return false;
        }
        last_phase_ = s.phase;
        last_fraction_ = s.fraction;
        if (s.done) {
            if (owner_) log_line("daemon: install finished");
            end(s, writable_ && send_event(peer, ipc::Event::Done{}));
            return false;
        }
        return true;
    }

    std::chrono::steady_clock::time_point next_turn() const override {
        // A caller gone hears nothing more: only the install's changes and
        // its end wake its stream.
        if (!writable_) return std::chrono::steady_clock::time_point::max();
        return last_sent_ + PROGRESS_REPEAT;
    }

private:
    void watch(const Peer& peer) {
        std::lock_guard lock(daemon_.current_mutex_);
        daemon_.wakers_.emplace(this, peer.waker(this));
    }
    // A caller that may change things and heard the end needs no news of
    // it later; any other end is kept, before followers stop finding the
    // install running, so that none hears that nothing ran.
    void end(const install::InstallSnapshot& s, bool heard) {
        if (heard && (owner_ || privileged_)) daemon_.end_heard();
        if (!owner_) return;
        daemon_.keep_end_unheard(
            {ipc::Event::Running{current_.disk, current_.mode, s.phase, s.fraction, current_.locale},
             s.error ? failed_event(*s.error, true, s.reasons) : ipc::Event{ipc::Event::Done{}},
             std::chrono::system_clock::now()});
    }

    Daemon& daemon_;
    const install::InstallHandle status_;
    ipc::InstallPhase last_phase_;
    float last_fraction_;
    std::chrono::steady_clock::time_point last_sent_ = std::chrono::steady_clock::now();
    bool writable_ = true;
    const bool owner_ = false;
    // A follower's place.
    std::optional<uid_t> uid_;
    bool privileged_ = false;
    // The owner's install and its right to the disks.
    Daemon::Current current_{};
    base::WorkThread engine_;
    std::optional<DiskWork> work_;
};

void Daemon::end_heard() {
    std::lock_guard lock(end_mutex_);
    if (!end_heard_) forget_install_end();
    end_heard_ = true;
}

void Daemon::keep_end_unheard(EndedInstall ended) {
    std::lock_guard lock(end_mutex_);
    if (end_heard_) return;
    if (!says_nothing_of_the_disk(ended.end)) ended.disk = install::read_disk_identity(ended.where.disk.string());
    keep_install_end(ended);
}

void Daemon::forget_end() {
    std::lock_guard lock(end_mutex_);
    end_heard_ = false;
    forget_install_end();
}

// Wakes each stream of the install for a change, on the engine's thread:
// each wake only asks its loop for a turn.
void Daemon::wake_streams() {
    std::lock_guard lock(current_mutex_);
    for (const auto& [stream, wake] : wakers_) wake();
}

// Whether the caller may follow now, taking its place if so. Each uid has a
// few places, and those who may change nothing share a few more: however
// many they hold, root and the seat's user still find theirs, and a cancel
// still finds a worker.
bool Daemon::take_follower_place(Peer& peer, bool privileged) {
    const uid_t uid = peer.uid().value_or(static_cast<uid_t>(-1));
    std::lock_guard lock(current_mutex_);
    std::string why;
    if (followers_[uid] >= MAX_FOLLOWERS)
        why = std::to_string(followers_[uid]) + " callers of its uid follow the install";
    else if (!privileged && others_following_ >= OTHER_FOLLOWERS)
        why = std::to_string(others_following_) + " callers of other users follow the install";
    if (!why.empty()) {
        refuse_busy(peer, "follow_install", why, "install");
        return false;
    }
    ++followers_[uid];
    if (!privileged) ++others_following_;
    return true;
}

void Daemon::leave_follower_place(std::optional<uid_t> peer_uid, bool privileged) {
    const uid_t uid = peer_uid.value_or(static_cast<uid_t>(-1));
    std::lock_guard lock(current_mutex_);
    if (--followers_[uid] == 0) followers_.erase(uid);
    if (!privileged) --others_following_;
}

void Daemon::follow_install(Peer& peer) {
    const bool privileged = may_change(peer.uid());
    std::optional<Current> current;
    {
        std::lock_guard lock(current_mutex_);
        current = current_;
    }
    if (!current) {
        // None runs: the last one's end, while it is kept and still true of
        // its disk, or Done alone. The first caller that may change things
        // takes it: the next wizard opens on the disks as they are.
        std::lock_guard lock(end_mutex_);
        if (auto ended = kept_install_end()) {
            if (auto why = no_longer_true(*ended)) {
                log_line("daemon: the last install's end no longer holds and is forgotten: " + *why);
                forget_install_end();
            } else {
                if (send_event(peer, for_caller(ended->where, privileged)) &&
                    send_event(peer, for_caller(ended->end, privileged)) && privileged) {
                    log_line("daemon: " + peer.who() + " is told how the last install ended");
                    forget_install_end();
                }
                return;
            }
        }
        send_event(peer, ipc::Event::Done{});
        return;
    }
    if (!take_follower_place(peer, privileged)) return;
    log_line("daemon: " + peer.who() + " follows the install on " + base::debug_quote(current->disk.string()));
    const install::InstallSnapshot s = current->handle->snapshot();
    // The stream holds the place from here on, and gives it back as it ends.
    auto stream = std::make_unique<InstallStream>(*this, peer, current->handle, s.phase, s.fraction, privileged);
    if (!send_event(peer,
                    for_caller(ipc::Event::Running{current->disk, current->mode, s.phase, s.fraction, current->locale},
                               privileged)))
        return;
    peer.set_stream(std::move(stream));
}

// An install past its last point of cancelling is not stopped, and its
// caller hears so. The cancel is the running install's own: with none
// running there is nothing to cancel, and the next install never hears of
// it.
void Daemon::cancel_install(Peer& peer) {
    install::InstallHandle running;
    {
        std::lock_guard lock(current_mutex_);
        if (current_) running = current_->handle;
    }
    if (running && !running->request_cancel()) {
        log_line("daemon: install cancellation of " + peer.who() + " refused: the install is finishing");
        send_event(peer, ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::TooLate)));
        return;
    }
    log_line("daemon: install cancellation requested");
    send_event(peer, ipc::Event::Done{});
}

// Reported from the loop, which gives the stream its turns once this
// request is served.
void Daemon::report_install(Peer& peer, Current current, base::WorkThread engine, DiskWork work) {
    peer.set_stream(
        std::make_unique<InstallStream>(*this, peer, std::move(current), std::move(engine), std::move(work)));
}

} // namespace daemon_server
