#include "daemon/server.hpp"

#include "daemon/callers.hpp"
#include "daemon/connections.hpp"
#include "daemon/server_parts.hpp"

#include "ipc/requests.hpp"

#include "install/disk_ops.hpp"
#include "install/encryption.hpp"
#include "install/mounts.hpp"
#include "install/program_guard.hpp"
#include "install/resize_step.hpp"
#include "install/scratch.hpp"
#include "install/staging.hpp"
#include "install/target_config.hpp"
#include "install/text_files.hpp"
#include <base/fd.hpp>
#include <base/error.hpp>
#include <base/quote.hpp>
#include <base/sigpipe.hpp>
#include <base/utf8.hpp>
#include "platform/system_paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <malloc.h>
#include <mutex>
#include <algorithm>
#include <csignal>
#include <optional>
#include <pthread.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace daemon_server {

namespace {

using namespace std::chrono_literals;

using base::errno_text;

// A control character inside a text (a line break above all) would let
// whatever brought it split the log's line and write a line of its own.
// They are written escaped, the way `debug_quote` writes them.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7f) continue;
        out.append(text.substr(from, i - from));
        const std::string quoted = base::debug_quote(text.substr(i, 1));
        out.append(quoted, 1, quoted.size() - 2);
        from = i + 1;
    }
    out.append(text.substr(from));
    return out;
}

// The handlers of a request's kinds, one per alternative.
template <class... F>
struct Handlers : F... {
    using F::operator()...;
};
template <class... F>
Handlers(F...) -> Handlers<F...>;

} // namespace

// One line on standard error in a single write, so that lines of parallel
// connections never interleave.
void log_line(std::string_view text) {
    std::string line = one_line(text);
    line += '\n';
    std::size_t off = 0;
    while (off < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

bool marker_present(const char* name) {
    struct stat st {};
    return ::stat(platform::paths().marker(name).c_str(), &st) == 0;
}

void refuse_busy(Peer& peer, std::string_view what, std::string_view why, std::string_view work) {
    log_line("daemon: " + std::string(what) + " of " + peer.who() + " refused as busy: " + std::string(why));
    send_event(peer, ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::Busy, {std::string(work)})));
}

// The one gate of the work that changes disks, whatever the request (an
// install, a batch of partition edits), past the marker their rows need
// ("install-pending", looked at first by the dispatch): it is let in only
// while no other such work runs, so that no partition table is edited
// under a running install and no two installs or batches meet. A refusal
// is answered on the connection, which stays the caller's, and nothing is
// held.
std::optional<DiskWork> Daemon::admit_disk_work(Peer& peer, DiskWork::Holder what) {
    const char* asked = what == DiskWork::Batch ? "disk batch" : "install";
    // The refusal names the work that holds the daemon, not the one asked.
    int holder = DiskWork::None;
    if (!busy_.compare_exchange_strong(holder, what)) {
        const bool batch = holder == DiskWork::Batch;
        refuse_busy(peer, asked, batch ? "a disk batch is under way" : "an install is under way",
                    batch ? "disk-batch" : "install");
        return std::nullopt;
    }
    return DiskWork(busy_);
}

// A failure of the work, with what the engine said it is beside the text,
// so that the wizard can say it in its user's language. An install's
// failure always says so, as the wizard words one without a kind as an
// install that stopped half-way; any other failure only when one of its
// reasons has a kind (a disk batch's failures all have one now, so its
// answer carries each one's reason beside the text).
ipc::Event failed_event(std::string message, bool install, std::vector<ipc::Refusal> said) {
    auto reasons = said.empty() ? std::vector{ipc::make_refusal(ipc::RefusalKind::Other, {message})} : std::move(said);
    const bool any_kind = std::any_of(reasons.begin(), reasons.end(),
                                      [](const ipc::Refusal& r) { return r.kind != ipc::RefusalKind::Other; });
    if (!install && !any_kind) reasons.clear();
    return ipc::Event::Failed{std::move(message), std::move(reasons)};
}

void Daemon::handle_disk_ops(Peer& peer, const std::vector<ipc::RemoteDiskOp>& ops) {
    std::vector<ipc::Failure> errors;
    {
        // Let go before the answer, so the wizard may follow it at once.
        auto work = admit_disk_work(peer, DiskWork::Batch);
        if (!work) return;
        log_line("daemon: applying " + std::to_string(ops.size()) + " disk operation(s)");
        try {
            errors = install::apply_disk_ops(ops);
        } catch (const std::exception& e) {
            errors = {ipc::Failure(ipc::RefusalKind::Unexpected, {e.what()}).in("disk operations")};
        }
    }
    if (errors.empty()) {
        send_event(peer, ipc::Event::Done{});
        return;
    }
    // One reason per refused operation; the text, a line each, for the
    // log and older wizards.
    auto failed = ipc::Event::Failed::of(errors);
    // One line however long the batch: a peer's batch of long failures
    // must not make the loop write its log for longer than its answers.
    std::string first = errors.front().text();
    if (first.size() > 400) first = std::string(base::utf8::head(first, 400)) + "…";
    log_line("daemon: " + std::to_string(errors.size()) + " disk operation(s) failed; the first: " + first);
    send_event(peer, failed_event(std::move(failed.message), false, std::move(failed.reasons)));
}

// The install's own request, admitted by the same gate as a disk batch:
// its engine starts at once and the connection stays the caller's, to hear
// the install's progress and end.
void Daemon::handle_install(Peer& peer, ipc::InstallPlan plan, const InstallStarter& start) {
    auto work = admit_disk_work(peer, DiskWork::Install);
    if (!work) return;
    forget_end();
    plan.test = false;
    log_line("daemon: install requested: " + ipc::debug_string(plan.mode) + " on " +
             base::debug_quote(plan.disk.string()));
    install::EngineRun engine;
    const std::filesystem::path disk = plan.disk;
    const ipc::TargetMode mode = plan.mode;
    const std::string locale = plan.locale;
    try {
        engine = start ? start(std::move(plan)) : install::start_engine_run(std::move(plan), &scratch_shelf_);
    } catch (const std::exception& e) {
        log_line(std::string("daemon: install failed: ") + e.what());
        // The engine never ran: nothing was written to the disk.
        const install::InstallFailure why(ipc::Failure(ipc::RefusalKind::Unexpected, {e.what()}).in("start install"),
                                          true);
        std::vector<ipc::Refusal> reasons;
        for (const auto& f : why.failures()) reasons.push_back(f.reason);
        send_event(peer, failed_event(why.text(), true, std::move(reasons)));
        return;
    }
    report_install(peer, Current{disk, mode, engine.handle, locale}, std::move(engine.thread), std::move(*work));
}

ipc::Event::Failed not_pending() { return ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::NotPending)); }

bool send_event(Peer& peer, const ipc::Event& event) { return peer.send(event); }

// "configured" is written before "configure-pending" goes: a write that
// fails leaves the system still configuring, never with neither marker.
void finish_configure(Peer& peer) {
    const auto& p = platform::paths();
    // The image's own user, with the password every copy of the image
    // shares, is still there: no account was applied, and ending the
    // configure scenario now would leave the machine open to that password.
    struct stat st {};
    if (::lstat(p.default_user_home.c_str(), &st) == 0) {
        log_line("daemon: finish_configure of " + peer.who() + " refused: no account has been applied");
        send_event(peer, not_pending());
        return;
    }
    const std::string configured = p.marker("configured");
    if (auto w = install::write_state_file(configured, ""); !w) {
        send_event(peer, ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::FinishConfigureFailed,
                                                             {configured, "write " + configured + ": " + w.error()})));
        return;
    }
    ::unlink(p.marker("configure-pending").c_str());
    send_event(peer, ipc::Event::Done{});
}

namespace {

// Whether the markers the request's row names let it in now.
bool markers_allow(const ipc::RequestRow& row) {
    if (row.markers.front().empty()) return true;
    return std::any_of(row.markers.begin(), row.markers.end(),
                       [](std::string_view m) { return !m.empty() && marker_present(std::string(m).c_str()); });
}

} // namespace

bool Daemon::dispatch(std::unique_ptr<Peer>& peer, const ipc::Request& req, const InstallStarter& start) {
    const ipc::RequestRow& row = ipc::request_row(req);
    const std::string name(row.name);
    peer->set_request(name);
    if (row.askers == ipc::Askers::RootAndSeat && !may_change(peer->uid())) {
        log_line("daemon: " + name + " of " + peer->who() +
                 " refused: only root and the user of the active local session may ask it");
        send_event(*peer, not_allowed(name));
        return true;
    }
    if (!markers_allow(row)) {
        send_event(*peer, not_pending());
        return true;
    }
    std::optional<SerialJob> job = std::visit(
        Handlers{
            [&](const ipc::Request::Install& r) -> std::optional<SerialJob> {
                handle_install(*peer, r.plan, start);
                return std::nullopt;
            },
            [&](const ipc::Request::CancelInstall&) -> std::optional<SerialJob> {
                cancel_install(*peer);
                return std::nullopt;
            },
            [&](const ipc::Request::DiskOps& r) -> std::optional<SerialJob> {
                handle_disk_ops(*peer, r.ops);
                return std::nullopt;
            },
            [&](const ipc::Request::ApplyLocale& r) { return locale_job(*peer, r.locale); },
            [&](const ipc::Request::StageAccount& r) -> std::optional<SerialJob> {
                log_line("daemon: staging account " + base::debug_quote(r.username) +
                         " (encrypt: " + (r.encrypt ? "true" : "false") + ") for the next boot");
                std::string key = r.username + '\0' + r.hostname + '\0' + r.password + '\0' + (r.encrypt ? "1" : "0");
                return SerialJob{std::move(key), [u = r.username, h = r.hostname, pw = r.password, e = r.encrypt] {
                                     return install::stage_account(u, h, pw, e);
                                 }};
            },
            [&](const ipc::Request::FinishConfigure&) -> std::optional<SerialJob> {
                finish_configure(*peer);
                return std::nullopt;
            },
            [&](const ipc::Request::FollowInstall&) -> std::optional<SerialJob> {
                follow_install(*peer);
                return std::nullopt;
            },
        },
        req.kind);
    if (!job) return true;
    // The row says which requests wait for each other; only those have a
    // queue, and a job of any other is a handler the table does not know.
    SerialWork* queue = serial_[req.kind.index()].get();
    if (!queue) {
        log_line("daemon: " + name + " is queued, but its row runs it at once");
        send_event(*peer, ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::Unexpected, {"no queue"}).in(name)));
        return true;
    }
    queue->submit(std::move(peer), job->key, std::move(job->work));
    return false;
}

// The language: applied to the running system in the configure scenario;
// on the installer medium what the install will need of it is made from
// now on, on a scratch copy, the running system untouched.
std::optional<Daemon::SerialJob> Daemon::locale_job(Peer& peer, const std::string& code) {
    if (!marker_present("configure-pending")) {
        if (install::system_locale(code)) {
            log_line("daemon: preparing locale " + base::debug_quote(code) + " for the install");
            return SerialJob{code, [this, code] {
                                 (void)scratch_shelf_.prepare(code);
                                 return std::expected<void, ipc::Failure>{};
                             }};
        }
        send_event(peer, not_pending());
        return std::nullopt;
    }
    log_line("daemon: applying locale " + base::debug_quote(code) + " to the running system");
    // A language the table lacks changes nothing: that is no success.
    if (!install::system_locale(code)) {
        send_event(peer,
                   ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::UnknownLanguage, {base::debug_quote(code)})));
        return std::nullopt;
    }
    return SerialJob{code, [code]() -> std::expected<void, ipc::Failure> {
                         if (auto a = install::apply_locale(platform::paths().host_root, code); !a)
                             return std::unexpected(ipc::Failure(ipc::RefusalKind::LocaleFailed, {a.error()}));
                         return {};
                     }};
}

Daemon::Daemon() {
    for (std::size_t i = 0; i < ipc::REQUEST_KINDS; ++i)
        if (ipc::REQUESTS[i].serial) serial_[i] = std::make_unique<SerialWork>(std::string(ipc::REQUESTS[i].name));
}

void Daemon::answer_line(std::unique_ptr<Peer> peer, ipc::LineReader::Result line, const InstallStarter& start) {
    ipc::RequestRead read;
    {
        // Building a request's tree is quick but may cost up to its bound
        // each; a few at a time keep the sum small.
        struct Place {
            std::counting_semaphore<REQUEST_DECODERS>& places;
            explicit Place(std::counting_semaphore<REQUEST_DECODERS>& p) : places(p) { places.acquire(); }
            ~Place() { places.release(); }
        } place(decode_places_);
        read = ipc::decode_request(std::move(line));
    }
    if (read.status == ipc::RequestRead::Status::ReadFailed) return; // closed unanswered
    if (read.status == ipc::RequestRead::Status::BadRequest) {
        if (send_event(*peer, ipc::Event::Failed::of(read.error))) peer->refuse();
        Peer::end(std::move(peer));
        return;
    }
    if (dispatch(peer, read.request, start)) Peer::end(std::move(peer));
}

namespace {

// The run directory holds the socket, the lock and the record of the
// programs to end: whoever may change it could plant a record of groups for
// a later daemon to kill, or swap the socket for a link before its mode is
// set. It is made with a fixed mode, whatever the umask the daemon was
// started with, and one left by an earlier run is accepted only as root's
// own directory, its mode put right.
std::expected<void, std::string> make_run_dir(const std::string& dir) {
    auto fail = [&](const std::string& why) -> std::expected<void, std::string> {
        return std::unexpected("mkdir " + dir + ": " + why);
    };
    for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return fail(errno_text(errno));
        if (at == std::string::npos) break;
    }
    base::Fd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!fd) return fail(errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
    if (st.st_uid != ::geteuid()) return fail("owned by uid " + std::to_string(st.st_uid) + ", not by the daemon's");
    if ((st.st_mode & 07777) != 0755 && ::fchmod(fd.get(), 0755) != 0) return fail(errno_text(errno));
    return {};
}

// The lock that makes this the one daemon: a record lock on a file of the
// run directory, held for the process's life. Record locks stay with the
// process that took them (the program guard it forks holds none), and go
// when it ends, however it ends. Taken before anything is touched: a second
// daemon started by hand must not end the first one's programs, unmount its
// target or take its socket.
std::expected<base::Fd, std::string> take_daemon_lock(const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        base::Fd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600)};
        if (!fd) return std::unexpected("lock " + path + ": " + errno_text(errno));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected("lock " + path + ": " + errno_text(errno));
        // One someone else made in a directory once open to all is removed.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
            if (attempt == 0 && ::unlink(path.c_str()) == 0) continue;
            return std::unexpected("lock " + path + ": not a file of the daemon's own");
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd.get(), F_SETLK, &lock) == 0) return fd;
        if (errno != EAGAIN && errno != EACCES) return std::unexpected("lock " + path + ": " + errno_text(errno));
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        std::string who = "another daemon";
        if (::fcntl(fd.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0)
            who += " (process " + std::to_string(holder.l_pid) + ")";
        return std::unexpected(who + " is running already and holds " + path +
                               "; this one ends without touching anything");
    }
}

} // namespace

std::expected<void, std::string> run() {
    base::ignore_sigpipe();
    // SIGTERM and SIGINT are taken by the loop, which says on the log that
    // the daemon ends; every thread made from here on keeps them blocked,
    // and every program started gets its mask back.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    base::Fd signals{::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK)};
    if (!signals) return std::unexpected("signalfd: " + errno_text(errno));
    // Any local user may connect, as often as they like, and send request
    // lines up to their limit, which workers decode. Left to the allocator's
    // defaults, each worker thread's pool keeps what it freed: a burst of
    // long lines left the daemon holding some 200 MB for the rest of its
    // life. One pool, trimmed as each request ends, keeps it where it
    // started; the bounds on what is held bound its peak.
    ::mallopt(M_ARENA_MAX, 1);
    // glibc sets its allocator up on first use, taking the calling thread
    // as the main arena's one user. Where another allocator stands in for
    // malloc (AddressSanitizer's, which also swallows mallopt), that first
    // use would be a worker thread's trim: each thread that raced
    // through the set-up would leave as the arena's user, and the second
    // one out aborts the daemon on glibc's count of them. Here, on the
    // thread that never ends, the set-up is done once and for all.
    ::malloc_trim(0);
    const auto& p = platform::paths();
    const std::string socket_path = p.daemon_socket();

    if (auto d = make_run_dir(p.run_dir); !d) return std::unexpected(d.error());
    auto lock = take_daemon_lock(p.run_dir + "/daemon.lock");
    if (!lock) return std::unexpected(lock.error());
    (void)lock->release(); // held for as long as the process lives

    // A daemon killed during an install may have left its programs running
    // (rsync still writing into the target): they end first, and this run's
    // end with it, however it ends.
    if (auto g = install::guard_programs(); !g) return std::unexpected(g.error());
    // A daemon killed during an install left the target mounted under the
    // engine's mount point; nothing of this run can be using it yet.
    install::release_leftovers();
    // A resize it was killed in may have damaged a file system: told on.
    install::recover_interrupted_resizes([](const std::string& line) { log_line(line); });

    ::unlink(socket_path.c_str());

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path)
        return std::unexpected("bind " + socket_path + ": " + errno_text(ENAMETOOLONG));
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);

    base::Fd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!listener) return std::unexpected("bind " + socket_path + ": " + errno_text(errno));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), INT_MAX) != 0)
        return std::unexpected("bind " + socket_path + ": " + errno_text(errno));
    // Every local user may talk to the daemon; the markers decide. The
    // directory is root's alone, so the path still names this socket.
    if (::chmod(socket_path.c_str(), 0666) != 0)
        return std::unexpected("chmod " + socket_path + ": " + errno_text(errno));
    // Once the loop runs it never returns: the daemon lives as long as the
    // process.
    Daemon daemon;
    return serve_connections(
        listener.get(), socket_path, std::move(signals),
        [&daemon](std::unique_ptr<Peer> peer, ipc::LineReader::Result line) {
            daemon.answer_line(std::move(peer), std::move(line));
        },
        [&daemon] { return daemon.busy(); });
}

} // namespace daemon_server
