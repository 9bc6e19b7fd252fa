#pragma once
// The wizard: its whole state, the page flow, message handling and the
// toolkit's application interface. Pages are pure functions of this state
// (src/app/pages); everything that reaches outside goes through `fx`.

#include "app/daemon_error.hpp"
#include "app/disk_editor.hpp"
#include "app/disk_rows.hpp"
#include "app/effects.hpp"
#include "app/msg.hpp"
#include "app/plan_check.hpp"
#include "app/wifi_state.hpp"
#include "install/engine.hpp"
#include "network/network.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zem {
struct Element;
struct WindowConfig;
template <class Msg>
class MessageSender;
} // namespace zem

namespace app {

using WindowSize = std::pair<std::uint32_t, std::uint32_t>;

// What entering a page came to: entered, or the page waits for a worker's
// answer (the plan check, the networks, the end of the scenario) and the
// current one stays meanwhile.
enum class Entry : std::uint8_t { Entered, Waiting };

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
    // The loop's channel: every worker's answer comes through it.
    void set_channel_sender(zem::MessageSender<Msg> sender);
    // The same for callers that drive the wizard without the toolkit.
    void set_sender(Post post);
    // The page's own timer (the splash, the wireless page's connectivity
    // check); nothing for workers, whose answers come as messages.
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

    // The only writer of `page`: what entering and leaving a page sets
    // going is the page table's (`PageRow::enter`, `PageRow::leave`).
    void set_page(Page p, std::uint8_t step = 0);
    // The page table's entry work (flow.cpp).
    Entry enter_progress();
    Entry enter_done();
    Entry enter_wifi(std::uint8_t step);

    // --- state ---------------------------------------------------------------
    std::optional<std::size_t> connected_network;
    std::string locale = "en";
    std::vector<DiskRow> disk_rows;
    // The disks the rows were built from: a language change rebuilds the
    // rows from them at once, while the disks are listed again.
    std::vector<disks::Disk> listed_disks;
    // The listing running on a worker (started at start-up and by a language
    // change), by its job number; its answer comes as `Msg::DisksListed`.
    // A listing shown since (after a batch, after a failed install) drops
    // it: it would be older.
    std::optional<std::uint64_t> disk_listing;
    // The running system's size, measured once on the worker of the first
    // listing, after the disks: the disk page marks the targets that cannot
    // hold it only once it is known (nothing until then or when it could not
    // be measured). The measure walks the whole tree, so never on the loop.
    std::optional<std::uint64_t> system_size;
    bool system_measured = false; // once, whatever it came to
    bool system_measuring = false;
    // The partition editor (disk_editor.cpp).
    std::vector<StagedDiskOp> staged_ops;
    std::optional<ResizeDialog> resize_dialog;
    std::optional<CreateDialog> create_dialog;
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
    std::optional<std::string> finish_error;
    // The wireless page (src/app/wifi.cpp).
    std::optional<WifiPasswordDialog> wifi_password_dialog;
    std::optional<HiddenNetworkDialog> hidden_network_dialog;
    // The running connect's job number (while `wifi_busy`).
    std::optional<std::uint64_t> wifi_connect;
    // The open listed network a running connect is for (it has no dialog).
    std::optional<std::size_t> open_connect;
    ConnectivityCheck connectivity;
    // The start-up look at the networks runs until its answer is taken
    // into `networks` and `online`.
    bool network_look_running = false;
    bool start_up_work_begun = false;
    bool network_state_taken = false;  // the start-up look's answer is in `networks`
    // A page entered once a worker answers (the plan check for Progress,
    // the networks for the wireless page), from the page that asked: the
    // answer turns the page only while that page still shows.
    struct WaitingEntry {
        Page from = Page::Splash;
        Page to = Page::Splash;
        std::uint8_t step = 0;
    };
    std::optional<WaitingEntry> waiting_entry;
    // The choices the running plan check was given: a plan for choices
    // changed meanwhile is checked again.
    std::optional<WizardChoices> checked_choices;
    // The install's progress record has a change message on its way.
    std::shared_ptr<std::atomic<bool>> install_change_sent;
    // Numbers the workers' jobs whose late answers may have to be dropped.
    std::uint64_t last_job = 0;

    std::shared_ptr<Effects> fx;
    // Where workers send their answers.
    Post post;

    // Lists the disks on a worker; the rows follow its `Msg::DisksListed`.
    // Without a worker, lists them here.
    void list_disks_in_background();
    // Shows `disks` (a listing made just now): the rows are rebuilt, and a
    // listing still running is dropped.
    void show_disks(std::vector<disks::Disk> disks);
    // Runs `job` on a worker; false when no thread could be had.
    bool spawn(Job job);

    // Asks systemctl on a worker to restart the machine; its answer
    // (`Msg::RebootAnswered`) switches kiosk mode off and ends the wizard,
    // or keeps the refusal in `finish_error`.
    void request_reboot();

private:
    void advance();
    // Escape that no dialog took: Back where the page has one, the cancel
    // question while installing, nothing elsewhere.
    void escape();
    bool dialog_open() const;
    void start_finish_job();
    void take_finish(const FinishOutcome& outcome);
    void take_reboot_answer(const std::expected<int, std::string>& status);
    void take_disks(Msg::DisksListed& listed);
    void take_system_size(std::optional<std::uint64_t> bytes);
    void look_at_networks_in_background();
    void take_network_state(Msg::NetworksFound& found);
    void start_plan_check();
    void take_plan(std::expected<ipc::InstallPlan, std::string>& plan);
    void watch_install();
    void drop_install();
    void take_install_change();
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
