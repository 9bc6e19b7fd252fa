#pragma once
// Every program an install starts (mkfs, rsync, the tools run in the target
// with chroot, and whatever they fork) ends when the daemon ends, however it
// ends, and a daemon started after one that died ends what is left of the
// earlier one's before it touches the target's mounts.

#include "ipc/failure.hpp"

#include <expected>
#include <string>
#include <vector>

namespace install {

// For the daemon's start-up, before `release_leftovers` (a program still
// writing in the target keeps its mounts busy): ends the programs an earlier
// daemon left, as listed at `SystemPaths::program_record` (killing a group
// only while the process listed still leads it), and waits until none is
// left or PROGRAM_END_LIMIT passes, saying on standard error which groups
// stayed; then ties every program this process starts from now on to its
// life (`base::guard_programs`). Fails when the guard cannot be started.
[[nodiscard]] std::expected<void, std::string> guard_programs();

// Ends every program of this mount namespace that runs inside `root` (its
// root directory or its working directory is `root` or below it) and started
// no earlier than the clock-tick stamp `since` (as /proc gives start times):
// what the install's programs in the target left behind, also one that made
// a session of its own. Each gets SIGTERM and, when it is still there after a
// short grace, SIGKILL; the scan repeats until none is left, so children they
// fork meanwhile go too. Fails, naming them, when some are still there after
// PROGRAM_END_LIMIT (a program stuck in the kernel): their file systems
// cannot be unmounted cleanly.
[[nodiscard]] std::expected<void, ipc::Failure> end_programs_in(const std::string& root, unsigned long long since);

// The start stamp of the calling thread, for `end_programs_in`: 0 (every
// program) when it cannot be read.
unsigned long long thread_start_stamp();

} // namespace install
