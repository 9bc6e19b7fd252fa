#pragma once
// The daemon's failures as the wizard holds them. The wire carries short
// words ("busy", "not-pending", "cancelled", and "no-daemon", which the
// wizard's side makes up; `ipc::DaemonFailure`); they are read once, where an
// answer reaches the wizard, and only the wizard turns them into sentences.

#include "ipc/protocol.hpp"

#include <optional>
#include <string>

namespace app {

using DaemonFailure = ipc::DaemonFailure;

struct DaemonError {
    std::optional<DaemonFailure> kind; // nothing: a text of its own
    std::string text;                  // as it came
};

DaemonError parse_daemon_error(std::string text);

// The failure in the user's language; a text of its own as it came.
std::string daemon_error_text(const DaemonError& error);

} // namespace app
