#include "app/installer_app.hpp"
#include "app/page_table.hpp"
#include "app/plan_check.hpp"

#include <utility>

namespace app {

InstallerApp::InstallerApp(std::optional<WindowSize> size, bool test_mode, bool configure_scenario,
                           std::shared_ptr<Effects> effects)
    : test(test_mode), configure(configure_scenario), fx(std::move(effects)) {
    tpm_present = fx->tpm_present();
    encrypt = tpm_present;
    account_needed = fx->default_home_exists() || test;
    // The disks and the networks are looked at once the first page is shown
    // (first_frame_shown): it needs neither.
    if (size) layout_size = *size;
    requested_window_size = size;
}

void InstallerApp::surface_resized(std::uint32_t w, std::uint32_t h) {
    // A size asked for is the one the layouts were made for; the compositor
    // may still hand a different one, which the toolkit scales to.
    if (requested_window_size || w == 0 || h == 0) return;
    layout_size = {w, h};
}

std::string InstallerApp::app_id() const { return "net.tavix.Installer"; }

void InstallerApp::first_frame_shown() {
    // Only once: a language picked meanwhile lists the disks itself.
    if (std::exchange(start_up_work_begun, true)) return;
    if (!disk_list_job) list_disks_in_background();
    if (!network_state_taken) look_at_networks_in_background();
}

std::optional<std::chrono::milliseconds> InstallerApp::poll_interval() const {
    using namespace std::chrono_literals;
    // Before the first frame too, so the poll is there for the workers' answers.
    if (!start_up_work_begun || apply_pending || wifi_busy || finishing || disk_list_job || system_size_job) return 100ms;
    return page_row(page).poll_interval;
}

bool InstallerApp::is_animating() const {
    return apply_pending || wifi_busy || finishing || page_row(page).poll_interval.has_value();
}

std::vector<Msg> InstallerApp::poll() {
    std::vector<Msg> out;
    bool listed = false;
    if (disk_list_job) {
        std::lock_guard lock(disk_list_job->mutex);
        listed = disk_list_job->result.has_value();
    }
    collect_network_state(false);
    if (!listed && system_size_job) {
        std::lock_guard lock(system_size_job->mutex);
        listed = system_size_job->result.has_value();
    }
    if (listed) out.push_back(Msg::DisksListed{});
    for (Msg& m : poll_work()) out.push_back(std::move(m));
    return out;
}

std::vector<Msg> InstallerApp::poll_work() {
    if (apply_pending) return {Msg::ApplyOps{}};
    if (wifi_busy) return {Msg::PollWifiJob{}};
    if (finishing) return {Msg::PollFinish{}};
    const PageRow& row = page_row(page);
    return row.poll ? row.poll(*this) : std::vector<Msg>{};
}

void InstallerApp::list_disks_in_background() {
    auto slot = std::make_shared<DiskListSlot>();
    // The first listing's worker also measures the system, once the disks
    // are shown: the rows need not wait for the walk.
    std::shared_ptr<SystemSizeSlot> measure;
    if (!system_measured && !system_size_job) measure = std::make_shared<SystemSizeSlot>();
    try {
        fx->spawn([fx = fx, slot, measure] {
            auto found = fx->list_disks();
            {
                std::lock_guard lock(slot->mutex);
                slot->result = std::move(found);
            }
            if (!measure) return;
            auto size = fx->system_bytes();
            std::lock_guard lock(measure->mutex);
            measure->result = size;
        });
    } catch (const std::exception&) {
        // No thread to be had: the rows still have to come (unmarked: the
        // measure would hold the loop for the whole walk).
        show_disks(fx->list_disks());
        return;
    }
    disk_list_job = std::move(slot);
    if (measure) system_size_job = std::move(measure);
}

namespace {

void fill_network_state(Effects& fx, NetworkStateSlot& slot) {
    if (slot.result) return;
    NetworkStateSlot::Found found;
    found.networks = fx.scan_wifi();
    found.online = fx.network_online();
    slot.result = std::move(found);
}

} // namespace

void InstallerApp::look_at_networks_in_background() {
    auto slot = std::make_shared<NetworkStateSlot>();
    network_job = slot;
    try {
        fx->spawn([fx = fx, slot] {
            std::lock_guard lock(slot->mutex);
            fill_network_state(*fx, *slot);
        });
    } catch (const std::exception&) {
        // No thread to be had: the wireless page asks when it is entered.
    }
}

void InstallerApp::collect_network_state(bool wait) {
    if (!network_job) {
        // A page that needs the answer before the start-up look began (one
        // restored before the first frame): asked here.
        if (!wait || start_up_work_begun) return;
        network_job = std::make_shared<NetworkStateSlot>();
    }
    std::unique_lock lock(network_job->mutex, std::defer_lock);
    if (wait) {
        lock.lock();
        fill_network_state(*fx, *network_job);
    } else if (!lock.try_lock() || !network_job->result) {
        return;
    }
    network_state_taken = true;
    networks = std::move(network_job->result->networks);
    online = network_job->result->online;
    lock.unlock();
    network_job.reset();
}

void InstallerApp::show_disks(std::vector<disks::Disk> found) {
    disk_list_job.reset();
    listed_disks = std::move(found);
    disk_rows = app::disk_rows(listed_disks);
}

void InstallerApp::collect_disk_list() {
    if (!disk_list_job) return;
    std::optional<std::vector<disks::Disk>> found;
    {
        std::lock_guard lock(disk_list_job->mutex);
        found = std::move(disk_list_job->result);
    }
    if (found) show_disks(std::move(*found));
}

std::optional<std::string> unfit_reason(const InstallerApp& a, const DiskRow& disk, const PartitionRow* partition) {
    return too_small_text(partition ? partition->size : disk.size, partition == nullptr, a.system_size);
}

bool target_fits(const InstallerApp& a) {
    using TS = TargetSelection;
    for (const DiskRow& disk : a.disk_rows) {
        if (std::holds_alternative<TS::WholeDisk>(a.target.kind)) {
            if (install::same_path(std::get<TS::WholeDisk>(a.target.kind).disk, disk.path))
                return !unfit_reason(a, disk, nullptr);
            continue;
        }
        for (const PartitionRow& p : disk.partitions) {
            const auto* part = std::get_if<TS::Partition>(&a.target.kind);
            const auto* gap = std::get_if<TS::FreeSpace>(&a.target.kind);
            const bool chosen = (part && !p.free && p.number == part->number && install::same_path(part->disk, disk.path)) ||
                                (gap && p.free && p.start == gap->start && install::same_path(gap->disk, disk.path));
            if (chosen) return !unfit_reason(a, disk, &p);
        }
    }
    return true;
}

void InstallerApp::collect_system_size() {
    if (!system_size_job) return;
    std::optional<std::optional<std::uint64_t>> measured;
    {
        std::lock_guard lock(system_size_job->mutex);
        measured = std::move(system_size_job->result);
    }
    if (!measured) return;
    system_size_job.reset();
    system_size = *measured;
    system_measured = true;
}

} // namespace app
