#pragma once
// The daemon's failures as the wizard holds them. The wire carries short
// words ("busy", "not-pending", "cancelled", and "no-daemon", which the
// wizard's side makes up; `ipc::DaemonFailure`) and, beside any other
// failure's text, what each of its lines says (`ipc::Refusal`); they are
// read once, where an answer reaches the wizard, and only the wizard turns
// them into sentences. The text as it came is what the log keeps.

#include "ipc/protocol.hpp"

#include <optional>
#include <string>
#include <vector>

namespace app {

using DaemonFailure = ipc::DaemonFailure;

struct DaemonError {
    std::optional<DaemonFailure> kind; // nothing: a text of its own
    std::string text;                  // as it came
    // One per line of `text` when the daemon said what they are; none from
    // an older daemon or the engine in this process.
    std::vector<ipc::Refusal> reasons = {};

    DaemonError() = default;
    // A failure that came as text only. Implicit: most failures are made
    // here as text.
    DaemonError(std::string t) : kind(ipc::daemon_failure(t)), text(std::move(t)) {}
    DaemonError(const char* t) : DaemonError(std::string(t)) {}
    DaemonError(std::string t, std::vector<ipc::Refusal> r) : DaemonError(std::move(t)) {
        if (!kind) reasons = std::move(r);
    }
    bool operator==(const DaemonError&) const = default;
};

DaemonError parse_daemon_error(std::string text);

// Which work failed: a failure with no words of its own reads differently
// when an install stopped half-way.
enum class FailedWork { Other, Install };

// The failure in the user's language: a fixed word's sentence, or each
// line's reason worded, a line without a kind as it came (inside the
// install's own sentence for an install). Without reasons, the text as it
// came.
std::string daemon_error_text(const DaemonError& error, FailedWork work = FailedWork::Other);

} // namespace app
