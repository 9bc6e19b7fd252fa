// The install requests: running one and reporting it to its caller,
// following it, cancelling it, and keeping how the last one ended.
#include "daemon/callers.hpp"
#include "daemon/server.hpp"
#include "daemon/server_parts.hpp"

#include <base/quote.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace daemon_server {

using namespace std::chrono_literals;

namespace {

// The install under way, for the callers that ask to follow it.
struct Current {
    std::filesystem::path disk;
    ipc::TargetMode mode;
    install::InstallHandle handle;
    std::string locale;
};
std::mutex CURRENT_MUTEX;
std::optional<Current> CURRENT;
// Under CURRENT_MUTEX: followers by uid, and how many of them are neither
// root nor the seat's user.
std::map<uid_t, std::size_t> FOLLOWERS;
std::size_t OTHERS_FOLLOWING = 0;

// Makes the install known to followers for as long as its caller reports it.
class RunningInstall {
public:
    RunningInstall(std::filesystem::path disk, ipc::TargetMode mode, install::InstallHandle handle,
                   std::string locale) {
        std::lock_guard lock(CURRENT_MUTEX);
        CURRENT = Current{std::move(disk), std::move(mode), std::move(handle), std::move(locale)};
    }
    RunningInstall(const RunningInstall&) = delete;
    RunningInstall& operator=(const RunningInstall&) = delete;
    ~RunningInstall() {
        std::lock_guard lock(CURRENT_MUTEX);
        CURRENT.reset();
    }
};

enum class Reporter { Owner, Follower };

// Sends an install's progress to its end. The install's own caller's loop
// goes on until the install ends even when the caller left (the install
// does not stop for it, and the log tells how it ended); a follower that
// left is done with.
void report_install(Peer& peer, const install::InstallStatus& status, ipc::InstallPhase last_phase, float last_fraction,
                    Reporter who) {
    const bool owner = who == Reporter::Owner;
    auto last_sent = std::chrono::steady_clock::now();
    bool writable = true;
    for (;;) {
        // The bound paces the progress lines; the end is sent the moment
        // the engine publishes it.
        const auto s = status.wait_for_end(200ms);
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

// Whether the caller may follow now, taking its place if so. Each uid has a
// few places, and those who may change nothing share a few more: however
// many they hold, root and the seat's user still find theirs, and a cancel
// still finds a worker.
bool take_follower_place(Peer& peer, bool privileged) {
    const uid_t uid = peer.uid().value_or(static_cast<uid_t>(-1));
    std::lock_guard lock(CURRENT_MUTEX);
    std::string why;
    if (FOLLOWERS[uid] >= MAX_FOLLOWERS)
        why = std::to_string(FOLLOWERS[uid]) + " callers of its uid follow the install";
    else if (!privileged && OTHERS_FOLLOWING >= OTHER_FOLLOWERS)
        why = std::to_string(OTHERS_FOLLOWING) + " callers of other users follow the install";
    if (!why.empty()) {
        refuse_busy(peer, "follow_install", why);
        return false;
    }
    ++FOLLOWERS[uid];
    if (!privileged) ++OTHERS_FOLLOWING;
    return true;
}

void leave_follower_place(const Peer& peer, bool privileged) {
    const uid_t uid = peer.uid().value_or(static_cast<uid_t>(-1));
    std::lock_guard lock(CURRENT_MUTEX);
    if (--FOLLOWERS[uid] == 0) FOLLOWERS.erase(uid);
    if (!privileged) --OTHERS_FOLLOWING;
}

} // namespace

void follow_install(Peer& peer) {
    const bool privileged = may_change(peer.uid());
    std::optional<Current> current;
    {
        std::lock_guard lock(CURRENT_MUTEX);
        current = CURRENT;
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
        const Peer& peer;
        bool privileged;
        ~Leave() { leave_follower_place(peer, privileged); }
    } leave{peer, privileged};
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
void cancel_install(Peer& peer) {
    bool running = false;
    {
        std::lock_guard lock(CURRENT_MUTEX);
        running = CURRENT.has_value();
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

void handle_install(Peer& peer, ipc::InstallPlan plan, const InstallStarter& start) {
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

    const RunningInstall running(disk, mode, handle, locale);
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
