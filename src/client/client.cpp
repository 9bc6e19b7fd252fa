#include "client/client.hpp"

#include <base/error.hpp>
#include <base/sigpipe.hpp>
#include "platform/system_paths.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

constexpr std::string_view CONNECTION_LOST = "connection to the install daemon lost";

using base::errno_text;

} // namespace

std::expected<base::Fd, std::string> connect_daemon() {
    base::ignore_sigpipe();
    const std::string path = platform::paths().daemon_socket();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return std::unexpected(errno_text(ENAMETOOLONG));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno_text(errno));
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_text(errno));
    }
    return fd;
}

bool is_root() {
    struct stat st {};
    const std::string self = platform::paths().proc + "/self";
    return ::stat(self.c_str(), &st) == 0 && st.st_uid == 0;
}

std::expected<void, std::string> run_install(int fd, const InstallPlan& plan,
                                             const std::function<void(const Event&)>& on_event) {
    base::Fd conn(fd);
    base::Fd writing(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (writing.get() < 0) return std::unexpected("clone socket: " + errno_text(errno));
    if (auto w = write_line(writing.get(), Request::Install{plan}); !w) return w;

    EventReader events(conn.get());
    for (;;) {
        auto next = events.next();
        if (!next) return std::unexpected(next.error());
        if (!*next) return std::unexpected(std::string(CONNECTION_LOST));
        const Event& ev = **next;
        on_event(ev);
        if (ev.get<Event::Done>() || ev.get<Event::Failed>()) return {};
    }
}

void cancel_install() {
    auto conn = connect_daemon();
    if (!conn) return;
    (void)write_line(conn->get(), Request::CancelInstall{});
}

std::expected<void, std::string> request(const Request& req) {
    auto conn = connect_daemon();
    if (!conn)
        return std::unexpected("connect " + platform::paths().daemon_socket() + ": " + conn.error());
    base::Fd reading = std::move(*conn);
    base::Fd writing(::fcntl(reading.get(), F_DUPFD_CLOEXEC, 0));
    if (writing.get() < 0) return std::unexpected("clone socket: " + errno_text(errno));
    if (auto w = write_line(writing.get(), req); !w) return w;

    EventReader events(reading.get());
    for (;;) {
        auto next = events.next();
        if (!next) return std::unexpected(next.error());
        if (!*next) return std::unexpected(std::string(CONNECTION_LOST));
        const Event& ev = **next;
        if (ev.get<Event::Done>()) return {};
        if (auto* f = ev.get<Event::Failed>()) return std::unexpected(f->message);
    }
}

std::expected<void, std::string> stage_account(const std::string& username, const std::string& hostname,
                                               const std::string& password, bool encrypt) {
    return request(Request::StageAccount{username, hostname, password, encrypt});
}

} // namespace client
