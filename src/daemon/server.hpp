#pragma once
// The privileged half of the installer: serves the wizard's requests on the
// daemon socket, one request per connection. One event loop reads every
// connection's request line; only a complete line goes on to a worker
// thread. Which requests it accepts is decided by the marker files and, for
// the requests that change anything, by who the caller is (callers.hpp).
//
// The namespace is not called `daemon`: glibc declares ::daemon() in
// <unistd.h>, and a namespace of that name cannot live beside it.

#include "daemon/callers.hpp"
#include "daemon/connections.hpp"
#include "daemon/limits.hpp"
#include "daemon/serial_work.hpp"
#include "install/engine.hpp"
#include "install/scratch.hpp"
#include "ipc/protocol.hpp"

#include <base/fd.hpp>
#include <base/work_thread.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>

namespace daemon_server {

// How the daemon starts an install; tests hand in another engine (a status
// alone).
using InstallStarter = std::function<install::EngineRun(ipc::InstallPlan)>;

// Creates the socket and serves it for as long as the process lives.
// Returns only when the socket cannot be set up, with the reason
// ("mkdir ...", "bind ...", "chmod ..."), or when another daemon runs
// already (it holds the lock in the run directory), touching nothing.
[[nodiscard]] std::expected<void, std::string> run();

class Daemon;

// The right to change the disks, taken by `Daemon::admit_disk_work`: the
// daemon is busy until its holder goes, however the work ends.
class DiskWork {
public:
    // Which work holds it: none, an install, a disk batch.
    enum Holder : int { None, Install, Batch };
    DiskWork(DiskWork&& o) noexcept : busy_(std::exchange(o.busy_, nullptr)) {}
    DiskWork& operator=(DiskWork&&) = delete;
    ~DiskWork() {
        if (busy_) busy_->store(None);
    }

private:
    friend class Daemon;
    explicit DiskWork(std::atomic<int>& busy) : busy_(&busy) {}
    std::atomic<int>* busy_;
};

// What the daemon holds across its requests: whether disk work runs, the
// install under way and who follows it, the queues of the requests that
// rewrite the running system's files, and the places for decoding. One per
// process (`run` makes it); a test makes its own.
class Daemon {
public:
    // Makes a queue for each request whose row says its runs wait for
    // each other.
    Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // True while one accepted install is being reported (or a disk batch
    // runs): a second one is refused with "busy".
    bool busy() const { return busy_.load() != DiskWork::None; }

    // Answers the request line read from the connection, and ends it
    // (`Peer::end`) once answered: on this thread, or later on the thread
    // that runs the queue its request waits in.
    void answer_line(std::unique_ptr<Peer> peer, ipc::LineReader::Result line, const InstallStarter& start = {});

    // Runs and reports one install on the connection, which stays the
    // caller's.
    void handle_install(Peer& peer, ipc::InstallPlan plan, const InstallStarter& start = {});

private:
    // The install under way, for the callers that ask to follow it.
    struct Current {
        std::filesystem::path disk;
        ipc::TargetMode mode;
        install::InstallHandle handle;
        std::string locale;
    };
    friend class InstallStream;

    // A serial request's run, waiting in its request's queue: its key (an
    // identical request joins it) and its work.
    struct SerialJob {
        std::string key;
        SerialWork::Work work;
    };
    // The request's own part of the answer, as its row in the table of
    // requests says (who may ask it, the markers it needs, its queue);
    // false when the connection went on to a queue, which ends it.
    bool dispatch(std::unique_ptr<Peer>& peer, const ipc::Request& req, const InstallStarter& start);
    // The language's run, or nothing when it was answered already.
    std::optional<SerialJob> locale_job(Peer& peer, const std::string& code);
    // The one gate of the work that changes disks (an install, a batch of
    // partition edits); a refusal is answered on the connection.
    std::optional<DiskWork> admit_disk_work(Peer& peer, DiskWork::Holder what);
    void handle_disk_ops(Peer& peer, const std::vector<ipc::RemoteDiskOp>& ops);
    // Follows the running install, or tells how the last one ended.
    void follow_install(Peer& peer);
    // Asks the running install to stop, unless it is past its last point
    // of cancelling.
    void cancel_install(Peer& peer);
    // Leaves the started install's stream with its caller's connection.
    void report_install(Peer& peer, Current current, base::WorkThread engine, DiskWork work);
    bool take_follower_place(Peer& peer, bool privileged);
    void leave_follower_place(std::optional<uid_t> uid, bool privileged);
    // Asks each stream of the install for a turn.
    void wake_streams();
    // The install's end reached a caller that may change things (its own,
    // or a follower of root or the seat's user): nothing is kept of it, and
    // what its owner kept already goes.
    void end_heard();
    // The owner's end, kept unless such a caller heard it; with the disk as
    // the install left it where the end says something of the disk.
    void keep_end_unheard(EndedInstall ended);
    // A new install: the last one's end is no news any more.
    void forget_end();

    std::atomic<int> busy_{DiskWork::None};
    std::mutex current_mutex_;
    // Under current_mutex_: the install, followers by uid, and how many of
    // them are neither root nor the seat's user.
    std::optional<Current> current_;
    std::map<uid_t, std::size_t> followers_;
    std::size_t others_following_ = 0;
    // Under current_mutex_: how each stream of the install is woken.
    std::map<const Stream*, std::function<void()>> wakers_;
    // The kept end ("last-install") and whether the end of the install
    // under way was heard, read and changed under end_mutex_ alone: the
    // owner keeps the end, its followers hear it and a caller asking later
    // takes it, each on a thread of its own.
    std::mutex end_mutex_;
    bool end_heard_ = false;
    // The scratch made for the install's language while the wizard's
    // pages are gone through; before the work that fills it, so it goes
    // after it.
    install::ScratchShelf scratch_shelf_;
    // One per serial request, at its kind's index.
    std::array<std::unique_ptr<SerialWork>, std::variant_size_v<ipc::Request::Kind>> serial_;
    // Places for decoding a request.
    std::counting_semaphore<REQUEST_DECODERS> decode_places_{REQUEST_DECODERS};
};

// The functions below write to a connection that stays their caller's.

// Leaves the configure scenario: removes "configure-pending" and writes
// "configured".
void finish_configure(Peer& peer);

// Sends one event line without waiting for the peer; false (and logged
// once) when the answer can no longer reach it.
bool send_event(Peer& peer, const ipc::Event& event);

ipc::Event::Failed not_pending();

} // namespace daemon_server
