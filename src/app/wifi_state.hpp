#pragma once
// What the wireless page keeps in the wizard's state: its two dialogs and
// the connectivity check that runs off the loop thread.

#include "network/network.hpp"

#include <chrono>
#include <cstddef>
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

// One connectivity check at a time, at most one started a second; the page
// shows the last answer.
struct ConnectivityCheck {
    bool running = false;
    std::optional<std::chrono::steady_clock::time_point> last_start;
};

} // namespace app
