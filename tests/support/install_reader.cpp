// The wizard's install requests read on threads of their own, for callers
// without the wizard's loop.

#include "support/install_reader.hpp"

#include "app/install_feed.hpp"
#include "app/real_effects.hpp"
#include "client/client.hpp"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace support {

namespace {

using app::InstallFeed;

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// `conn` with `req` written on it; why not.
std::expected<base::Fd, std::string> asked(base::Fd conn, const ipc::Request& req) {
    if (auto w = ipc::write_line(conn.get(), req); !w) return std::unexpected(w.error());
    return conn;
}

// One event of the daemon's about an install, into the record a caller
// without the wizard's loop reads.
void take_event(const install::InstallHandle& handle, const ipc::Event& ev) {
    using ipc::Event;
    if (auto* p = ev.get<Event::Progress>()) {
        handle->update([&](install::InstallSnapshot& s) {
            s.phase = p->phase;
            s.fraction = p->fraction;
        });
    } else if (ev.get<Event::Done>()) {
        handle->update([](install::InstallSnapshot& s) {
            s.fraction = 1.0f;
            s.done = true;
        });
    } else if (auto* f = ev.get<Event::Failed>()) {
        handle->update([&](install::InstallSnapshot& s) {
            if (s.done || s.error) return;
            s.error = f->message;
            s.reasons = f->reasons;
        });
    }
}

// Reads the exchange on `conn` through a loop of its own, on this thread,
// until its last event.
void read_to_end(base::Fd conn, const std::function<void(const ipc::Event&)>& on_event) {
    auto reactor = zem::event_loop::Reactor::create();
    if (!reactor) return on_event(ipc::Event::Failed{"install: " + reactor.error()});
    bool over = false;
    auto feed =
        InstallFeed::attach(**reactor, std::move(conn), client::deadlines().install_events, [&](const ipc::Event& ev) {
            over = ev.get<ipc::Event::Done>() || ev.get<ipc::Event::Failed>();
            on_event(ev);
        });
    if (!feed) return on_event(ipc::Event::Failed{feed.error()});
    while (!over)
        if (auto st = (*reactor)->dispatch(std::nullopt); !st)
            return on_event(ipc::Event::Failed{"install: " + st.error().text});
}

} // namespace

void follow_daemon_install(base::Fd conn, ipc::InstallPlan plan, install::InstallHandle handle) {
    auto sent = asked(std::move(conn), ipc::Request::Install{std::move(plan)});
    if (!sent) return take_event(handle, ipc::Event::Failed{sent.error()});
    read_to_end(std::move(*sent), [&](const ipc::Event& ev) { take_event(handle, ev); });
}

std::optional<app::FoundInstall> find_daemon_install() {
    auto asking = app::real::ask_running_install();
    if (!asking) return std::nullopt;
    // The reader answers the caller with the first event and goes on
    // following the install into the record it made.
    struct Answer {
        std::mutex mutex;
        std::condition_variable given;
        bool answered = false;
        std::optional<app::FoundInstall> found;
    };
    auto answer = std::make_shared<Answer>();
    auto give = [answer](std::optional<app::FoundInstall> found) {
        std::lock_guard lock(answer->mutex);
        if (std::exchange(answer->answered, true)) return;
        answer->found = std::move(found);
        answer->given.notify_all();
    };
    auto reader = [give](base::Fd c) {
        install::InstallHandle handle;
        read_to_end(std::move(c), [&](const ipc::Event& ev) {
            if (handle) return take_event(handle, ev);
            auto found = app::running_install(ev);
            if (found && !found->busy) {
                install::InstallSnapshot now;
                if (const auto* running = ev.get<ipc::Event::Running>()) {
                    now.phase = running->phase;
                    now.fraction = running->fraction;
                }
                handle = std::make_shared<install::InstallStatus>(std::move(now));
                found->handle = handle;
                log_line("ipc: following the install the daemon runs on " + found->disk.string());
            }
            give(std::move(found));
        });
        give(std::nullopt);
    };
    try {
        std::thread(reader, std::move(*asking->daemon)).detach();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Bounded: the reader gives up on a daemon silent past its deadline.
    std::unique_lock lock(answer->mutex);
    answer->given.wait(lock, [&] { return answer->answered; });
    return std::move(answer->found);
}

install::InstallHandle route_install(ipc::InstallPlan plan) {
    auto started = app::real::start_install(std::move(plan));
    // A test plan's engine runs in this process: the handle is its own.
    if (started.engine.joinable()) started.engine.detach();
    auto& route = started.route;
    if (!route.daemon) return route.handle;
    auto handle = std::make_shared<install::InstallStatus>();
    try {
        // The reader thread owns the connection from here on.
        std::thread(
            [handle](std::shared_ptr<base::Fd> conn) {
                read_to_end(std::move(*conn), [&](const ipc::Event& ev) { take_event(handle, ev); });
            },
            std::move(route.daemon))
            .detach();
    } catch (const std::exception& e) {
        handle->update(
            [&](install::InstallSnapshot& s) { s.error = std::string("start install reader: ") + e.what(); });
    }
    return handle;
}

} // namespace support
