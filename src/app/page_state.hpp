#pragma once
// The state of the pages that hold a form or the user's choices, one type
// per page or group of pages. The wizard holds each as a member; the
// pages read them and the message handlers write them.

#include "app/msg.hpp"
#include "app/plan_check.hpp"
#include "install/engine.hpp"
#include "ipc/protocol.hpp"

#include <array>
#include <cstdint>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace app {

class InstallFeed;

// The account page's form, stored as typed: the rules judge it where it is
// used.
struct AccountState {
    std::string username;
    std::string hostname = "tavix";
    std::string password;
    std::string password_confirm;
    bool password_visible = false;
    bool encrypt = false;
    // The focus request the switch makes when it was last flipped: the lines
    // switching it on brings (or takes away) are above it, which moves it to
    // another place in the page, where the toolkit would not find the focus
    // a keyboard user had on it.
    std::optional<std::uint32_t> encrypt_focus;
};

// The Proton account page's form.
struct ProtonState {
    std::string name;
    std::string email;
    std::string password;
    bool password_visible = false;
};

// What the configure scenario's pages asked: nothing until the user chose.
struct ConfigureChoices {
    std::optional<NavigationStyle> navigation_style;
    std::optional<Storage> storage;
    std::optional<SecurityMethod> security_method;
    std::array<bool, 4> permissions{false, false, false, true};
};

// The install the wizard holds, from the plan check the user's confirmation
// starts to its end (install_tracking.cpp).
// From its boot loader on, the install takes no cancel (the engine refuses
// it: stopping would leave a disk that boots nothing): the question is not
// asked any more.
inline bool past_cancelling(ipc::InstallPhase phase) { return phase >= ipc::InstallPhase::Bootloader; }

struct InstallState {
    // The record of an install this process's engine runs; empty for one
    // the daemon runs, whose events come on `feed`.
    install::InstallHandle handle;
    // The daemon's connection for the install it runs, read on the loop: its
    // events (`Msg::InstallEvent`) are the only news of it, and the fields
    // below the wizard's one record of it.
    std::shared_ptr<InstallFeed> feed;
    // The connection that asked the daemon which install runs, until its
    // first answer; then, when one runs, the one `feed` follows.
    std::shared_ptr<InstallFeed> asking;
    // The number of the last connection opened, and those of `feed` and
    // `asking`: an event from one dropped since is not heard.
    std::uint64_t feeds = 0;
    std::uint64_t feed_number = 0;
    std::uint64_t asking_number = 0;
    float fraction = 0.0f;
    // The phase of the install held; nothing while none is.
    std::optional<ipc::InstallPhase> phase;
    // Where the install held writes, to be named when it stops.
    InstallTarget target;
    // The daemon ran (or had ended) the install when this wizard asked:
    // another wizard, or an earlier one, started it.
    bool found = false;
    // How the daemon's install ended, once it did.
    bool done = false;
    std::optional<ipc::Event::Failed> failed;
    // The install's progress record has a change message on its way.
    std::shared_ptr<std::atomic<bool>> change_sent;
    // The choices the running plan check was given: a plan for choices
    // changed meanwhile is checked again.
    std::optional<WizardChoices> checked_choices;
    // Whether the window's close asked the cancel question that is open
    // (Asked), or the user answered that question yes (Confirmed): the
    // close then ends the wizard as soon as the install has stopped.
    enum class Closing : std::uint8_t { No, Asked, Confirmed };
    Closing closing = Closing::No;
};

// The end of the configure scenario, which runs on a worker: while it does
// the page waits, and its failure is shown on the page.
struct FinishState {
    bool running = false;
    // The scenario's end is settled (configured, or the restart accepted):
    // the Done page has no work left to start.
    bool ended = false;
    std::optional<std::string> error;
    // The page tells of an install's end, which leaves the way back to the
    // disks open beside the restart until one of them is taken.
    bool disks_open = false;
    // The disk the install wrote: a keyboard user who takes the way back
    // goes on from its row.
    std::string disk;
};

} // namespace app
