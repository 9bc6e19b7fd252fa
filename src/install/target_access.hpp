#pragma once
// The install's target is root's alone while it is mounted, and the install
// ends only once nothing but the install holds it.
//
// Every local user may follow what the daemon does, but none may reach the
// files of the system being made: what they could plant, fill or keep open
// there ships on the installed disk or keeps it busy after the answer.

#include "ipc/failure.hpp"

#include <expected>
#include <string>
#include <vector>
#include <sys/types.h>

namespace install {

// Makes `point` a directory to mount on whose parent only root may enter:
// the parent is made (or found) as a directory of this process's user, never
// a link, and set to mode 0700, so nothing below it is reachable by another
// user whatever the modes of the target's own tree (its tmp stays 1777 as
// the installed system needs).
[[nodiscard]] std::expected<void, std::string> private_mount_point(const std::string& point);

// A process holding a file system the install mounted.
struct TargetHolder {
    pid_t pid = 0;
    std::string name; // its command name
    std::string how;  // "working directory", "root directory", "open file", "mapped file"
};

// The processes other than this one, in any mount namespace, whose working
// or root directory, an open file or a mapped file lies on one of the file
// systems mounted at `points`.
std::vector<TargetHolder> target_holders(const std::vector<std::string>& points);

// Waits a moment for the holders of the file systems at `points` to let go
// (a program closing its last file); fails, naming each that stays, with
// "programs-left" for `root`. Programs the install did not start are never
// ended here: they are someone's, and the install says it cannot finish.
[[nodiscard]] std::expected<void, ipc::Failure> target_released(const std::string& root,
                                                                const std::vector<std::string>& points);

} // namespace install
