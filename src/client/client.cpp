#include "client/client.hpp"

#include <base/error.hpp>
#include <base/sigpipe.hpp>
#include "ipc/requests.hpp"
#include "platform/system_paths.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace client {

namespace {

using ipc::Event;
using ipc::EventReader;
using ipc::InstallPlan;
using ipc::Request;
using ipc::write_line;

using base::errno_text;

std::mutex deadlines_mutex;
Deadlines current_deadlines;

// A connection that failed under the exchange: to the wizard, the daemon's
// work ended with it; the system's text stays for the log.
Event::Failed lost(std::string text) {
    return Event::Failed{std::move(text), {ipc::make_refusal(ipc::RefusalKind::ConnectionLost, {})}};
}

// Sends `req` on the connection, then hands each event to `on_event` until
// the answer (Done or Failed), each wait within the request's deadline.
std::expected<void, Event::Failed> exchange(base::Fd conn, const Request& req,
                                            const std::function<void(const Event&)>& on_event) {
    base::Fd writing(::fcntl(conn.get(), F_DUPFD_CLOEXEC, 0));
    if (!writing) return std::unexpected(lost("clone socket: " + errno_text(errno)));
    if (auto w = write_line(writing.get(), req); !w) return std::unexpected(lost(std::move(w.error())));
    const auto limit = answer_limit(req);
    EventReader events(conn.get());
    events.set_wait_limit(limit);
    for (;;) {
        auto next = events.next();
        if (!next) return std::unexpected(events.timed_out() ? silent_daemon(limit) : lost(std::move(next.error())));
        if (!*next) {
            // The daemon went without its answer (stopped, restarted): its
            // work ended with it, and the wizard must be able to say so.
            on_event(connection_lost());
            return std::unexpected(connection_lost());
        }
        const Event& ev = **next;
        on_event(ev);
        if (ev.get<Event::Done>() || ev.get<Event::Failed>()) return {};
    }
}

} // namespace

Event::Failed connection_lost() {
    return Event::Failed{std::string(CONNECTION_LOST), {ipc::make_refusal(ipc::RefusalKind::ConnectionLost, {})}};
}

Event::Failed silent_daemon(std::chrono::milliseconds limit) {
    return Event::Failed::of(ipc::Failure(ipc::RefusalKind::DaemonSilent, {span_text(limit)}));
}

ipc::Failure ConnectError::failure() const {
    if (timed_out) return ipc::Failure(ipc::RefusalKind::ConnectionNotTaken, {span});
    return ipc::Failure(ipc::RefusalKind::NoDaemon);
}

std::chrono::milliseconds answer_limit(const Request& req) {
    const Deadlines d = deadlines();
    switch (ipc::request_row(req).limit) {
    case ipc::AnswerLimit::Finish: return d.finish;
    case ipc::AnswerLimit::Locale: return d.locale;
    case ipc::AnswerLimit::Account: return d.account;
    case ipc::AnswerLimit::DiskBatch: return d.disk_batch;
    case ipc::AnswerLimit::InstallEvents: return d.install_events;
    }
    return d.finish;
}

Deadlines deadlines() {
    std::lock_guard lock(deadlines_mutex);
    return current_deadlines;
}

void set_deadlines(const Deadlines& d) {
    std::lock_guard lock(deadlines_mutex);
    current_deadlines = d;
}

std::expected<base::Fd, ConnectError> connect_daemon() {
    base::ignore_sigpipe();
    const std::string path = platform::paths().daemon_socket();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return std::unexpected(ConnectError{errno_text(ENAMETOOLONG)});
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(ConnectError{errno_text(errno)});
    // A connect waits only while the daemon's backlog is full, for as long
    // as the sending time-out allows; it then fails with EAGAIN. The same
    // bound holds for writing the request.
    const auto limit = deadlines().connect;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return std::unexpected(ConnectError{errno_text(errno)});
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::unexpected(ConnectError{
                ipc::Failure(ipc::RefusalKind::ConnectionNotTaken, {span_text(limit)}).text(), true, span_text(limit)});
        return std::unexpected(ConnectError{errno_text(errno)});
    }
    return fd;
}

bool is_root() {
    struct stat st {};
    const std::string self = platform::paths().proc + "/self";
    return ::stat(self.c_str(), &st) == 0 && st.st_uid == 0;
}

void cancel_install() {
    auto conn = connect_daemon();
    if (!conn) return;
    (void)write_line(conn->get(), Request::CancelInstall{});
}

std::expected<void, Event::Failed> request_failure(const Request& req) {
    auto conn = connect_daemon();
    // The log keeps the system's text; the wizard words the kind.
    if (!conn)
        return std::unexpected(Event::Failed{"connect " + platform::paths().daemon_socket() + ": " + conn.error().text,
                                             {conn.error().failure().reason}});
    return request_failure(std::move(*conn), req);
}

std::expected<void, Event::Failed> request_failure(base::Fd conn, const Request& req) {
    std::optional<Event::Failed> failure;
    auto answered = exchange(std::move(conn), req, [&](const Event& ev) {
        if (auto* f = ev.get<Event::Failed>()) failure = *f;
    });
    if (!answered) return std::unexpected(std::move(answered.error()));
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

std::expected<void, std::string> request(const Request& req) {
    auto r = request_failure(req);
    if (!r) return std::unexpected(std::move(r.error().message));
    return {};
}

std::expected<void, std::string> request(base::Fd conn, const Request& req) {
    auto r = request_failure(std::move(conn), req);
    if (!r) return std::unexpected(std::move(r.error().message));
    return {};
}

std::expected<void, std::string> stage_account(const std::string& username, const std::string& hostname,
                                               const std::string& password, bool encrypt) {
    return request(Request::StageAccount{username, hostname, password, encrypt});
}

// As people read it: "10 s", "30 min", "12 h" (and "500 ms").
std::string span_text(std::chrono::milliseconds span) {
    const auto ms = span.count();
    if (ms > 0 && ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + " h";
    if (ms > 0 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::optional<SpanParts> span_parts(std::string_view text) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::uint64_t count = 0;
    const char* end = text.data() + space;
    if (space == 0 || std::from_chars(text.data(), end, count).ptr != end) return std::nullopt;
    static constexpr std::pair<std::string_view, SpanUnit> units[] = {
        {"h", SpanUnit::Hours}, {"min", SpanUnit::Minutes}, {"s", SpanUnit::Seconds}, {"ms", SpanUnit::Milliseconds}};
    for (const auto& [word, unit] : units)
        if (text.substr(space + 1) == word) return SpanParts{count, unit};
    return std::nullopt;
}

} // namespace client
