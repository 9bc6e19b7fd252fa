#pragma once
// The daemon's operations as the real wizard runs them: through the client
// when the daemon answers, in this process when it cannot be reached and the
// work may be done here. RealEffects forwards to these; the tests and tools
// that drive the daemon as the wizard would call them directly.

#include "app/daemon_error.hpp"
#include "app/effects.hpp"
#include "install/engine.hpp"
#include "ipc/protocol.hpp"

#include <base/fd.hpp>
#include <base/work_thread.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace app::real {

// A started install: where its news comes from and, for one this
// process's engine runs, the engine's thread, which the caller joins once
// the install published its end (and cancels through `route.handle`).
struct StartedInstall {
    InstallRoute route;
    base::WorkThread engine;
};

// Chooses where an install runs and starts it there. Test plans always run
// in this process's engine; a real plan goes to the daemon (the route is
// the connection the request was written on, for the wizard's loop to read
// with an `InstallFeed`), or runs in this process's engine when the daemon
// is unreachable and we are root, or fails with "no-daemon".
StartedInstall start_install(ipc::InstallPlan plan);

// Asks the daemon which install it runs: the connection the question was
// written on, for the wizard's loop to read (`running_install` tells its
// first answer). Nothing when the daemon cannot be reached.
std::optional<FoundInstall> ask_running_install();

// Cancels the install this process runs, if `in_process` is one, and asks
// the daemon to cancel, without waiting for any answer.
void cancel_install(const install::InstallHandle& in_process);

// Applies a batch of partition-table operations; the failure texts, empty on
// success. "no-daemon" when the daemon is unreachable and we are not root.
std::vector<DaemonError> apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& ops);

// Applies a language to the running system, in this process when the daemon
// is unreachable.
[[nodiscard]] std::expected<void, DaemonError> apply_locale(const std::string& locale);
// The daemon's answer to a request as the wizard holds a failure.
[[nodiscard]] std::expected<void, DaemonError> answered(std::expected<void, ipc::Event::Failed> r);
// Tells the daemon of the install scenario the language chosen; the answer
// is not waited for by anyone.
void prepare_locale(const std::string& locale);

} // namespace app::real
