#pragma once
// The daemon's operations as the real wizard runs them: through the client
// when the daemon answers, in this process when it cannot be reached and the
// work may be done here. RealEffects forwards to these; the tests and tools
// that drive the daemon as the wizard would call them directly.

#include "install/engine.hpp"
#include "ipc/protocol.hpp"

#include <expected>
#include <string>
#include <vector>

namespace app::real {

// Starts an install and returns its handle at once. Test plans always run
// in this process; a real plan goes to the daemon (a reader thread feeds the
// handle), or runs here when the daemon is unreachable and we are root, or
// fails with "no-daemon".
install::InstallHandle start_install(ipc::InstallPlan plan);

// Sets this process's cancel flag and asks the daemon to cancel, without
// waiting for any answer.
void cancel_install();

// Applies a batch of partition-table operations; the failure texts, empty on
// success. "no-daemon" when the daemon is unreachable and we are not root.
std::vector<std::string> apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& ops);

// Applies a language to the running system, in this process when the daemon
// is unreachable.
[[nodiscard]] std::expected<void, std::string> apply_locale(const std::string& locale);

// The reader thread of a remote install: sends the plan on the connection
// (taken over), copies the daemon's events into the handle, and stores the
// exchange's error in the handle unless the handle has already ended.
void remote_install_thread(int fd, ipc::InstallPlan plan, install::InstallHandle handle);

} // namespace app::real
