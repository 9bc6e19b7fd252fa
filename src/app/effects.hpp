#pragma once
// Everything the wizard does to the world outside its own state, behind one
// interface: the real implementation talks to the machine, the tests' one
// records the calls and answers from fields. The wizard's state and `update`
// reach outside through nothing else, so a test sees every side effect.

#include "app/daemon_error.hpp"
#include "app/msg.hpp"
#include "app/plan_check.hpp"
#include "disks/disks.hpp"
#include "install/engine.hpp"
#include "ipc/protocol.hpp"
#include "network/network.hpp"

#include <base/fd.hpp>
#include <base/process.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Where a started install's news comes from: this process's engine keeps a
// record (`handle`, read whenever it tells of a change); the daemon sends
// its events on `daemon`, the connection the request went on, which the
// wizard reads on its loop (`InstallFeed`).
struct InstallRoute {
    InstallRoute() = default;
    // Implicit: a record is a whole route.
    InstallRoute(install::InstallHandle h) : handle(std::move(h)) {}
    install::InstallHandle handle;
    std::shared_ptr<base::Fd> daemon;
};

// Work for a worker thread, which the effects own and join; it sends its
// answer to the loop as a message and never touches the wizard's state.
using Job = std::function<void()>;

class Effects {
public:
    virtual ~Effects() = default;

    // Probes made while the wizard is built.
    virtual bool tpm_present() = 0;
    virtual std::vector<disks::Disk> list_disks() = 0;
    // A text that stays the same while no listing could differ
    // (`disks::listing_generation`); nothing where that cannot be told,
    // which the wizard takes as a change.
    virtual std::optional<std::string> disks_generation() { return std::nullopt; }
    virtual bool default_home_exists() = 0;
    virtual std::vector<network::WifiNetwork> scan_wifi() = 0;
    virtual bool network_online() = 0;

    // The plan check, the install engine and the daemon.
    [[nodiscard]] virtual std::expected<ipc::InstallPlan, std::string> plan_check(const WizardChoices& choices) = 0;
    // The running system's size as the copy will read it (a walk of the
    // whole tree: called on a worker); nothing where it cannot be measured.
    virtual std::optional<std::uint64_t> system_bytes() { return std::nullopt; }
    // Starts the install of a checked plan (in the daemon, or in this
    // process where the daemon is unreachable) and returns at once where its
    // news will come from.
    virtual InstallRoute launch_install(ipc::InstallPlan plan) = 0;
    virtual void cancel_install() = 0;
    // The install the daemon runs, if any (called on a worker): the
    // question asked of the daemon, whose answer the wizard reads on its
    // loop, or the install found; nothing where no daemon answers.
    virtual std::optional<FoundInstall> find_install() { return std::nullopt; }
    virtual std::vector<DaemonError> apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& ops) = 0;
    [[nodiscard]] virtual std::expected<void, DaemonError> apply_locale(const std::string& code) = 0;
    // The language the install will give the target, told the daemon as
    // soon as it is chosen so that what the target needs for it is made
    // while the user goes on (called on a worker; the answer is not needed:
    // the install makes it itself where this did not).
    virtual void prepare_locale(const std::string& /*code*/) {}
    [[nodiscard]] virtual std::expected<void, DaemonError>
    stage_account(const std::string& user, const std::string& host, const std::string& password, bool encrypt) = 0;
    [[nodiscard]] virtual std::expected<void, DaemonError> finish_configure() = 0;
    // Removes "configure-pending", then creates the empty "configured".
    [[nodiscard]] virtual std::expected<void, std::string> mark_configured() = 0;

    // Programs, with explicit argument lists (never a shell).
    [[nodiscard]] virtual std::expected<base::Captured, std::string> run_nmcli(std::vector<std::string> args) = 0;
    // Waits for systemctl; its wait status, or why it failed: it could not
    // start, or it refused in words of its own (its wait status, then the
    // first line it wrote to standard error).
    [[nodiscard]] virtual std::expected<int, std::string> run_systemctl(std::vector<std::string> args) = 0;
    virtual void set_kiosk(bool on) = 0;

    // Time and threads.
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
    // Runs `job` on a thread of its own, at once; throws what starting a
    // thread throws.
    virtual void spawn(Job job) = 0;
    // Ends the process with `status`. The real one never returns (standard
    // output and error flushed, then _exit, so no destructor races a worker);
    // callers return straight after it, so a recording stand-in may return.
    virtual void end_process(int status) = 0;
};

std::shared_ptr<Effects> real_effects();

} // namespace app
