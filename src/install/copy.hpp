#pragma once
// Copying the running system into the mounted target with rsync.

#include "install/command.hpp"
#include "install/engine.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace install {

// Copies the running system (SystemPaths::host_root) into the target mount
// point, turning rsync's overall percentage into Copy fractions from 0.10 to
// 0.85. A cancel kills rsync and everything it started, reaps it, and ends
// the step with "cancelled".
[[nodiscard]] std::expected<void, ipc::Failure> copy_system(const InstallHandle& handle);

// rsync's arguments for copying `source` into `target`.
Command rsync_command(const std::string& source, const std::string& target);

// The bytes the copy of `source` will write: one walk of the tree the copy
// reads, leaving out what it leaves out (the contents of the excluded
// directories, /lost+found, other file systems, a hard link's second
// name), each file counted at its full length rounded up to a 4 KiB block,
// since the copy writes sparse files in full. Measures an overlay live
// root by what it shows, not by its upper layer. Nothing when `source`
// cannot be read.
std::optional<std::uint64_t> system_bytes(const std::string& source);

// The percentage of one rsync progress line: the last number before the
// first "%". Nothing for a line without one.
std::optional<std::uint32_t> progress_percent(std::string_view line);

// The Copy fraction for a percentage: from the copy's mark (0 %) to the
// boot loader's (100 %).
float copy_fraction(std::uint32_t percent);

// "rsync failed (Some(N)): ..." / "rsync failed (None): ...", with the last
// five lines of rsync's standard error.
std::string rsync_failure(std::optional<int> exit_code, std::string_view stderr_text);
// rsync ended by a signal: "rsync was ended by signal 9 (SIGKILL)".
ipc::Failure rsync_signal_failure(int signal);

// Why a call of rsync's failed, as it said so: the system's text and the
// errno beside it.
struct RsyncCause {
    std::string text;
    int error = 0;
    bool operator==(const RsyncCause&) const = default;
};

// The first line of rsync's standard error that says why a call failed
// ("...: No space left on device (28)"), or nothing. A broken pipe is no
// cause: it only says that another of rsync's processes ended first.
std::optional<RsyncCause> rsync_cause(std::string_view stderr_text);

// What the target's own state says of a copy that ended without naming a
// cause.
enum class TargetState { Usable, Full, ReadOnly, Gone };
struct TargetLook {
    TargetState state = TargetState::Usable;
    int error = 0; // the errno the state stands for
};

// Looks at the file system mounted at `point`: gone when it can no longer
// be read or its device has left the system, read-only when it is mounted
// so, full when root can no longer have a file on it or the blocks kept
// for root are being used (a copy reached them: there was no other room).
TargetLook look_at_target(const std::string& point);

// The failure `message` (an rsync_failure or rsync_partial_failure) is: a
// failed copy naming the cause rsync gave, with its exit code and errno;
// when it gave none, the target's state that explains it, read at `target`;
// otherwise a copy error with rsync's words alone.
ipc::Failure rsync_failure_reasons(const std::string& message, std::optional<int> exit_code,
                                   std::string_view stderr_text, const std::string& target);

// A partial transfer (exit 23): "rsync failed (Some(23)): " and rsync's
// first non-empty error line, the one that names what went wrong (the last
// ones only say that something did).
std::string rsync_partial_failure(std::string_view stderr_text);

} // namespace install
