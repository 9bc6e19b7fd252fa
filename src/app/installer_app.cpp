#include "app/installer_app.hpp"
#include "app/page_table.hpp"

namespace app {

InstallerApp::InstallerApp(std::optional<WindowSize> size, bool test_mode, bool configure_scenario,
                           std::shared_ptr<Effects> effects)
    : test(test_mode), configure(configure_scenario), fx(std::move(effects)) {
    tpm_present = fx->tpm_present();
    encrypt = tpm_present;
    account_needed = fx->default_home_exists() || test;
    // The first page needs no disks: they are listed beside it.
    list_disks_in_background();
    // Nor the networks: only the wireless page shows them.
    look_at_networks_in_background();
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

std::optional<std::chrono::milliseconds> InstallerApp::poll_interval() const {
    using namespace std::chrono_literals;
    if (apply_pending || wifi_busy || finishing || disk_list_job) return 100ms;
    return page_row(page).poll_interval;
}

bool InstallerApp::is_animating() const {
    return apply_pending || wifi_busy || finishing || page_row(page).poll_interval.has_value();
}

std::vector<Msg> InstallerApp::poll() {
    std::vector<Msg> out;
    if (disk_list_job) {
        std::lock_guard lock(disk_list_job->mutex);
        if (disk_list_job->result) out.push_back(Msg::DisksListed{});
    }
    collect_network_state(false);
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
    try {
        fx->spawn([fx = fx, slot] {
            auto found = fx->list_disks();
            std::lock_guard lock(slot->mutex);
            slot->result = std::move(found);
        });
    } catch (const std::exception&) {
        // No thread to be had: the rows still have to come.
        show_disks(fx->list_disks());
        return;
    }
    disk_list_job = std::move(slot);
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
    if (!network_job) return;
    std::unique_lock lock(network_job->mutex, std::defer_lock);
    if (wait) {
        lock.lock();
        fill_network_state(*fx, *network_job);
    } else if (!lock.try_lock() || !network_job->result) {
        return;
    }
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

} // namespace app
