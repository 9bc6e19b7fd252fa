#pragma once
// Every program an install starts (mkfs, rsync, the tools run in the target
// with chroot, and whatever they fork) ends when the daemon ends, however it
// ends, and a daemon started after one that died ends what is left of the
// earlier one's before it touches the target's mounts.

#include <expected>
#include <string>

namespace install {

// For the daemon's start-up, before `release_leftovers` (a program still
// writing in the target keeps its mounts busy): ends the programs an earlier
// daemon left, as listed at `SystemPaths::program_record` (killing a group
// only while the process listed still leads it), and waits until none is
// left or PROGRAM_END_LIMIT passes, saying on standard error which groups
// stayed; then ties every program this process starts from now on to its
// life (`base::guard_programs`). Fails when the guard cannot be started.
[[nodiscard]] std::expected<void, std::string> guard_programs();

} // namespace install
