#pragma once
// The wizard: its whole state, the page flow, message handling and the
// toolkit's application interface. Pages are pure functions of this state
// (src/app/pages); everything that reaches outside goes through `fx`.

#include "app/daemon_error.hpp"
#include "app/dialog.hpp"
#include "app/disk_state.hpp"
#include "app/effects.hpp"
#include "app/msg.hpp"
#include "app/page_state.hpp"
#include "app/plan_check.hpp"
#include "app/wifi_state.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace base::event_loop {
class Reactor;
}
namespace zem {
namespace event_loop {
using base::event_loop::Reactor;
}
struct Element;
struct WindowConfig;
template <class Msg>
class MessageSender;
} // namespace zem

namespace app {

using WindowSize = std::pair<std::uint32_t, std::uint32_t>;

// What entering a page came to: entered, or the page waits for a worker's
// answer (the networks, the end of the scenario) or has nothing to show yet
// (the progress page without an install), and the current one stays.
enum class Entry : std::uint8_t { Entered, Waiting };

// The page showing. Everyone reads it as a `Page`; only
// `InstallerApp::set_page` turns it, with the `Turn` that flow.cpp alone
// defines, so that no turn skips the page table's leave and enter work.
class CurrentPage {
public:
    struct Turn;
    constexpr operator Page() const { return page_; }
    // Its number, as a cast of a `Page` gives it.
    constexpr explicit operator std::uint8_t() const { return static_cast<std::uint8_t>(page_); }
    constexpr explicit operator int() const { return static_cast<int>(page_); }
    constexpr void set(Page p, const Turn&) { page_ = p; }

private:
    Page page_ = Page::Splash;
};

class InstallerApp {
public:
    using Msg = app::Msg;

    InstallerApp(std::optional<WindowSize> size, bool test, bool configure, std::shared_ptr<Effects> fx);

    // The toolkit's application interface.
    std::string app_id() const;
    std::optional<zem::WindowConfig> window_config() const;
    std::optional<std::string> window_title() const;
    std::optional<WindowSize> window_size() const { return requested_window_size; }
    // The window's logical size, at its first configure and at every change.
    void surface_resized(std::uint32_t w, std::uint32_t h);
    // The loop's channel: every worker's answer comes through it.
    void set_channel_sender(zem::MessageSender<Msg> sender);
    // The same for callers that drive the wizard without the toolkit.
    void set_sender(Post post);
    // The loop's reactor: the daemon's connections are its sources.
    void set_reactor(zem::event_loop::Reactor& r) { reactor = &r; }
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
    // The window's name on a page that shows no title (the language list),
    // in the wizard's language.
    std::optional<std::string> view_name() const;
    // The window is to close (its close button, the compositor's close):
    // while an install runs that is the cancel question Escape asks, and the
    // wizard stays (false) until the install it cancels has stopped, when
    // it ends; elsewhere the wizard ends (true).
    bool close_requested();

    // The only writer of `page`: what entering and leaving a page sets
    // going is the page table's (`PageRow::enter`, `PageRow::leave`).
    void set_page(Page p, std::uint8_t step = 0);
    // The user's go-ahead for the install (the account page's Continue in
    // the install scenario): the plan check runs on a worker, the install
    // starts with its answer, and only then does the progress page show.
    // A refusal shows on the disk page.
    void begin_install();
    // The page table's entry work (flow.cpp).
    Entry enter_progress();
    Entry enter_done();
    Entry enter_wifi(std::uint8_t step);

    // --- state ---------------------------------------------------------------
    // Each page's own (page_state.hpp, disk_state.hpp, wifi_state.hpp).
    AccountState account;
    // The number of the last request for the keyboard focus (a control
    // asks with it, `zem::Traits::take_focus`). One count for the whole
    // wizard: the toolkit ignores a number it has met, so two pages
    // counting each on their own would silence each other.
    std::uint32_t focus_request = 0;
    ProtonState proton;
    DiskState disk;
    WifiState wireless;
    InstallState install;
    ConfigureChoices chosen;
    FinishState finish;
    // The one dialog open over the page, if any (dialog.hpp).
    Dialog dialog;

    std::string locale = "en";
    // The size page layouts scale by: the size asked for on the command line;
    // full screen, the surface's own (it changes when the screen rotates);
    // a laptop screen's until the first configure tells it.
    WindowSize layout_size{1280, 800};
    std::optional<WindowSize> requested_window_size;
    // How the wizard was started and what it found then.
    bool test = false;
    bool configure = false;
    bool account_needed = false;
    bool tpm_present = false;
    CurrentPage page;
    // The step on the page (a tutorial's picture).
    std::uint8_t tutorial_step = 0;
    std::optional<std::chrono::steady_clock::time_point> splash_started;
    bool start_up_work_begun = false;
    // A page entered once a worker answers (the networks for the wireless
    // page), from the page that asked: the answer turns the page only while
    // that page still shows.
    struct WaitingEntry {
        Page from = Page::Splash;
        Page to = Page::Splash;
        std::uint8_t step = 0;
    };
    std::optional<WaitingEntry> waiting_entry;
    // Numbers the workers' jobs whose late answers may have to be dropped.
    std::uint64_t last_job = 0;

    bool dialog_open() const { return !std::holds_alternative<std::monostate>(dialog); }
    template <class D>
    bool dialog_is() const {
        return std::holds_alternative<D>(dialog);
    }
    template <class D>
    D* dialog_as() {
        return std::get_if<D>(&dialog);
    }
    template <class D>
    const D* dialog_as() const {
        return std::get_if<D>(&dialog);
    }
    // Opens `d` unless a dialog is open already: the one shown is answered
    // first.
    bool open_dialog(Dialog d);
    void close_dialog() { dialog = std::monostate{}; }
    // The failure the error dialog shows; nothing while none is open.
    std::optional<std::string> shown_error() const;
    // Shows `text` in the error dialog, in place of any other dialog.
    void show_error(std::string text, bool no_failure = false);

    // The effects, held here (and by whoever else shares them).
    std::shared_ptr<Effects> effects;
    // The same effects as work on their threads takes them: a plain pointer,
    // never a share of them. The effects wait for their threads before they
    // go, so no work outlives them, and no work is ever what lets them go,
    // which would end them on one of the threads they must join.
    Effects* fx = nullptr;
    // Where workers send their answers.
    Post post;
    // The loop's reactor; none until the toolkit's loop is there.
    zem::event_loop::Reactor* reactor = nullptr;

    // Lists the disks on a worker; the rows follow its `Msg::DisksListed`.
    // Without a worker, lists them here.
    void list_disks_in_background();
    // Whether the disks may differ from the listing shown or running.
    bool disks_may_have_changed();
    // Whether they are known to: both generations read, and not the same.
    bool disks_known_changed();
    // The mount table changed: the disks are listed again, at once on the
    // disk page (after a listing still running), else when it shows next.
    void mounts_changed();
    // Watches the mount table from the loop (once the loop is there).
    std::shared_ptr<class MountWatch> mount_watch;
    // Shows `disks` (a listing made just now): the rows are rebuilt, and a
    // listing still running is dropped.
    void show_disks(std::vector<disks::Disk> disks);
    // Runs `job` on a worker; false when no thread could be had.
    bool spawn(Job job);

    // Asks systemctl on a worker to restart the machine; its answer
    // (`Msg::RebootAnswered`) switches kiosk mode off and ends the wizard,
    // or keeps the refusal in `finish.error`.
    void request_reboot();

private:
    void advance();
    // Escape that no dialog took: Back where the page has one, the cancel
    // question while installing, nothing elsewhere.
    void escape();
    void start_finish_job();
    void take_finish(const FinishOutcome& outcome);
    void take_reboot_answer(const std::expected<int, std::string>& status);
    void take_disks(Msg::DisksListed& listed);
    void take_system_size(std::optional<std::uint64_t> bytes);
    // The daemon refused a root too small for the system, which grew since
    // it was measured: its need, in bytes, marks the targets from now on.
    void take_system_need(std::uint64_t need);
    void look_at_networks_in_background();
    void take_network_state(Msg::NetworksFound& found);
    void start_plan_check();
    void take_plan(std::expected<ipc::InstallPlan, std::string>& plan);
    void watch_install();
    void drop_install();
    void take_install_change();
    // The install stopped after the user confirmed closing the window.
    void end_after_close(const install::InstallSnapshot& s);
    void on_install_failed(const DaemonError& failure);
    // The install the daemon was running at start-up, if any: followed as
    // if this wizard had started it.
    void take_found_install(Msg::InstallFound& m);
    // Reads the daemon's connection on the loop, its events numbered as
    // `install.feeds` now says; the feed, or nothing when it could not be
    // read (said in the log).
    std::shared_ptr<InstallFeed> read_daemon(base::Fd conn);
    // The install the daemon runs (its first answer and where it stands).
    void follow_found(const FoundInstall& found, ipc::InstallPhase phase, float fraction);
    void take_install_event(Msg::InstallEvent& m);
    // From the finish page of an install that ended.
    void back_to_disks();
    // The daemon's answer to which install runs.
    void take_running_answer(const ipc::Event& first);
};

// The pages after `p` and before it, in the scenario and with the choices
// `app` holds. Pure.
std::pair<Page, std::uint8_t> next_page(Page p, std::uint8_t step, const InstallerApp& app);
std::pair<Page, std::uint8_t> previous_page(Page p, std::uint8_t step, const InstallerApp& app);

// The row of the disk the target is on; none without a target or when the
// disk is no longer listed.
const DiskRow* target_row(const InstallerApp& app);
// Why the row can never be the target, in the current language: the disk
// is read-only, the partition (for the whole disk: any of its partitions)
// is in use, or it is too small for the system, once its size is known,
// and while it is being measured, that it is; nothing otherwise.
// `partition` nothing: the whole disk.
std::optional<std::string> unfit_reason(const InstallerApp& app, const DiskRow& disk, const PartitionRow* partition);
// Whether the chosen target, if any, is not one `unfit_reason` marks.
bool target_fits(const InstallerApp& app);
// The running system is being measured: whether a target holds it is not
// known yet, so none is offered.
bool fitness_pending(const InstallerApp& app);
// A row's reason for a target of `bytes` once the other reasons passed: too
// small, or not known yet (`fitness_pending`).
std::optional<std::string> size_reason(const InstallerApp& app, std::uint64_t bytes, bool whole_disk);

// The wizard's choices as the plan check reads them.
WizardChoices choices_of(const InstallerApp& app);

} // namespace app
