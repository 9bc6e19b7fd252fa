#include "app/install_feed.hpp"

#include "app/daemon_error.hpp"

#include "client/client.hpp"

#include <base/error.hpp>
#include <base/utf8.hpp>

#include <cerrno>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace app {

namespace el = zem::event_loop;

struct InstallFeed::State {
    el::Reactor* reactor = nullptr;
    base::Fd conn;
    std::chrono::milliseconds silence{};
    OnEvent on_event;
    std::string buffer;
    el::Instant last_heard{};
    std::optional<el::SourceId> source;
    std::optional<el::TimerId> timer;
    bool ended = false;

    // Leaves the loop and closes the connection; nothing more is read.
    void close() {
        if (source) reactor->remove_source(*source);
        if (timer) reactor->remove_timer(*timer);
        source.reset();
        timer.reset();
        conn.reset();
    }

    // Hands on the last event. The owner may drop the feed from inside
    // `on_event`: the callback is moved out first.
    void end_with(ipc::Event ev) {
        if (ended) return;
        ended = true;
        close();
        OnEvent last = std::move(on_event);
        last(std::move(ev));
    }

    // One line of the daemon's: a "\r" before its end removed, a line of
    // white space skipped. False once the exchange ended.
    bool take_line(std::string_view line) {
        if (!base::utf8::is_valid(line))
            return end_with(ipc::Event::Failed{"read from daemon: " + std::string(ipc::INVALID_UTF8)}), false;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (base::utf8::trim(line).empty()) return true;
        auto ev = ipc::Event::deserialize(line);
        if (!ev) return end_with(ipc::Event::Failed{"bad event from daemon: " + ev.error()}), false;
        if (ev->get<ipc::Event::Done>() || ev->get<ipc::Event::Failed>()) return end_with(std::move(*ev)), false;
        // `on_event` may drop the feed: the state lives on in the callback
        // that called this, and `ended` tells it to stop.
        on_event(std::move(*ev));
        return !ended;
    }

    // Whatever the connection holds now, without waiting for more.
    void read_ready() {
        char chunk[ipc::READ_BUFFER_SIZE];
        for (;;) {
            const ssize_t n = ::read(conn.get(), chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                return end_with(ipc::Event::Failed{"read from daemon: " + base::errno_text(errno)});
            }
            last_heard = reactor->now();
            if (n == 0) {
                // The last line may lack its "\n".
                if (!buffer.empty() && !take_line(std::exchange(buffer, {}))) return;
                return end_with(client::connection_lost());
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t pos = 0;
            for (std::size_t nl; (nl = buffer.find('\n', pos)) != std::string::npos; pos = nl + 1)
                if (!take_line(std::string_view(buffer).substr(pos, nl - pos))) return;
            buffer.erase(0, pos);
        }
    }
};

std::expected<std::unique_ptr<InstallFeed>, std::string>
InstallFeed::attach(el::Reactor& reactor, base::Fd conn, std::chrono::milliseconds silence, OnEvent on_event) {
    const int flags = ::fcntl(conn.get(), F_GETFL);
    if (flags < 0 || ::fcntl(conn.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected("read from daemon: " + base::errno_text(errno));
    auto state = std::make_shared<State>();
    state->reactor = &reactor;
    state->conn = std::move(conn);
    state->silence = silence;
    state->on_event = std::move(on_event);
    state->last_heard = reactor.now();
    // The loop's callbacks hold the state, so that dropping the feed from
    // inside one of them leaves it whole until that callback returns.
    auto id = reactor.add_fd(state->conn.get(), EPOLLIN, [state](std::uint32_t) -> el::Status {
        if (!state->ended) state->read_ready();
        return {};
    });
    if (!id) return std::unexpected(id.error());
    state->source = *id;
    // One timer for the daemon's silence, moved on by every read rather than
    // set again: a busy install costs no timer work per line.
    if (auto first = el::checked_add(state->last_heard, silence)) {
        state->timer = reactor.add_timer(*first, [state](el::Instant now) -> el::TimerNext {
            if (state->ended) return std::nullopt;
            auto due = el::checked_add(state->last_heard, state->silence);
            if (due && *due > now) return due;
            state->timer.reset();
            state->end_with(client::silent_daemon(state->silence));
            return std::nullopt;
        });
    }
    return std::unique_ptr<InstallFeed>(new InstallFeed(std::move(state)));
}

InstallFeed::~InstallFeed() {
    if (!state_) return;
    state_->ended = true;
    // `on_event` may be running (it dropped the feed): it stays, and goes
    // with the last callback holding the state.
    state_->close();
}

bool InstallFeed::ended() const { return state_->ended; }

std::optional<FoundInstall> running_install(const ipc::Event& first) {
    if (const auto* failed = first.get<ipc::Event::Failed>();
        failed && DaemonError(failed->message, failed->reasons).is(ipc::RefusalKind::Busy)) {
        FoundInstall busy;
        busy.busy = true;
        return busy;
    }
    const auto* running = first.get<ipc::Event::Running>();
    if (!running) return std::nullopt;
    return FoundInstall{running->disk, running->mode, nullptr, false, running->locale};
}

} // namespace app
