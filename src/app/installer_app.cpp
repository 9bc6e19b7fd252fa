#include "app/installer_app.hpp"
#include "app/mount_watch.hpp"
#include "app/page_table.hpp"
#include "app/plan_check.hpp"
#include "install/preflight.hpp"
#include "i18n/translate.hpp"
#include "platform/system_paths.hpp"

#include <zem/shell/app.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <base/files.hpp>

namespace app {

InstallerApp::InstallerApp(std::optional<WindowSize> size, bool test_mode, bool configure_scenario,
                           std::shared_ptr<Effects> shared)
    : test(test_mode), configure(configure_scenario), effects(std::move(shared)), fx(effects.get()) {
    // Until the loop's channel is set: an answer nobody can take is said so.
    post = [](Msg) { std::fprintf(stderr, "installer: a worker answered before the loop was there\n"); };
    tpm_present = fx->tpm_present();
    account.encrypt = tpm_present;
    account_needed = fx->default_home_exists() || test;
    // The disks and the networks are looked at once the first page is shown
    // (first_frame_shown): it needs neither.
    if (size) layout_size = *size;
    requested_window_size = size;
}

void InstallerApp::surface_resized(std::uint32_t w, std::uint32_t h) {
    // The area the pages are drawn in, under the window's title band: a
    // window asked for at 900x500 shows them in less than 500 px, and
    // what is sized by the height (the navigation cards, the short
    // window's layout) must fit that.
    if (w == 0 || h == 0) return;
    layout_size = {w, h};
}

std::string InstallerApp::app_id() const { return "net.tavix.Installer"; }

void InstallerApp::set_channel_sender(zem::MessageSender<Msg> sender) {
    post = [sender = std::move(sender)](Msg m) { (void)sender.send(std::move(m)); };
}

void InstallerApp::set_sender(Post p) { post = std::move(p); }

bool InstallerApp::open_dialog(Dialog d) {
    if (dialog_open()) return false;
    dialog = std::move(d);
    return true;
}

std::optional<std::string> InstallerApp::shown_error() const {
    if (const auto* e = dialog_as<ErrorDialog>()) return e->text;
    return std::nullopt;
}

void InstallerApp::show_error(std::string text, bool no_failure) { dialog = ErrorDialog{std::move(text), no_failure}; }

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
    if (!disk.listing) list_disks_in_background();
    if (!wireless.state_taken && !wireless.look_running) look_at_networks_in_background();
    // A wizard started while an install runs (the one that started it was
    // ended) follows that install rather than offer its disk for another.
    if (configure) return;
    if (reactor) {
        auto watch = MountWatch::attach(*reactor, platform::paths().proc + "/self/mountinfo",
                                        [post = post] { post(Msg::MountsChanged{}); });
        if (watch) mount_watch = std::move(*watch);
        else std::fprintf(stderr, "installer: watch the mounts: %s\n", watch.error().c_str());
    }
    if (spawn([fx = fx, post = post] { post(Msg::InstallFound{fx->find_install()}); })) return;
    // No thread to be had: asked here (the daemon answers at once).
    Msg::InstallFound found{fx->find_install()};
    take_found_install(found);
}

std::optional<std::chrono::milliseconds> InstallerApp::poll_interval() const { return page_row(page).poll_interval; }

bool InstallerApp::is_animating() const {
    return dialog_is<Applying>() || wireless.busy() || finish.running || page_row(page).animated;
}

std::vector<Msg> InstallerApp::poll() {
    const PageRow& row = page_row(page);
    return row.poll ? row.poll(*this) : std::vector<Msg>{};
}

namespace {

// A walk that looks at the disk page while the running system is measured
// must not race the measure, which takes seconds or less: in test mode,
// while the file TAVIX_TEST_MEASURE_HOLD names exists, the measure waits
// (ten minutes at most, so a walk that died leaves nothing held for good).
void hold_measure() {
    const char* hold = std::getenv("TAVIX_TEST_MEASURE_HOLD");
    if (!hold || !*hold) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    std::error_code ec;
    while (std::filesystem::exists(hold, ec) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace

void InstallerApp::list_disks_in_background() {
    const std::uint64_t job = ++last_job;
    // Read before the worker lists: a change made while it runs moves it.
    auto generation = fx->disks_generation();
    // The first listing's worker also measures the system, once the disks
    // are shown: the rows need not wait for the walk.
    const bool measure = !disk.system_measured && !disk.system_measuring;
    const bool started = spawn([fx = fx, post = post, job, measure, test = test] {
        post(Msg::DisksListed{job, fx->list_disks()});
        if (!measure) return;
        if (test) hold_measure();
        post(Msg::SystemMeasured{fx->system_bytes()});
    });
    if (!started) {
        // No thread to be had: the rows still have to come (unmarked: the
        // measure would hold the loop for the whole walk).
        show_disks(fx->list_disks());
        disk.shown_generation = std::move(generation);
        return;
    }
    disk.listing = job;
    disk.listing_generation = std::move(generation);
    if (measure) disk.system_measuring = true;
}

void InstallerApp::take_disks(Msg::DisksListed& listed) {
    if (disk.listing != listed.job) return; // dropped: a newer listing was shown
    auto generation = std::exchange(disk.listing_generation, std::nullopt);
    show_disks(std::move(listed.disks));
    disk.shown_generation = std::move(generation);
    if (!target_fits(*this)) disk.target = {};
    if (page == Page::Disk && std::exchange(disk.mounts_stale, false)) list_disks_in_background();
}

bool InstallerApp::disks_may_have_changed() {
    // Compared with the listing running, else with the one shown; where
    // either side is unknown, it may have.
    const auto& basis = disk.listing ? disk.listing_generation : disk.shown_generation;
    if (!basis) return true;
    const auto now = fx->disks_generation();
    return !now || *now != *basis;
}

bool InstallerApp::disks_known_changed() {
    const auto& basis = disk.listing ? disk.listing_generation : disk.shown_generation;
    if (!basis) return false;
    const auto now = fx->disks_generation();
    return now && *now != *basis;
}

void InstallerApp::mounts_changed() {
    disk.mounts_stale = true;
    // A batch being applied changes the mounts itself, and lists the disks
    // when it is done; a listing running may have read the table before
    // the change, so the next one follows it.
    if (page != Page::Disk || dialog_is<Applying>() || disk.listing) return;
    disk.mounts_stale = false;
    list_disks_in_background();
}

void InstallerApp::take_system_size(std::optional<std::uint64_t> bytes) {
    disk.system_measuring = false;
    // What the daemon found the system to need meanwhile stands: the system
    // only grows while the wizard runs.
    if (disk.system_size && (!bytes || *bytes < *disk.system_size)) bytes = disk.system_size;
    disk.system_size = bytes;
    disk.system_measured = true;
    if (!target_fits(*this)) disk.target = {};
}

void InstallerApp::take_system_need(std::uint64_t need) {
    // The system's size is the one place its need comes from: the least
    // size that needs as much.
    std::uint64_t used = need > install::NEED_EXTRA ? (need - install::NEED_EXTRA) / 11 * 10 : 0;
    while (install::system_need(used) < need) ++used;
    if (disk.system_size && *disk.system_size >= used) return;
    disk.system_size = used;
    // A choice that no longer fits is dropped, as when the measure finds it
    // too small: Continue then says why it does not answer.
    if (!target_fits(*this)) disk.target = {};
}

void InstallerApp::look_at_networks_in_background() {
    // A scan can take seconds: never on the loop.
    wireless.look_running = spawn([fx = fx, post = post] {
        Msg::NetworksFound found;
        found.networks = fx->scan_wifi();
        found.online = fx->network_online();
        post(std::move(found));
    });
}

void InstallerApp::take_network_state(Msg::NetworksFound& found) {
    wireless.look_running = false;
    wireless.state_taken = true;
    wireless.networks = std::move(found.networks);
    wireless.online = found.online;
    // The wireless page was waiting for it.
    if (waiting_entry && waiting_entry->to == Page::Wifi) {
        const WaitingEntry w = *std::exchange(waiting_entry, std::nullopt);
        if (page == w.from) set_page(Page::Wifi, w.step);
    }
}

void InstallerApp::show_disks(std::vector<disks::Disk> found) {
    disk.listing.reset();
    disk.listing_generation.reset();
    disk.shown_generation.reset();
    disk.listed = std::move(found);
    disk.rows = app::disk_rows(disk.listed);
    if (auto before = std::exchange(disk.rows_before_install, std::nullopt)) {
        // The install stopped on a disk that takes no writes: installing
        // again, as the failure advises, cannot work there, and the reason
        // the daemon gave is the kernel's English; the user reads why in
        // their language instead.
        if (auto* e = dialog_as<ErrorDialog>(); e && !e->no_failure)
            if (const DiskRow* row = target_row(*this); row && row->read_only)
                e->text = i18n::translate_with("error.install_read_only", {{"disk", row->label}});
        if (!is_none(disk.target) && !target_survives(disk.target, *before, disk.rows)) disk.target = {};
    }
}

const DiskRow* target_row(const InstallerApp& a) {
    const TargetSelection& t = a.disk.target;
    const std::string* path = nullptr;
    if (auto* w = std::get_if<TargetSelection::WholeDisk>(&t.kind)) path = &w->disk;
    else if (auto* p = std::get_if<TargetSelection::Partition>(&t.kind)) path = &p->disk;
    else if (auto* f = std::get_if<TargetSelection::FreeSpace>(&t.kind)) path = &f->disk;
    if (path == nullptr) return nullptr;
    for (const DiskRow& r : a.disk.rows)
        if (base::same_path(r.path, *path)) return &r;
    return nullptr;
}

std::optional<std::string> unfit_reason(const InstallerApp& a, const DiskRow& disk, const PartitionRow* partition) {
    // What cannot be written to says so before any size: no size would help.
    if (disk.read_only) return i18n::translate("disk.read_only");
    // What an interrupted resize may have damaged is offered for deletion only.
    if (partition && partition->interrupted) return partition->hold;
    if (partition && partition->in_use) return partition->in_use;
    // A table no change may be made to places nothing in it.
    if (partition && disk.table_fault) return disk.table_fault;
    // Erasing the disk would take a partition the system is using with it.
    if (!partition)
        for (const PartitionRow& p : disk.partitions)
            if (p.in_use) return p.in_use;
    return size_reason(a, partition ? partition->size : disk.size, partition == nullptr);
}

bool fitness_pending(const InstallerApp& a) { return a.disk.system_measuring && !a.disk.system_measured; }

std::optional<std::string> size_reason(const InstallerApp& a, std::uint64_t bytes, bool whole_disk) {
    // A target chosen now could be dropped a moment later, in silence, when
    // the measure finds it too small: none is offered until it is known.
    if (fitness_pending(a)) return i18n::translate("disk.measuring");
    return too_small_text(bytes, whole_disk, a.disk.system_size);
}

bool target_fits(const InstallerApp& a) {
    using TS = TargetSelection;
    const TargetSelection& target = a.disk.target;
    for (const DiskRow& disk : a.disk.rows) {
        if (std::holds_alternative<TS::WholeDisk>(target.kind)) {
            if (base::same_path(std::get<TS::WholeDisk>(target.kind).disk, disk.path))
                return !unfit_reason(a, disk, nullptr);
            continue;
        }
        for (const PartitionRow& p : disk.partitions) {
            const auto* part = std::get_if<TS::Partition>(&target.kind);
            const auto* gap = std::get_if<TS::FreeSpace>(&target.kind);
            const bool chosen =
                (part && !p.free && p.number == part->number && base::same_path(part->disk, disk.path)) ||
                (gap && p.free && p.start == gap->start && base::same_path(gap->disk, disk.path));
            if (chosen) return !unfit_reason(a, disk, &p);
        }
    }
    return true;
}

} // namespace app
