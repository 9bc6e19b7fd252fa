#pragma once
// The wizard's outside world for tests: every answer is a field the test
// sets, every call leaves one line in `calls`, workers wait in `pending_jobs`
// until the test runs them on its own thread, and the messages they send
// wait in the recording sender until the test hands them to the wizard.

#include "app/effects.hpp"
#include "app/msg.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace support {

// Collects what workers send to the wizard, from any thread, until the
// test takes it.
class Outbox {
public:
    app::Post sender();
    std::vector<app::Msg> take();
    // Hands `app` what was sent so far, as the loop would.
    template <class App>
    void deliver(App& app) {
        for (app::Msg& m : take()) app.update(std::move(m));
    }

private:
    struct Box {
        std::mutex mutex;
        std::vector<app::Msg> sent;
    };
    std::shared_ptr<Box> box_ = std::make_shared<Box>();
};

class RecordingEffects : public app::Effects {
public:
    bool tpm = false;
    std::vector<disks::Disk> disks;
    bool home = false;
    std::vector<network::WifiNetwork> networks;
    bool online = false;
    // What the running system measures; unset: not measurable.
    std::optional<std::uint64_t> system_size;
    // Unset: a plan for the chosen disk, as the real check would give in test mode.
    std::function<std::expected<ipc::InstallPlan, std::string>(const app::WizardChoices&)> plan;
    std::expected<void, app::DaemonError> locale_result;
    std::expected<void, app::DaemonError> staging_result;
    std::expected<void, app::DaemonError> finish_result;
    std::expected<void, std::string> markers_result;
    std::vector<app::DaemonError> disk_ops_result;
    // Set: the batch throws this instead of answering, as a worker that
    // ran out of memory would.
    std::optional<std::string> disk_ops_throw;
    // Set: installs go to the real client (a test plan then runs the real
    // simulated install in this process).
    bool forward_install = false;
    // Set: stage_account and finish_configure go to the real client.
    bool forward_daemon = false;
    // Set: the disks are listed by this instead of `disks` (a real
    // enumeration filtered to the test's own devices).
    std::function<std::vector<disks::Disk>()> disk_source;
    // Set: disk operations go to the real client.
    bool forward_disk_ops = false;
    // Set: nmcli calls and the connectivity check run the program found on
    // the search path (the tests' stand-in).
    bool forward_nmcli = false;
    // Set: spawn throws this, as a thread that cannot be created does.
    std::optional<std::string> spawn_error;
    int systemctl_status = 0; // raw wait status
    std::optional<std::string> systemctl_spawn_error;
    std::chrono::steady_clock::time_point clock{};

    std::vector<std::string> calls;
    std::deque<app::Job> pending_jobs;
    install::InstallHandle last_handle;
    std::optional<ipc::InstallPlan> last_plan;
    std::vector<ipc::RemoteDiskOp> last_disk_ops;

    // Runs the queued workers, in order, on the calling thread.
    void run_jobs();
    // The sender to give the wizard (`set_sender`): what workers send, from
    // any thread, waits until `take_sent`.
    app::Post sender() { return outbox_.sender(); }
    std::vector<app::Msg> take_sent() { return outbox_.take(); }
    // Hands `app` what the workers sent so far, as the loop would.
    template <class App>
    void deliver(App& app) {
        outbox_.deliver(app);
    }
    // Runs the waiting workers and hands `app` what they sent, until
    // neither is left.
    template <class App>
    void settle(App& app) {
        for (;;) {
            run_jobs();
            auto sent = take_sent();
            if (sent.empty()) return;
            for (app::Msg& m : sent) app.update(std::move(m));
        }
    }
    void clear() { calls.clear(); }

    bool tpm_present() override { return tpm; }
    std::vector<disks::Disk> list_disks() override;
    // What `disks_generation` answers (nothing: it cannot tell).
    std::optional<std::string> generation;
    std::optional<std::string> disks_generation() override { return generation; }
    bool default_home_exists() override { return home; }
    std::vector<network::WifiNetwork> scan_wifi() override {
        calls.push_back("scan_wifi");
        return networks;
    }
    bool network_online() override;
    [[nodiscard]] std::expected<ipc::InstallPlan, std::string> plan_check(const app::WizardChoices& c) override;
    std::optional<std::uint64_t> system_bytes() override { return system_size; }
    app::InstallRoute launch_install(ipc::InstallPlan plan) override;
    void cancel_install() override { calls.push_back("cancel_install"); }
    // What the daemon answers a wizard asking which install it runs.
    std::optional<app::FoundInstall> running_install;
    std::optional<app::FoundInstall> find_install() override { return running_install; }
    std::vector<app::DaemonError> apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& ops) override;
    [[nodiscard]] std::expected<void, app::DaemonError> apply_locale(const std::string& code) override;
    void prepare_locale(const std::string& code) override { calls.push_back("prepare_locale " + code); }
    [[nodiscard]] std::expected<void, app::DaemonError>
    stage_account(const std::string& user, const std::string& host, const std::string& password, bool encrypt) override;
    [[nodiscard]] std::expected<void, app::DaemonError> finish_configure() override;
    [[nodiscard]] std::expected<void, std::string> mark_configured() override;
    [[nodiscard]] std::expected<base::Captured, std::string> run_nmcli(std::vector<std::string> args) override;
    [[nodiscard]] std::expected<int, std::string> run_systemctl(std::vector<std::string> args) override;
    void set_kiosk(bool on) override { calls.push_back(on ? "kiosk on" : "kiosk off"); }
    std::chrono::steady_clock::time_point now() override { return clock; }
    void sleep_for(std::chrono::milliseconds d) override { clock += d; }
    void spawn(app::Job job) override;
    void end_process(int status) override { calls.push_back("end " + std::to_string(status)); }

private:
    Outbox outbox_;
};

// A disk as the disk model would list it.
disks::Disk make_disk(std::string path, std::uint64_t size, std::vector<disks::Partition> parts = {},
                      std::optional<std::string> table = "gpt");

} // namespace support
