#pragma once
// The one dialog the wizard shows over its page, if any: two can never be
// open at once, and while one is, Escape and the page underneath wait for
// it.

#include "app/disk_editor.hpp"
#include "app/wifi_state.hpp"

#include <string>
#include <variant>

namespace app {

// A failure the user has to dismiss (an install, a plan check, a disk
// batch). An ending that is no failure (the user's own cancellation of the
// install, a batch that did all it was asked and has a word to add) has no
// failure heading.
struct ErrorDialog {
    std::string text;
    bool no_failure = false;
};
// Whether to install to the chosen target.
struct InstallConfirm {};
// Whether to write the staged disk operations.
struct ApplyConfirm {};
// The staged disk operations are being written; nothing can be done
// meanwhile.
struct Applying {};
// Whether to cancel the running install.
struct CancelInstallConfirm {};

using Dialog =
    std::variant<std::monostate, ErrorDialog, InstallConfirm, ApplyConfirm, Applying, ResizeDialog, CreateDialog,
                 CancelInstallConfirm, WifiPasswordDialog, HiddenNetworkDialog, OpenNetworkConnect>;

} // namespace app
