#include "daemon/server.hpp"

#include "daemon/connections.hpp"

#include "install/disk_ops.hpp"
#include "install/encryption.hpp"
#include "install/mounts.hpp"
#include "install/program_guard.hpp"
#include "install/staging.hpp"
#include "install/target_config.hpp"
#include "install/text_files.hpp"
#include <base/fd.hpp>
#include <base/error.hpp>
#include <base/quote.hpp>
#include <base/sigpipe.hpp>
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
#include <condition_variable>
#include <malloc.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <optional>
#include <semaphore>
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

namespace {

bool marker_present(const char* name) {
    struct stat st {};
    return ::stat(platform::paths().marker(name).c_str(), &st) == 0;
}

// The right to change the disks, taken by `admit_disk_work`: DAEMON_BUSY is
// cleared when its holder goes, however the work ends.
class DiskWork {
public:
    DiskWork(DiskWork&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    DiskWork& operator=(DiskWork&&) = delete;
    ~DiskWork() {
        if (held_) DAEMON_BUSY.store(false);
    }

private:
    friend std::optional<DiskWork> admit_disk_work(int fd);
    DiskWork() = default;
    bool held_ = true;
};

// The one gate of the work that changes disks, whatever the request (an
// install, a batch of partition edits): it is let in only while the system
// waits to be installed ("install-pending"), and only while no other such
// work runs, so that no partition table is edited under a running install
// and no two installs or batches meet. A refusal is answered on the
// connection, which stays the caller's, and nothing is held.
std::optional<DiskWork> admit_disk_work(int fd) {
    if (!marker_present("install-pending")) {
        send_event(fd, ipc::Event::Failed{not_pending()});
        return std::nullopt;
    }
    if (DAEMON_BUSY.exchange(true)) {
        send_event(fd, ipc::Event::Failed{ipc::failure_message(ipc::DaemonFailure::Busy)});
        return std::nullopt;
    }
    return DiskWork();
}

// Places for decoding a request.
std::counting_semaphore<REQUEST_DECODERS> DECODE_PLACES{REQUEST_DECODERS};

struct DecodePlace {
    DecodePlace() { DECODE_PLACES.acquire(); }
    ~DecodePlace() { DECODE_PLACES.release(); }
    DecodePlace(const DecodePlace&) = delete;
    DecodePlace& operator=(const DecodePlace&) = delete;
};

// A peer whose request was refused may still be sending the rest of it.
// Closing with its bytes unread would reset the connection, and the peer,
// stopped in its write, may never read the answer. So the answer is ended
// with a shutdown of this side's sending half, and what is still coming is
// read away, within a bound of bytes and time.
void drain_refused(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + REFUSED_DRAIN_TIME;
    std::size_t left = REFUSED_DRAIN_BYTES;
    std::vector<char> buf(64 * 1024);
    while (left > 0) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (wait.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        left -= static_cast<std::size_t>(n);
    }
}

void answer(int fd, const std::expected<void, std::string>& outcome) {
    if (outcome) send_event(fd, ipc::Event::Done{});
    else send_event(fd, ipc::Event::Failed{outcome.error()});
}

void handle_disk_ops(int fd, const std::vector<ipc::RemoteDiskOp>& ops) {
    std::vector<std::string> errors;
    {
        // Let go before the answer, so the wizard may follow it at once.
        auto work = admit_disk_work(fd);
        if (!work) return;
        log_line("daemon: applying " + std::to_string(ops.size()) + " disk operation(s)");
        try {
            errors = install::apply_disk_ops(ops);
        } catch (const std::exception& e) {
            errors = {std::string("disk operations: ") + e.what()};
        }
    }
    if (errors.empty()) {
        send_event(fd, ipc::Event::Done{});
        return;
    }
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i) joined += '\n';
        joined += errors[i];
    }
    send_event(fd, ipc::Event::Failed{joined});
}

} // namespace

std::string not_pending() { return ipc::failure_message(ipc::DaemonFailure::NotPending); }

bool send_event(int fd, const ipc::Event& event) {
    auto r = ipc::write_line(fd, event);
    if (!r) {
        log_line("daemon: " + r.error());
        return false;
    }
    return true;
}

// "configured" is written before "configure-pending" goes: a write that
// fails leaves the system still configuring, never with neither marker.
void finish_configure(int fd) {
    const auto& p = platform::paths();
    const std::string configured = p.marker("configured");
    if (auto w = install::write_state_file(configured, ""); !w) {
        send_event(fd, ipc::Event::Failed{"write " + configured + ": " + w.error()});
        return;
    }
    ::unlink(p.marker("configure-pending").c_str());
    send_event(fd, ipc::Event::Done{});
}

void handle_install(int fd, ipc::InstallPlan plan, const InstallStarter& start) {
    auto work = admit_disk_work(fd);
    if (!work) return;
    plan.test = false;
    log_line("daemon: install requested: " + ipc::debug_string(plan.mode) + " on " +
             base::debug_quote(plan.disk.string()));
    install::InstallHandle handle;
    try {
        handle = start(std::move(plan));
    } catch (const std::exception& e) {
        log_line(std::string("daemon: install failed: ") + e.what());
        send_event(fd, ipc::Event::Failed{std::string("start install: ") + e.what()});
        return;
    }

    auto last_phase = ipc::InstallPhase::Partition;
    float last_fraction = -1.0f;
    auto last_sent = std::chrono::steady_clock::now();
    bool writable = true;
    for (;;) {
        // The bound paces the progress lines; the end is sent the moment
        // the engine publishes it.
        const auto s = handle->wait_for_end(200ms);
        const auto now = std::chrono::steady_clock::now();
        if (writable && (s.phase != last_phase || s.fraction != last_fraction || now - last_sent >= PROGRESS_REPEAT)) {
            writable = send_event(fd, ipc::Event::Progress{s.phase, s.fraction});
            last_sent = now;
        }
        if (s.error) {
            log_line("daemon: install failed: " + *s.error);
            if (writable) send_event(fd, ipc::Event::Failed{*s.error});
            break;
        }
        last_phase = s.phase;
        last_fraction = s.fraction;
        if (s.done) {
            log_line("daemon: install finished");
            if (writable) send_event(fd, ipc::Event::Done{});
            break;
        }
    }
}

void handle_connection(base::Fd conn, const InstallStarter& start) {
    ipc::LineReader::Result line;
    {
        ipc::LineReader lines(conn.get(), ipc::MAX_REQUEST_LINE);
        line = lines.next();
    } // what it buffered beside the line goes here
    if (!answer_line(conn.get(), std::move(line), start)) drain_refused(conn.get());
}

bool answer_line(int fd, ipc::LineReader::Result line, const InstallStarter& start) {
    ipc::RequestRead read;
    {
        // Building a request's tree is quick but may cost up to its bound
        // each; a few at a time keep the sum small.
        DecodePlace place;
        read = ipc::decode_request(std::move(line));
    }
    if (read.status == ipc::RequestRead::Status::ReadFailed) return true;
    if (read.status == ipc::RequestRead::Status::BadRequest) return !send_event(fd, ipc::Event::Failed{read.error});

    const ipc::Request& req = read.request;
    if (auto* r = req.get<ipc::Request::Install>()) {
        handle_install(fd, r->plan, start);
    } else if (req.get<ipc::Request::CancelInstall>()) {
        log_line("daemon: install cancellation requested");
        install::CANCEL_FLAG.store(true);
        send_event(fd, ipc::Event::Done{});
    } else if (auto* r = req.get<ipc::Request::DiskOps>()) {
        handle_disk_ops(fd, r->ops);
    } else if (auto* r = req.get<ipc::Request::ApplyLocale>()) {
        if (!marker_present("configure-pending")) {
            send_event(fd, ipc::Event::Failed{not_pending()});
            return true;
        }
        log_line("daemon: applying locale " + base::debug_quote(r->locale) + " to the running system");
        // A language the table lacks changes nothing: that is no success.
        if (!install::system_locale(r->locale)) {
            send_event(fd, ipc::Event::Failed{"unknown language " + base::debug_quote(r->locale)});
            return true;
        }
        answer(fd, install::apply_locale(platform::paths().host_root, r->locale));
    } else if (auto* r = req.get<ipc::Request::StageAccount>()) {
        if (!marker_present("configure-pending")) {
            send_event(fd, ipc::Event::Failed{not_pending()});
            return true;
        }
        log_line("daemon: staging account " + base::debug_quote(r->username) +
                 " (encrypt: " + (r->encrypt ? "true" : "false") + ") for the next boot");
        answer(fd, install::stage_account(r->username, r->hostname, r->password, r->encrypt));
    } else if (req.get<ipc::Request::FinishConfigure>()) {
        finish_configure(fd);
    }
    return true;
}

std::expected<void, std::string> run() {
    base::ignore_sigpipe();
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

    // A daemon killed during an install may have left its programs running
    // (rsync still writing into the target): they end first, and this run's
    // end with it, however it ends.
    if (auto g = install::guard_programs(); !g) return std::unexpected(g.error());
    // A daemon killed during an install left the target mounted under the
    // engine's mount point; nothing of this run can be using it yet.
    install::release_leftovers();

    std::error_code ec;
    std::filesystem::create_directories(p.run_dir, ec);
    if (ec) return std::unexpected("mkdir " + p.run_dir + ": " + ec.message());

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
    // Every local user may talk to the daemon; the markers decide.
    if (::chmod(socket_path.c_str(), 0666) != 0)
        return std::unexpected("chmod " + socket_path + ": " + errno_text(errno));
    return serve_connections(listener.get(), socket_path);
}

} // namespace daemon_server
