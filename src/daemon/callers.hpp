#pragma once
// Who may ask the daemon what, and what it keeps of the last install's end.
// Within the daemon only.
//
// The socket is open to every local user: the wizard runs as the user at
// the machine, not as root. Requests that change a disk, the install, the
// account, the language or the configure state are answered only for root
// and for the user of the active local session on the machine's seat, as
// logind records it; anyone else (a service's account, another user logged
// in from afar) may only read: list, ask which install runs and follow it,
// without learning its disk.

#include "install/engine.hpp"
#include "ipc/protocol.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace daemon_server {

// The user of the active local session on seat0, as logind answers through
// sd-login (the seat names its active session and that session's user; the
// session must agree that it is that user's, local and active); nothing when
// no one sits there, logind's records cannot be read or libsystemd cannot
// be opened.
std::optional<uid_t> seat_user();

// Whether a caller of this uid may change things: root, or the seat's user.
// A caller whose credentials could not be read may not.
bool may_change(std::optional<uid_t> uid);

// The refusal sent to any other caller: the sentence and its reason.
ipc::Event not_allowed(const std::string& request);

// The last install's end, kept in the state directory ("last-install") when
// no caller that may change things heard it, so that the first such wizard
// started later learns how it ended: its target and where it stood, its end
// (Done, or Failed with its reasons), when, and the disk as the install left
// it. It is news for that one wizard, and only while it still holds of the
// disk: a wizard that opened on it for good would keep every other install
// out.
struct EndedInstall {
    ipc::Event::Running where;
    ipc::Event end;
    std::chrono::system_clock::time_point when;
    // Nothing when the end says nothing of the disk (nothing was written to
    // it), the disk could not be read, or an older daemon kept the record.
    std::optional<ipc::DiskIdentity> disk = std::nullopt;
};
// Written whole or not at all (a temporary file, synced, renamed); a
// failure is logged.
void keep_install_end(const EndedInstall& ended);
void forget_install_end();
std::optional<EndedInstall> kept_install_end();
// Whether the end is a failure before the first write: true whatever became
// of the disk since.
bool says_nothing_of_the_disk(const ipc::Event& end);
// Nothing while the kept end is still true of its disk; else why not, for
// the log (the disk gone, wiped, repartitioned, another in its place).
std::optional<std::string> no_longer_true(const EndedInstall& ended);

// What a caller that may not change things learns of an install: that it
// runs and how far it got, not the disk it writes.
ipc::Event::Running for_caller(ipc::Event::Running where, bool privileged);
// And of its end: that it finished, or failed, and why only where the why
// names nothing (a cancel, nothing written); a failure's text and values
// name the disk, its partitions and mount points, and are kept from it.
ipc::Event for_caller(ipc::Event end, bool privileged);

} // namespace daemon_server
