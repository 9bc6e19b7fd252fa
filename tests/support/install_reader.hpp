#pragma once
// The wizard's install requests for tests and benchmarks that have no
// wizard loop: the exchange with the daemon is read through a loop of its
// own on a thread of its own, into a record (`InstallHandle`) the caller
// polls. The thread is detached: it ends with the exchange's last event,
// or with the daemon's silence past the client's deadline.

#include "app/effects.hpp"
#include "install/engine.hpp"
#include "ipc/protocol.hpp"

#include <base/fd.hpp>

#include <optional>

namespace support {

// `app::real::start_install`, the daemon's events fed into the handle
// returned (or the engine this process runs, its thread let go).
install::InstallHandle route_install(ipc::InstallPlan plan);

// `app::real::ask_running_install` answered, and the install found (if any)
// followed into its handle. Nothing when none runs, the daemon is not there
// or does not know the question.
std::optional<app::FoundInstall> find_daemon_install();

// Requests the plan on the connection and reads the daemon's events into
// the handle on this thread, the exchange's error too unless the handle
// has already ended.
void follow_daemon_install(base::Fd conn, ipc::InstallPlan plan, install::InstallHandle handle);

} // namespace support
