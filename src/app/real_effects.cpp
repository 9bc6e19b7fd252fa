// The wizard's side effects on the real machine.

#include "app/real_effects.hpp"

#include "app/effects.hpp"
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
#include <base/work_pool.hpp>

#include <mutex>
#include <stdexcept>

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

StartedInstall handle_with_error(std::string error, std::vector<ipc::Refusal> reasons = {}) {
    install::InstallSnapshot start;
    start.error = std::move(error);
    start.reasons = std::move(reasons);
    StartedInstall failed;
    failed.route = std::make_shared<install::InstallStatus>(std::move(start));
    return failed;
}

} // namespace

namespace {

// `conn` with `req` written on it; why not.
std::expected<base::Fd, std::string> asked(base::Fd conn, const ipc::Request& req) {
    if (auto w = ipc::write_line(conn.get(), req); !w) return std::unexpected(w.error());
    return conn;
}

StartedInstall in_process(ipc::InstallPlan plan) {
    install::EngineRun run = install::start_engine_run(std::move(plan));
    StartedInstall started;
    started.route = std::move(run.handle);
    started.engine = std::move(run.thread);
    return started;
}

} // namespace

StartedInstall start_install(ipc::InstallPlan plan) {
    if (plan.test) return in_process(std::move(plan));
    auto conn = client::connect_daemon();
    // A daemon that is there but takes no connection may be running an
    // install of its own: nothing is done beside it.
    if (!conn && conn.error().timed_out) return handle_with_error(conn.error().text, {conn.error().failure().reason});
    if (!conn) {
        if (client::is_root()) {
            log_line("ipc: daemon unreachable (" + conn.error().text + "); running the engine in-process");
            return in_process(std::move(plan));
        }
        log_line("ipc: daemon unreachable (" + conn.error().text + ") and not root");
        const ipc::Failure none(ipc::RefusalKind::NoDaemon);
        return handle_with_error(none.text(), {none.reason});
    }
    auto sent = asked(std::move(*conn), ipc::Request::Install{plan});
    // The request never reached the daemon: nothing was written.
    if (!sent)
        return handle_with_error(sent.error(), {ipc::make_refusal(ipc::RefusalKind::Unexpected, {sent.error()}),
                                                ipc::make_refusal(ipc::RefusalKind::Untouched, {})});
    StartedInstall started;
    started.route.daemon = std::make_shared<base::Fd>(std::move(*sent));
    return started;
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

void cancel_install(const install::InstallHandle& in_process) {
    if (in_process) (void)in_process->request_cancel();
    client::cancel_install();
}

std::expected<void, DaemonError> answered(std::expected<void, ipc::Event::Failed> r) {
    if (!r) return std::unexpected(DaemonError(std::move(r.error().message), std::move(r.error().reasons)));
    return {};
}

std::vector<DaemonError> apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& ops) {
    if (ops.empty()) return {};
    auto conn = client::connect_daemon();
    if (!conn && conn.error().timed_out) return {DaemonError(conn.error().text, {conn.error().failure().reason})};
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

std::expected<void, DaemonError> apply_locale(const std::string& locale) {
    auto conn = client::connect_daemon();
    if (!conn && conn.error().timed_out)
        return std::unexpected(DaemonError(conn.error().text, {conn.error().failure().reason}));
    // In this process the writes are this user's: a wizard that is not
    // root hears that nothing could be written.
    if (!conn) {
        if (auto r = install::apply_locale(platform::paths().host_root, locale); !r)
            return std::unexpected(DaemonError(ipc::Failure(ipc::RefusalKind::LocaleFailed, {r.error()})));
        return {};
    }
    return answered(client::request_failure(std::move(*conn), ipc::Request::ApplyLocale{locale}));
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
    std::optional<std::string> disks_generation() override { return disks::listing_generation(); }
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
    InstallRoute launch_install(ipc::InstallPlan plan) override {
        auto started = real::start_install(std::move(plan));
        // A new install starts only once the last one published its end,
        // which is its engine's last act: the join is at once.
        if (engine_.joinable()) engine_.join();
        engine_ = std::move(started.engine);
        engine_status_ = engine_.joinable() ? started.route.handle : nullptr;
        return std::move(started.route);
    }
    void cancel_install() override { real::cancel_install(engine_status_); }
    std::optional<FoundInstall> find_install() override { return real::ask_running_install(); }
    std::vector<DaemonError> apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& ops) override {
        return real::apply_disk_ops(ops);
    }
    std::expected<void, DaemonError> apply_locale(const std::string& code) override { return real::apply_locale(code); }
    void prepare_locale(const std::string& code) override { real::prepare_locale(code); }
    std::expected<void, DaemonError> stage_account(const std::string& user, const std::string& host,
                                                   const std::string& password, bool encrypt) override {
        return real::answered(client::request_failure(ipc::Request::StageAccount{user, host, password, encrypt}));
    }
    std::expected<void, DaemonError> finish_configure() override {
        return real::answered(client::request_failure(ipc::Request{ipc::Request::FinishConfigure{}}));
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
        if (auto started = workers_.run_now(std::move(job)); !started) throw std::runtime_error(started.error());
    }
    [[noreturn]] void end_process(int status) override {
        // Workers may still run (a wireless scan, a program that takes its
        // time), and so may an install this process runs: joining them
        // would hold the quit for as long, and static destructors must not
        // race them. The process ends at once, with none of what was
        // written lost.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }

    // Reached only where the process goes on without the wizard (tests and
    // tools): an install this process runs is stopped, for no one follows
    // it any more, and every worker is waited for.
    ~RealEffects() override {
        if (engine_status_) (void)engine_status_->request_cancel();
        if (engine_.joinable()) engine_.join();
    }

private:
    // The install this process's engine runs (or ran last), cancelled
    // through its status; the loop alone starts and cancels installs.
    base::WorkThread engine_;
    install::InstallHandle engine_status_;
    // Outer empty: not measured yet; inner empty: the tree could not be read.
    std::optional<std::optional<std::uint64_t>> system_size_;
    std::mutex system_size_mutex_;
    // Each worker on a thread of its own, at once. Last, so that it goes
    // first: its work may use everything above until it is joined.
    base::WorkPool workers_{{}};
};

} // namespace

std::shared_ptr<Effects> real_effects() { return std::make_shared<RealEffects>(); }

} // namespace app
