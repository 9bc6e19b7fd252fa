#include "support/wizard_effects.hpp"

#include "app/real_effects.hpp"
#include "client/client.hpp"

#include <stdexcept>
#include <utility>

namespace support {

void RecordingEffects::run_jobs() {
    while (!pending_jobs.empty()) {
        app::Job job = std::move(pending_jobs.front());
        pending_jobs.pop_front();
        job();
    }
}

app::Post Outbox::sender() {
    return [box = box_](app::Msg m) {
        std::lock_guard lock(box->mutex);
        box->sent.push_back(std::move(m));
    };
}

std::vector<app::Msg> Outbox::take() {
    std::lock_guard lock(box_->mutex);
    return std::exchange(box_->sent, {});
}

std::vector<disks::Disk> RecordingEffects::list_disks() {
    calls.push_back("list_disks");
    if (disk_source) return disk_source();
    return disks;
}

std::expected<ipc::InstallPlan, std::string> RecordingEffects::plan_check(const app::WizardChoices& c) {
    calls.push_back("plan_check");
    if (plan) return plan(c);
    ipc::InstallPlan p;
    if (auto* w = std::get_if<app::TargetSelection::WholeDisk>(&c.target.kind)) p.disk = w->disk;
    p.mode = ipc::TargetMode{ipc::TargetMode::WholeDisk{}};
    p.locale = c.language;
    p.test = c.test;
    return p;
}

app::InstallRoute RecordingEffects::launch_install(ipc::InstallPlan p) {
    calls.push_back("launch_install");
    last_plan = p;
    app::InstallRoute route(std::make_shared<install::InstallStatus>());
    if (forward_install) {
        auto started = app::real::start_install(std::move(p));
        // The tests follow the record alone; an engine this process runs
        // ends with its install.
        if (started.engine.joinable()) started.engine.detach();
        route = std::move(started.route);
    }
    last_handle = route.handle;
    return route;
}

std::vector<app::DaemonError> RecordingEffects::apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& ops) {
    calls.push_back("apply_disk_ops " + std::to_string(ops.size()));
    last_disk_ops = ops;
    if (disk_ops_throw) throw std::runtime_error(*disk_ops_throw);
    if (forward_disk_ops) return app::real::apply_disk_ops(ops);
    return disk_ops_result;
}

std::expected<void, app::DaemonError> RecordingEffects::apply_locale(const std::string& code) {
    calls.push_back("apply_locale " + code);
    return locale_result;
}

std::expected<void, app::DaemonError> RecordingEffects::stage_account(const std::string& user, const std::string& host,
                                                                      const std::string& password, bool encrypt) {
    calls.push_back("stage_account " + user + " " + host + " " + password + " " + (encrypt ? "1" : "0"));
    if (forward_daemon) {
        return app::real::answered(client::request_failure(ipc::Request::StageAccount{user, host, password, encrypt}));
    }
    return staging_result;
}

std::expected<void, app::DaemonError> RecordingEffects::finish_configure() {
    calls.push_back("finish_configure");
    if (forward_daemon)
        return app::real::answered(client::request_failure(ipc::Request{ipc::Request::FinishConfigure{}}));
    return finish_result;
}

std::expected<void, std::string> RecordingEffects::mark_configured() {
    calls.push_back("mark_configured");
    return markers_result;
}

std::expected<base::Captured, std::string> RecordingEffects::run_nmcli(std::vector<std::string> args) {
    std::string line = "nmcli";
    for (auto& a : args) line += " " + a;
    calls.push_back(line);
    if (forward_nmcli) return network::run_nmcli(args);
    return base::Captured{};
}

bool RecordingEffects::network_online() {
    calls.push_back("network_online");
    if (forward_nmcli) return network::network_online();
    return online;
}

std::expected<int, std::string> RecordingEffects::run_systemctl(std::vector<std::string> args) {
    std::string line = "systemctl";
    for (auto& a : args) line += " " + a;
    calls.push_back(line);
    if (systemctl_spawn_error) return std::unexpected(*systemctl_spawn_error);
    return systemctl_status;
}

void RecordingEffects::spawn(app::Job job) {
    calls.push_back("spawn");
    if (spawn_error) throw std::runtime_error(*spawn_error);
    pending_jobs.push_back(std::move(job));
}

disks::Disk make_disk(std::string path, std::uint64_t size, std::vector<disks::Partition> parts,
                      std::optional<std::string> table) {
    disks::Disk d;
    d.path = std::move(path);
    d.size_bytes = size;
    d.partitions = std::move(parts);
    d.table = std::move(table);
    d.kind = disks::DeviceKind::SATA;
    d.label = "Test Disk";
    return d;
}

} // namespace support
