#pragma once
// The wizard's pages and the messages its controls, its poll and its
// workers send.
//
// A message is one `Msg` whose alternative's index is its tag; the order is
// fixed (tags are what the pages and the tests name), new kinds go last.
// Workers never touch the wizard's state: each one's answer is a message
// sent through the loop's channel (`InstallerApp::set_channel_sender`).

#include "app/daemon_error.hpp"
#include "disks/disks.hpp"
#include "install/engine.hpp"
#include "ipc/protocol.hpp"
#include "network/network.hpp"

#include <base/fd.hpp>
#include <zem/core/message.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <type_traits>
#include <utility>
#include <variant>

namespace app {

enum class Page : std::uint8_t {
    Splash = 0,
    Language = 1,
    Welcome = 2,
    Disk = 3,
    Account = 4,
    Wifi = 5,
    Navigation = 6,
    Storage = 7,
    Proton = 8,
    Permissions = 9,
    Security = 10,
    FingerprintEnroll = 11,
    FingerprintDone = 12,
    Progress = 13,
    Finish = 14,
    GesturesTutorial = 15,
    DockTutorial = 16,
    Done = 17,
};
inline constexpr std::uint8_t PAGE_COUNT = 18;

// The configure scenario's closed choices, in the order their pages show
// them; a choice not made yet is an empty optional in the state.
enum class NavigationStyle : std::uint8_t { Gestures = 0, Buttons = 1 };
enum class Storage : std::uint8_t { Local = 0, Proton = 1, Dropbox = 2 };
enum class SecurityMethod : std::uint8_t { Pin = 0, Fingerprint = 1, Face = 2, Pattern = 3 };
inline constexpr std::uint8_t SECURITY_METHOD_COUNT = 4;

// An install the daemon was running when the wizard asked: where it writes,
// and its record, kept up to date from then on by a reader of its own.
// Or the question itself, asked on `daemon` (nothing else set): the wizard
// reads the answer on its loop (`InstallFeed`), and the install's events
// after it.
struct FoundInstall {
    std::filesystem::path disk;
    ipc::TargetMode mode;
    install::InstallHandle handle;
    // The daemon runs one but had no place to tell this wizard of it (its
    // followers' places were taken): nothing to follow, but no install may
    // begin beside it, and the user is told so.
    bool busy = false;
    // The language the install was started in; empty when not known.
    std::string locale = {};
    std::shared_ptr<base::Fd> daemon = {};
};

// What the end of the configure scenario came to, as its worker tells it.
struct FinishOutcome {
    enum class Kind { StagingFailed, Staged, Configured } kind = Kind::Configured;
    DaemonError error;
};

struct Msg {
    struct Next {};
    struct Back {};
    struct GoTo {
        std::uint8_t page = 0; // a byte from outside: checked against PAGE_COUNT before use
        std::uint8_t step = 0;
    };
    struct PickLanguage {
        std::string code;
    };
    struct SelectDisk {
        std::size_t disk = 0;
    };
    struct SelectPartition {
        std::size_t disk = 0;
        std::size_t partition = 0;
    };
    struct StageWipe {
        std::size_t disk = 0;
    };
    struct StageDelete {
        std::size_t disk = 0;
        std::size_t partition = 0;
    };
    struct DiscardOps {};
    struct AskApply {};
    struct ConfirmApply {};
    // From the batch's worker: its failure texts (none: applied) and the
    // disks listed after it.
    struct DiskOpsApplied {
        std::vector<DaemonError> errors;
        std::vector<disks::Disk> disks;
    };
    struct CancelApply {};
    struct AskInstall {};
    struct ConfirmInstall {};
    struct CancelInstallConfirm {};
    struct OpenResize {
        std::size_t disk = 0;
        std::size_t partition = 0;
    };
    struct CancelResize {};
    struct ResizeSlider {
        float fraction = 0.0f;
    };
    struct ApplyResize {};
    struct OpenCreate {
        std::size_t disk = 0;
        std::uint64_t start = 0;
        std::uint64_t size = 0;
    };
    struct CancelCreate {};
    struct CreateSlider {
        float fraction = 0.0f;
    };
    struct ApplyCreate {};
    struct DismissError {};
    struct SetUsername {
        std::string text;
    };
    struct SetHostname {
        std::string text;
    };
    struct SetPassword {
        std::string text;
    };
    struct SetPasswordConfirm {
        std::string text;
    };
    struct ToggleEncrypt {};
    struct SelectNetwork {
        std::size_t network = 0;
    };
    struct SetWifiPassword {
        std::string text;
    };
    struct ToggleWifiPasswordVisible {};
    struct ConnectWifi {};
    // From a connect's worker; `job` names the connect, so the answer of
    // one abandoned meanwhile is dropped.
    struct WifiConnectAnswered {
        std::uint64_t job = 0;
        std::expected<void, std::string> result;
    };
    struct CancelWifiPassword {};
    struct RefreshConnectivity {};
    struct OpenHiddenNetwork {};
    struct SetHiddenSsid {
        std::string text;
    };
    struct SetHiddenPassword {
        std::string text;
    };
    struct ToggleHiddenPasswordVisible {};
    struct ConnectHidden {};
    struct CancelHidden {};
    struct UseCellular {};
    struct SetNavigationStyle {
        NavigationStyle style = NavigationStyle::Gestures;
    };
    struct SetStorage {
        Storage storage = Storage::Local;
        // A tap and Return choose and go on; space only chooses.
        bool go_on = true;
    };
    struct SetProtonName {
        std::string text;
    };
    struct SetProtonEmail {
        std::string text;
    };
    struct SetProtonPassword {
        std::string text;
    };
    struct ToggleProtonPasswordVisible {};
    struct ProtonSubmit {};
    struct ProtonSkip {};
    struct TogglePermission {
        std::uint8_t permission = 0;
    };
    struct SetSecurityMethod {
        SecurityMethod method = SecurityMethod::Pin;
    };
    struct SkipSecurity {};
    struct RegisterMoreFingerprints {};
    // The install's progress record changed (sent from the thread that
    // changed it, at most one waiting at a time): the page reads it again.
    struct InstallChanged {};
    struct AskCancelInstall {};
    struct ConfirmCancelInstall {};
    struct DismissCancelInstall {};
    struct FinishContinue {};
    struct Reboot {};
    // From the finish page of an install this wizard found ended or running
    // when it started: back to the disks, as they are now.
    struct BackToDisks {};
    struct SkipTutorial {};
    // From the worker that ends the configure scenario.
    struct FinishAnswered {
        FinishOutcome outcome;
    };
    // From a listing's worker; `job` names the listing, so one made older
    // by a listing on the loop meanwhile is dropped.
    struct DisksListed {
        std::uint64_t job = 0;
        std::vector<disks::Disk> disks;
    };
    // Escape (and a hardware back key that sends it) when no dialog takes
    // it: the wizard decides per page; it never ends the process.
    struct Escape {};
    // From the first listing's worker: the running system's size (nothing:
    // it could not be measured).
    struct SystemMeasured {
        std::optional<std::uint64_t> bytes;
    };
    // The mount table changed (a partition mounted or unmounted outside
    // the wizard): the rows' "in use" may no longer be true.
    struct MountsChanged {};
    // From the start-up look at the networks.
    struct NetworksFound {
        std::vector<network::WifiNetwork> networks;
        bool online = false;
    };
    // From a connectivity check's worker.
    struct ConnectivityChecked {
        bool online = false;
    };
    // From the plan check's worker: the plan, or why there is none.
    struct PlanChecked {
        std::expected<ipc::InstallPlan, std::string> plan;
    };
    // From the worker that lists the disks a staged batch is checked
    // against before it is applied.
    struct BatchDisksListed {
        std::vector<disks::Disk> disks;
    };
    // From the worker that asked systemctl to restart the machine.
    struct RebootAnswered {
        std::expected<int, std::string> status;
    };
    // From the start-up question to the daemon: the install it runs, if any.
    struct InstallFound {
        std::optional<FoundInstall> found;
    };
    // From the worker measuring how far a partition's file system can
    // shrink (nothing: it could not tell); `job` names the resize dialog's
    // measure, so that of a dialog closed meanwhile is dropped.
    struct ResizeMeasured {
        std::uint64_t job = 0;
        std::optional<std::uint64_t> floor;
    };
    // One event of the daemon's, read on the loop from the connection
    // `feed` numbers (`InstallState::feed_number`): that of an install the
    // daemon runs, or that of the question which one runs.
    struct InstallEvent {
        std::uint64_t feed = 0;
        ipc::Event event;
    };

    using Kind =
        std::variant<Next, Back, GoTo, PickLanguage, SelectDisk, SelectPartition, StageWipe, StageDelete, DiscardOps,
                     AskApply, ConfirmApply, DiskOpsApplied, CancelApply, AskInstall, ConfirmInstall,
                     CancelInstallConfirm, OpenResize, CancelResize, ResizeSlider, ApplyResize, OpenCreate,
                     CancelCreate, CreateSlider, ApplyCreate, DismissError, SetUsername, SetHostname, SetPassword,
                     SetPasswordConfirm, ToggleEncrypt, SelectNetwork, SetWifiPassword, ToggleWifiPasswordVisible,
                     ConnectWifi, WifiConnectAnswered, CancelWifiPassword, RefreshConnectivity, OpenHiddenNetwork,
                     SetHiddenSsid, SetHiddenPassword, ToggleHiddenPasswordVisible, ConnectHidden, CancelHidden,
                     UseCellular, SetNavigationStyle, SetStorage, SetProtonName, SetProtonEmail, SetProtonPassword,
                     ToggleProtonPasswordVisible, ProtonSubmit, ProtonSkip, TogglePermission, SetSecurityMethod,
                     SkipSecurity, RegisterMoreFingerprints, InstallChanged, AskCancelInstall, ConfirmCancelInstall,
                     DismissCancelInstall, FinishContinue, Reboot, SkipTutorial, FinishAnswered, DisksListed, Escape,
                     SystemMeasured, NetworksFound, ConnectivityChecked, PlanChecked, BatchDisksListed, RebootAnswered,
                     InstallFound, ResizeMeasured, InstallEvent, MountsChanged, BackToDisks>;

    Kind kind;

    Msg() = default;
    // Implicit on purpose: `Msg m = Msg::Next{}` and passing an alternative
    // where a Msg is expected both box the right type for the toolkit.
    template <class K>
        requires(!std::is_same_v<std::decay_t<K>, Msg> && std::is_constructible_v<Kind, K &&>)
    Msg(K&& k) : kind(std::forward<K>(k)) {} // NOLINT

    std::size_t tag() const { return kind.index(); }
    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind);
    }
    template <class K>
    const K* get() const {
        return std::get_if<K>(&kind);
    }
};

static_assert(std::variant_size_v<Msg::Kind> == 77);

// The alternatives of `Msg` and its variant: what reaches the toolkit must
// be a whole `Msg`, as the toolkit hands every message back to `update` as
// one and stops the program on anything else.
template <class T, class V>
inline constexpr bool is_alternative_of = false;
template <class T, class... K>
inline constexpr bool is_alternative_of<T, std::variant<K...>> = (std::is_same_v<T, K> || ...);
template <class T>
concept MsgPart = std::is_same_v<T, Msg::Kind> || is_alternative_of<T, Msg::Kind>;

} // namespace app

// A part boxed alone does not compile (zem/core/message.hpp).
template <class T>
    requires app::MsgPart<T>
struct zem::message_part<T> {
    using whole = app::Msg;
};

namespace app {

// How workers hand their answers to the loop: a message sent from any
// thread, taken by `update` on the loop's.
using Post = std::function<void(Msg)>;
static_assert(std::is_same_v<std::variant_alternative_t<62, Msg::Kind>, Msg::SkipTutorial>);

} // namespace app
