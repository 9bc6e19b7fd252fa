#pragma once
// The wizard: its whole state, the page flow, message handling and the
// toolkit's application interface. Pages are pure functions of this state
// (src/app/pages); everything that reaches outside goes through `fx`.

#include "app/daemon_error.hpp"
#include "app/disk_editor.hpp"
#include "app/disk_rows.hpp"
#include "app/effects.hpp"
#include "app/msg.hpp"
#include "app/wifi_state.hpp"
#include "install/engine.hpp"
#include "network/network.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zem {
struct Element;
struct WindowConfig;
} // namespace zem

namespace app {

// What the end of the configure scenario came to, left by its worker.
struct FinishOutcome {
    enum class Kind { StagingFailed, Staged, Configured } kind = Kind::Configured;
    DaemonError error;
};
struct FinishSlot {
    std::mutex mutex;
    std::optional<FinishOutcome> result;
};

// Where a disk listing running on a worker leaves the disks it found.
struct DiskListSlot {
    std::mutex mutex;
    std::optional<std::vector<disks::Disk>> result;
};

// Where the running system's size, measured on a worker, is left.
struct SystemSizeSlot {
    std::mutex mutex;
    // Outer empty: not measured yet; inner empty: it could not be measured.
    std::optional<std::optional<std::uint64_t>> result;
};

using WindowSize = std::pair<std::uint32_t, std::uint32_t>;

class InstallerApp {
public:
    using Msg = app::Msg;

    InstallerApp(std::optional<WindowSize> size, bool test, bool configure, std::shared_ptr<Effects> fx);

    // The toolkit's application interface.
    std::string app_id() const;
    std::optional<zem::WindowConfig> window_config() const;
    std::optional<WindowSize> window_size() const { return requested_window_size; }
    // The window's logical size, at its first configure and at every change.
    void surface_resized(std::uint32_t w, std::uint32_t h);
    std::optional<std::chrono::milliseconds> poll_interval() const;
    // The first frame is on screen: the start-up workers (the disks, the
    // networks) begin now, so they do not compete with that frame. Callers
    // that drive the wizard without the toolkit call it themselves.
    void first_frame_shown();
    bool is_animating() const;
    std::vector<Msg> poll();
    void update(Msg m);
    zem::Element view() const;
    // The page alone, as the page table draws it (what view() wraps).
    zem::Element page_view() const;
    // The page and its step: a new one starts with nothing focused or
    // scrolled, whatever the last one had at the same place.
    std::uint64_t view_identity() const;

    // The only writer of `page`: entering some pages starts or ends things.
    void set_page(Page p, std::uint8_t step = 0);

    // --- state ---------------------------------------------------------------
    std::optional<std::size_t> connected_network;
    std::string locale = "en";
    std::vector<DiskRow> disk_rows;
    // The disks the rows were built from: a language change rebuilds the
    // rows from them at once, while the disks are listed again.
    std::vector<disks::Disk> listed_disks;
    // The listing running on a worker (started at start-up and by a language
    // change); taken at the poll once it is there. A listing made on the
    // loop (after a batch, after a failed install) drops it: it would be older.
    std::shared_ptr<DiskListSlot> disk_list_job;
    // The running system's size, measured once on the worker of the first
    // listing, after the disks: the disk page marks the targets that cannot
    // hold it only once it is known (nothing until then or when it could not
    // be measured). The measure walks the whole tree, so never on the loop.
    std::optional<std::uint64_t> system_size;
    bool system_measured = false; // once, whatever it came to
    std::shared_ptr<SystemSizeSlot> system_size_job;
    // The partition editor (disk_editor.cpp).
    std::vector<StagedDiskOp> staged_ops;
    std::optional<ResizeDialog> resize_dialog;
    std::optional<CreateDialog> create_dialog;
    // The batch running on a worker while `apply_pending`.
    std::shared_ptr<ApplySlot> apply_job;
    std::string username;
    std::string hostname = "tavix";
    std::string password;
    std::string password_confirm;
    bool password_visible = false;
    bool encrypt = false;
    std::vector<network::WifiNetwork> networks;
    std::string proton_name;
    std::string proton_email;
    std::string proton_password;
    bool proton_password_visible = false;
    std::optional<std::string> error;
    // The user's own cancellation ended the install: `error` says so, and is
    // no failure to head with one.
    bool error_is_cancellation = false;
    std::optional<std::string> wifi_error;
    TargetSelection target;
    install::InstallHandle install;
    float install_fraction = 0.0f;
    // The phase of the install held; nothing while none is.
    std::optional<ipc::InstallPhase> install_phase;
    // The size page layouts scale by: the size asked for on the command line;
    // full screen, the surface's own (it changes when the screen rotates);
    // a laptop screen's until the first configure tells it.
    WindowSize layout_size{1280, 800};
    std::array<bool, 4> permissions{false, false, false, true};
    bool test = false;
    bool configure = false;
    bool account_needed = false;
    bool tpm_present = false;
    bool apply_confirm_open = false;
    bool apply_pending = false;
    bool install_confirm_open = false;
    bool cancel_confirm_open = false;
    bool wifi_busy = false;
    bool online = false;
    // Nothing until the user chose.
    std::optional<NavigationStyle> navigation_style;
    std::optional<Storage> storage;
    std::optional<SecurityMethod> security_method;
    std::optional<std::chrono::steady_clock::time_point> splash_started;
    std::optional<WindowSize> requested_window_size;
    Page page = Page::Splash;
    std::uint8_t tutorial_step = 0;
    // The end of the configure scenario runs on a worker; while it does, the
    // page waits, and its failure is shown on the page.
    bool finishing = false;
    std::shared_ptr<FinishSlot> finish_job;
    std::optional<std::string> finish_error;
    // The wireless page (src/app/wifi.cpp).
    std::optional<WifiPasswordDialog> wifi_password_dialog;
    std::optional<HiddenNetworkDialog> hidden_network_dialog;
    std::shared_ptr<WifiJobSlot> wifi_job;
    // The open listed network a running connect is for (it has no dialog).
    std::optional<std::size_t> open_connect;
    ConnectivityCheck connectivity;
    // The start-up look at the networks, until its answer is taken into
    // `networks` and `online`.
    std::shared_ptr<NetworkStateSlot> network_job;
    bool start_up_work_begun = false;
    bool network_state_taken = false;  // the start-up look's answer is in `networks`

    std::shared_ptr<Effects> fx;

    // Lists the disks on a worker; the rows follow when the poll finds the
    // answer. Without a worker, lists them here.
    void list_disks_in_background();
    // Shows `disks` (a listing made just now): the rows are rebuilt, and a
    // listing still running is dropped.
    void show_disks(std::vector<disks::Disk> disks);
    // Takes the start-up look at the networks into `networks` and `online`
    // once it is there; with `wait`, asks here if no worker has yet and
    // waits for one that is asking, so the wireless page never shows
    // without it.
    void collect_network_state(bool wait);

    // Asks systemctl to restart the machine and switches kiosk mode off once
    // it accepted; on refusal keeps the reason in `finish_error`.
    bool request_reboot();

private:
    void advance();
    // Escape that no dialog took: Back where the page has one, the cancel
    // question while installing, nothing elsewhere.
    void escape();
    bool dialog_open() const;
    void start_finish_job();
    void collect_finish();
    void collect_disk_list();
    void look_at_networks_in_background();
    // Takes the system's size once its worker measured it.
    void collect_system_size();
    std::vector<Msg> poll_work();
    void poll_install();
    void on_install_failed(const DaemonError& failure);
};

// The pages after `p` and before it, in the scenario and with the choices
// `app` holds. Pure.
std::pair<Page, std::uint8_t> next_page(Page p, std::uint8_t step, const InstallerApp& app);
std::pair<Page, std::uint8_t> previous_page(Page p, std::uint8_t step, const InstallerApp& app);

// Why the row can never be the target, in the current language: too small
// for the system, once its size is known; nothing otherwise. `partition`
// nothing: the whole disk.
std::optional<std::string> unfit_reason(const InstallerApp& app, const DiskRow& disk, const PartitionRow* partition);
// Whether the chosen target, if any, is not one `unfit_reason` marks.
bool target_fits(const InstallerApp& app);

// The wizard's choices as the plan check reads them.
WizardChoices choices_of(const InstallerApp& app);

} // namespace app
