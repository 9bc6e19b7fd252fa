#include "app/installer_app.hpp"
#include "app/page_table.hpp"
#include "app/plan_check.hpp"

#include <zem/shell/app.hpp>

#include <cstdio>
#include <utility>
#include <base/files.hpp>

namespace app {

InstallerApp::InstallerApp(std::optional<WindowSize> size, bool test_mode, bool configure_scenario,
                           std::shared_ptr<Effects> effects)
    : test(test_mode), configure(configure_scenario), fx(std::move(effects)) {
    // Until the loop's channel is set: an answer nobody can take is said so.
    post = [](Msg) { std::fprintf(stderr, "installer: a worker answered before the loop was there\n"); };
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

void InstallerApp::set_channel_sender(zem::MessageSender<Msg> sender) {
    post = [sender = std::move(sender)](Msg m) { (void)sender.send(std::move(m)); };
}

void InstallerApp::set_sender(Post p) { post = std::move(p); }

bool InstallerApp::spawn(Job job) {
    try {
        fx->spawn(std::move(job));
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "installer: start worker: %s\n", e.what());
        return false;
    }
}

void InstallerApp::first_frame_shown() {
    // Only once: a language picked meanwhile lists the disks itself.
    if (std::exchange(start_up_work_begun, true)) return;
    if (!disk_listing) list_disks_in_background();
    if (!network_state_taken && !network_look_running) look_at_networks_in_background();
}

std::optional<std::chrono::milliseconds> InstallerApp::poll_interval() const { return page_row(page).poll_interval; }

bool InstallerApp::is_animating() const {
    return apply_pending || wifi_busy || finishing || page_row(page).animated;
}

std::vector<Msg> InstallerApp::poll() {
    const PageRow& row = page_row(page);
    return row.poll ? row.poll(*this) : std::vector<Msg>{};
}

void InstallerApp::list_disks_in_background() {
    const std::uint64_t job = ++last_job;
    // The first listing's worker also measures the system, once the disks
    // are shown: the rows need not wait for the walk.
    const bool measure = !system_measured && !system_measuring;
    const bool started = spawn([fx = fx, post = post, job, measure] {
        post(Msg::DisksListed{job, fx->list_disks()});
        if (measure) post(Msg::SystemMeasured{fx->system_bytes()});
    });
    if (!started) {
        // No thread to be had: the rows still have to come (unmarked: the
        // measure would hold the loop for the whole walk).
        show_disks(fx->list_disks());
        return;
    }
    disk_listing = job;
    if (measure) system_measuring = true;
}

void InstallerApp::take_disks(Msg::DisksListed& listed) {
    if (disk_listing != listed.job) return; // dropped: a newer listing was shown
    show_disks(std::move(listed.disks));
    if (!target_fits(*this)) target = {};
}

void InstallerApp::take_system_size(std::optional<std::uint64_t> bytes) {
    system_measuring = false;
    system_size = bytes;
    system_measured = true;
    if (!target_fits(*this)) target = {};
}

void InstallerApp::look_at_networks_in_background() {
    // A scan can take seconds: never on the loop.
    network_look_running = spawn([fx = fx, post = post] {
        Msg::NetworksFound found;
        found.networks = fx->scan_wifi();
        found.online = fx->network_online();
        post(std::move(found));
    });
}

void InstallerApp::take_network_state(Msg::NetworksFound& found) {
    network_look_running = false;
    network_state_taken = true;
    networks = std::move(found.networks);
    online = found.online;
    // The wireless page was waiting for it.
    if (waiting_entry && waiting_entry->to == Page::Wifi) {
        const WaitingEntry w = *std::exchange(waiting_entry, std::nullopt);
        if (page == w.from) set_page(Page::Wifi, w.step);
    }
}

void InstallerApp::show_disks(std::vector<disks::Disk> found) {
    disk_listing.reset();
    listed_disks = std::move(found);
    disk_rows = app::disk_rows(listed_disks);
}

std::optional<std::string> unfit_reason(const InstallerApp& a, const DiskRow& disk, const PartitionRow* partition) {
    return too_small_text(partition ? partition->size : disk.size, partition == nullptr, a.system_size);
}

bool target_fits(const InstallerApp& a) {
    using TS = TargetSelection;
    for (const DiskRow& disk : a.disk_rows) {
        if (std::holds_alternative<TS::WholeDisk>(a.target.kind)) {
            if (base::same_path(std::get<TS::WholeDisk>(a.target.kind).disk, disk.path))
                return !unfit_reason(a, disk, nullptr);
            continue;
        }
        for (const PartitionRow& p : disk.partitions) {
            const auto* part = std::get_if<TS::Partition>(&a.target.kind);
            const auto* gap = std::get_if<TS::FreeSpace>(&a.target.kind);
            const bool chosen =
                (part && !p.free && p.number == part->number && base::same_path(part->disk, disk.path)) ||
                (gap && p.free && p.start == gap->start && base::same_path(gap->disk, disk.path));
            if (chosen) return !unfit_reason(a, disk, &p);
        }
    }
    return true;
}

} // namespace app
