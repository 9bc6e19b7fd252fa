// The install requests: running one and reporting it to its caller,
// following it, cancelling it, and keeping how the last one ended.
#include "daemon/callers.hpp"
#include "daemon/server.hpp"
#include "daemon/server_parts.hpp"

#include <base/quote.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace daemon_server {

using namespace std::chrono_literals;

namespace {

// While part of an answer waits for a slow peer, how often its reporter
// writes on as the peer reads.
constexpr std::chrono::milliseconds ANSWER_BEAT{200};

enum class Reporter { Owner, Follower };

// Sends an install's progress to its end. The install's own caller's loop
// goes on until the install ends even when the caller left (the install
// does not stop for it, and the log tells how it ended); a follower that
// left is done with. It wakes for each change the engine makes, for the
// repeat of the last progress, and, only while part of an answer waits for
// the peer, at ANSWER_BEAT to write it as the peer reads.
void report_install(Peer& peer, const install::InstallStatus& status, ipc::InstallPhase last_phase, float last_fraction,
                    Reporter who) {
    const bool owner = who == Reporter::Owner;
    auto last_sent = std::chrono::steady_clock::now();
    bool writable = true;
    // None seen yet: the first turn looks at once.
    std::uint64_t seen = UINT64_MAX;
    for (;;) {
        auto until = last_sent + PROGRESS_REPEAT;
        if (writable && peer.waiting()) until = std::min(until, std::chrono::steady_clock::now() + ANSWER_BEAT);
        const auto s = status.wait_for_change(seen, until);
        const auto now = std::chrono::steady_clock::now();
        // What the wizard has not read yet goes out as it reads.
        if (writable) writable = peer.flush();
        if (writable && (s.phase != last_phase || s.fraction != last_fraction || now - last_sent >= PROGRESS_REPEAT)) {
            writable = send_event(peer, ipc::Event::Progress{s.phase, s.fraction});
            last_sent = now;
        }
        if (!writable && !owner) return;
        if (s.error) {
            if (owner) log_line("daemon: install failed: " + *s.error);
            if (writable) send_event(peer, failed_event(*s.error, true, s.reasons));
            return;
        }
        last_phase = s.phase;
        last_fraction = s.fraction;
        if (s.done) {
            if (owner) log_line("daemon: install finished");
            if (writable) send_event(peer, ipc::Event::Done{});
            return;
        }
    }
}

} // namespace

// Makes the install known to followers for as long as its caller reports it.
class RunningInstall {
public:
    RunningInstall(Daemon& daemon, Daemon::Current current) : daemon_(daemon) {
        std::lock_guard lock(daemon_.current_mutex_);
        daemon_.current_ = std::move(current);
    }
    RunningInstall(const RunningInstall&) = delete;
    RunningInstall& operator=(const RunningInstall&) = delete;
    ~RunningInstall() {
        std::lock_guard lock(daemon_.current_mutex_);
        daemon_.current_.reset();
    }

private:
    Daemon& daemon_;
};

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
        refuse_busy(peer, "follow_install", why);
        return false;
    }
    ++followers_[uid];
    if (!privileged) ++others_following_;
    return true;
}

void Daemon::leave_follower_place(const Peer& peer, bool privileged) {
    const uid_t uid = peer.uid().value_or(static_cast<uid_t>(-1));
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
        // None runs: the last one's end, while it is kept, or Done alone.
        if (auto ended = kept_install_end()) {
            if (send_event(peer, for_caller(ended->where, privileged))) send_event(peer, ended->end);
            return;
        }
        send_event(peer, ipc::Event::Done{});
        return;
    }
    if (!take_follower_place(peer, privileged)) return;
    struct Leave {
        Daemon& daemon;
        const Peer& peer;
        bool privileged;
        ~Leave() { daemon.leave_follower_place(peer, privileged); }
    } leave{*this, peer, privileged};
    log_line("daemon: " + peer.who() + " follows the install on " + base::debug_quote(current->disk.string()));
    const install::InstallSnapshot s = current->handle->snapshot();
    if (!send_event(peer,
                    for_caller(ipc::Event::Running{current->disk, current->mode, s.phase, s.fraction, current->locale},
                               privileged)))
        return;
    report_install(peer, *current->handle, s.phase, s.fraction, Reporter::Follower);
}

// An install past its last point of cancelling is not stopped, and its
// caller hears so; with none running the cancel is only remembered until
// the next start, as ever.
void Daemon::cancel_install(Peer& peer) {
    bool running = false;
    {
        std::lock_guard lock(current_mutex_);
        running = current_.has_value();
    }
    if (running && !install::request_cancel()) {
        log_line("daemon: install cancellation of " + peer.who() + " refused: the install is finishing");
        send_event(peer, ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::TooLate)));
        return;
    }
    if (!running) install::CANCEL_FLAG.store(true);
    log_line("daemon: install cancellation requested");
    send_event(peer, ipc::Event::Done{});
}

void Daemon::handle_install(Peer& peer, ipc::InstallPlan plan, const InstallStarter& start) {
    auto work = admit_disk_work(peer, "install");
    if (!work) return;
    forget_install_end();
    plan.test = false;
    log_line("daemon: install requested: " + ipc::debug_string(plan.mode) + " on " +
             base::debug_quote(plan.disk.string()));
    install::InstallHandle handle;
    const std::filesystem::path disk = plan.disk;
    const ipc::TargetMode mode = plan.mode;
    const std::string locale = plan.locale;
    try {
        handle = start(std::move(plan));
    } catch (const std::exception& e) {
        log_line(std::string("daemon: install failed: ") + e.what());
        send_event(peer, ipc::Event::Failed{std::string("start install: ") + e.what()});
        return;
    }

    const RunningInstall running(*this, Current{disk, mode, handle, locale});
    report_install(peer, *handle, ipc::InstallPhase::Partition, -1.0f, Reporter::Owner);
    // Kept before followers stop finding it running, so that none hears
    // that nothing ran.
    const install::InstallSnapshot s = handle->snapshot();
    if (s.error || s.done)
        keep_install_end({ipc::Event::Running{disk, mode, s.phase, s.fraction, locale},
                          s.error ? failed_event(*s.error, true, s.reasons) : ipc::Event{ipc::Event::Done{}},
                          std::chrono::system_clock::now()});
}

} // namespace daemon_server
