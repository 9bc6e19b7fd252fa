#pragma once
// What the wireless page keeps in the wizard's state: the networks, the
// running connect, the connectivity check that runs off the loop thread,
// and its dialogs (held in the wizard's one `Dialog`).

#include "network/network.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct WifiPasswordDialog {
    std::string password;
    std::size_t index = 0; // into `networks`
    bool visible = false;
};

struct HiddenNetworkDialog {
    std::string ssid; // as typed, untrimmed
    std::string password;
    bool visible = false;
};

// A connect to an open listed network, which has no form of its own: the
// connecting dialog shows while it runs.
struct OpenNetworkConnect {
    std::size_t index = 0; // into `networks`
};

// One connectivity check at a time, at most one started a second; the page
// shows the last answer.
struct ConnectivityCheck {
    bool running = false;
    std::optional<std::chrono::steady_clock::time_point> last_start;
};

struct WifiState {
    std::vector<network::WifiNetwork> networks;
    std::optional<std::size_t> connected;
    // The row a network added by hand became: the focus goes to it once
    // (`InstallerApp::focus_request`), where the closing dialog left none.
    std::optional<std::size_t> focus_network;
    bool online = false;
    // A failed connect, said on the page or in the dialog it came from.
    std::optional<std::string> error;
    // The running connect's job number; one of the page's dialogs shows
    // while it runs.
    std::optional<std::uint64_t> connect_job;
    ConnectivityCheck connectivity;
    // The start-up look at the networks runs until its answer is taken
    // into `networks` and `online`.
    bool look_running = false;
    bool state_taken = false; // the start-up look's answer is in `networks`

    bool busy() const { return connect_job.has_value(); }
};

} // namespace app
