// The wizard's side effects on the real machine.

#include "app/real_effects.hpp"

#include "app/effects.hpp"
#include "app/install_feed.hpp"
#include "client/client.hpp"
#include "install/copy.hpp"
#include "install/disk_ops.hpp"
#include "install/encryption.hpp"
#include "install/target_config.hpp"
#include "install/text_files.hpp"
#include "kiosk/kiosk.hpp"
#include "platform/system_paths.hpp"

#include <base/error.hpp>
#include <base/files.hpp>
#include <base/process.hpp>
#include <base/utf8.hpp>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace app {

namespace real {

namespace {

void log_line(std::string line) {
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

install::InstallHandle handle_with_error(std::string error, std::vector<ipc::Refusal> reasons = {}) {
    install::InstallSnapshot start;
    start.error = std::move(error);
    start.reasons = std::move(reasons);
    return std::make_shared<install::InstallStatus>(std::move(start));
}

} // namespace

namespace {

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

// `conn` with `req` written on it; why not.
std::expected<base::Fd, std::string> asked(base::Fd conn, const ipc::Request& req) {
    if (auto w = ipc::write_line(conn.get(), req); !w) return std::unexpected(w.error());
    return conn;
}

} // namespace

InstallRoute start_install(ipc::InstallPlan plan) {
    if (plan.test) return install::start_engine(std::move(plan));
    auto conn = client::connect_daemon();
    // A daemon that is there but takes no connection may be running an
    // install of its own: nothing is done beside it.
    if (!conn && conn.error().timed_out) return handle_with_error(conn.error().text);
    if (!conn) {
        if (client::is_root()) {
            log_line("ipc: daemon unreachable (" + conn.error().text + "); running the engine in-process");
            return install::start_engine(std::move(plan));
        }
        log_line("ipc: daemon unreachable (" + conn.error().text + ") and not root");
        const ipc::Failure none(ipc::RefusalKind::NoDaemon);
        return handle_with_error(none.text(), {none.reason});
    }
    auto sent = asked(std::move(*conn), ipc::Request::Install{plan});
    if (!sent) return handle_with_error(sent.error());
    InstallRoute route;
    route.daemon = std::make_shared<base::Fd>(std::move(*sent));
    return route;
}

std::optional<FoundInstall> ask_running_install() {
    auto conn = client::connect_daemon();
    if (!conn) return std::nullopt;
    auto sent = asked(std::move(*conn), ipc::Request::FollowInstall{});
    if (!sent) return std::nullopt;
    FoundInstall asking;
    asking.daemon = std::make_shared<base::Fd>(std::move(*sent));
    return asking;
}

void follow_daemon_install(base::Fd conn, ipc::InstallPlan plan, install::InstallHandle handle) {
    auto sent = asked(std::move(conn), ipc::Request::Install{std::move(plan)});
    if (!sent) return take_event(handle, ipc::Event::Failed{sent.error()});
    read_to_end(std::move(*sent), [&](const ipc::Event& ev) { take_event(handle, ev); });
}

std::optional<FoundInstall> find_daemon_install() {
    auto asking = ask_running_install();
    if (!asking) return std::nullopt;
    // The reader answers the caller with the first event and goes on
    // following the install into the record it made.
    struct Answer {
        std::mutex mutex;
        std::condition_variable given;
        bool answered = false;
        std::optional<FoundInstall> found;
    };
    auto answer = std::make_shared<Answer>();
    auto give = [answer](std::optional<FoundInstall> found) {
        std::lock_guard lock(answer->mutex);
        if (std::exchange(answer->answered, true)) return;
        answer->found = std::move(found);
        answer->given.notify_all();
    };
    auto reader = [give](base::Fd c) {
        install::InstallHandle handle;
        read_to_end(std::move(c), [&](const ipc::Event& ev) {
            if (handle) return take_event(handle, ev);
            auto found = running_install(ev);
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
    auto route = start_install(std::move(plan));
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

void cancel_install() {
    install::CANCEL_FLAG.store(true);
    client::cancel_install();
}

std::vector<DaemonError> apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& ops) {
    if (ops.empty()) return {};
    auto conn = client::connect_daemon();
    if (!conn && conn.error().timed_out) return {conn.error().text};
    if (!conn) {
        if (client::is_root()) {
            // Standing in for the daemon, this says what it would have said.
            std::vector<DaemonError> errors;
            for (const auto& e : install::apply_disk_ops(ops)) errors.emplace_back(e);
            return errors;
        }
        return {DaemonError(ipc::Failure(ipc::RefusalKind::NoDaemon))};
    }
    if (auto r = client::request_failure(std::move(*conn), ipc::Request::DiskOps{ops}); !r)
        return {DaemonError(std::move(r.error().message), std::move(r.error().reasons))};
    return {};
}

std::expected<void, std::string> apply_locale(const std::string& locale) {
    auto conn = client::connect_daemon();
    if (!conn && conn.error().timed_out) return std::unexpected(conn.error().text);
    // In this process the writes are this user's: a wizard that is not
    // root hears that nothing could be written.
    if (!conn) return install::apply_locale(platform::paths().host_root, locale);
    return client::request(std::move(*conn), ipc::Request::ApplyLocale{locale});
}

void prepare_locale(const std::string& locale) {
    // Without a daemon the install, in this process, makes it on its own.
    if (auto conn = client::connect_daemon())
        (void)client::request(std::move(*conn), ipc::Request::ApplyLocale{locale});
}

} // namespace real

namespace {

// The first line of a program's error output, as text.
std::string first_line(const std::string& bytes) {
    const std::string text = base::utf8::lossy(bytes);
    std::string_view t = base::utf8::trim(text);
    return std::string(base::utf8::trim(t.substr(0, t.find('\n'))));
}

class RealEffects final : public Effects {
public:
    bool tpm_present() override { return install::tpm_present(); }
    std::vector<disks::Disk> list_disks() override { return disks::enumerate(); }
    bool default_home_exists() override {
        struct stat st {};
        return ::stat(platform::paths().default_user_home.c_str(), &st) == 0;
    }
    std::vector<network::WifiNetwork> scan_wifi() override { return network::scan_wifi_networks(); }
    bool network_online() override { return network::network_online(); }

    std::expected<ipc::InstallPlan, std::string> plan_check(const WizardChoices& c) override {
        return app::plan_check(c, system_bytes());
    }
    std::optional<std::uint64_t> system_bytes() override {
        // The system's size is a walk of the whole tree the copy reads; it
        // does not change while the wizard runs, so every later check
        // (another disk, a changed choice) reuses the first measure, whether
        // the disk page's worker or the plan check made it.
        std::lock_guard lock(system_size_mutex_);
        if (!system_size_) system_size_ = install::system_bytes(platform::paths().host_root);
        return *system_size_;
    }
    InstallRoute launch_install(ipc::InstallPlan plan) override { return real::start_install(std::move(plan)); }
    void cancel_install() override { real::cancel_install(); }
    std::optional<FoundInstall> find_install() override { return real::ask_running_install(); }
    std::vector<DaemonError> apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& ops) override {
        return real::apply_disk_ops(ops);
    }
    std::expected<void, std::string> apply_locale(const std::string& code) override { return real::apply_locale(code); }
    void prepare_locale(const std::string& code) override { real::prepare_locale(code); }
    std::expected<void, DaemonError> stage_account(const std::string& user, const std::string& host,
                                                   const std::string& password, bool encrypt) override {
        auto r = client::request_failure(ipc::Request::StageAccount{user, host, password, encrypt});
        if (!r) return std::unexpected(DaemonError(std::move(r.error().message), std::move(r.error().reasons)));
        return {};
    }
    std::expected<void, std::string> finish_configure() override {
        return client::request(ipc::Request{ipc::Request::FinishConfigure{}});
    }
    std::expected<void, std::string> mark_configured() override {
        const auto& p = platform::paths();
        const std::string pending = p.marker("configure-pending");
        struct stat st {};
        if (::lstat(pending.c_str(), &st) != 0)
            return std::unexpected("remove " + pending + ": " + base::errno_text(errno));
        // "configured" first: a failure between the two leaves the system
        // still configuring, never with neither marker.
        const std::string done = p.marker("configured");
        base::WriteOptions empty;
        empty.mode = 0644;
        empty.no_follow = true;
        empty.sync = true;
        empty.replace = true;
        // A link or anything but a file in its place is refused, as the
        // in-place writer refused it; only a file is replaced.
        if (auto r = install::refuse_planted(done); !r) return std::unexpected("create " + done + ": " + r.error());
        if (auto w = base::write_file(done, "", empty); !w)
            return std::unexpected("create " + done + ": " + w.error().text);
        if (::unlink(pending.c_str()) != 0)
            return std::unexpected("remove " + pending + ": " + base::errno_text(errno));
        return {};
    }

    std::expected<base::Captured, std::string> run_nmcli(std::vector<std::string> args) override {
        return network::run_nmcli(args);
    }
    std::expected<int, std::string> run_systemctl(std::vector<std::string> args) override {
        args.insert(args.begin(), "systemctl");
        auto r = base::capture(args);
        if (!r) return std::unexpected(r.error());
        // A refusal is shown with systemctl's own words, not just a number.
        if (!r->exited_ok()) {
            const std::string said = first_line(r->err);
            if (!said.empty()) return std::unexpected(base::wait_status_text(r->status) + ": " + said);
        }
        return r->status;
    }
    void set_kiosk(bool on) override { kiosk::set_kiosk(on); }

    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    void spawn(Job job) override {
        std::thread([job = std::move(job)] {
            try {
                job();
            } catch (...) {
                // A worker answers with a message; nothing may escape the thread.
            }
        }).detach();
    }
    [[noreturn]] void end_process(int status) override {
        // Detached workers may still run: static destructors must not race
        // them, so skip them, but lose none of what was written.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }

private:
    // Outer empty: not measured yet; inner empty: the tree could not be read.
    std::optional<std::optional<std::uint64_t>> system_size_;
    std::mutex system_size_mutex_;
};

} // namespace

std::shared_ptr<Effects> real_effects() { return std::make_shared<RealEffects>(); }

} // namespace app
