#pragma once
// Users of a disk that its own mount table and exclusive claims do not
// show: a process holding a partition node open with a plain open (the
// kernel then refuses to drop or move that partition, so a table written
// under it leaves table and kernel disagreeing), a process holding the
// whole disk open (a virtual machine given it raw, dd, a backup tool),
// and other block devices over the same sectors (a second loop device
// over the same image, a loop device over the disk or one of its
// partitions, a device-mapper or multipath map holding the whole disk).
// Loop devices are matched by what the kernel says backs them (device and
// inode), never by the backing file's name.

#include "disks/edit.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace install {

// The processes found holding block devices open past udev's probes, kept
// by the work whose checks ask (a disk's gate, for the checks of its batch
// or install), so that a holder that stays is waited for only once by it;
// no finding outlives that work. Used from one thread at a time.
class StayingOpeners {
public:
    // How long a short-lived opener is waited out at most. Every close
    // ends the wait early, so the bound is paid only for a holder that
    // stays.
    static constexpr std::chrono::milliseconds PROBE_WAIT{600};

    explicit StayingOpeners(std::chrono::milliseconds probe_wait = PROBE_WAIT) : probe_wait_(probe_wait) {}

    // Why block device `dev` (named `node` in the text) is held open by a
    // process, naming the first one found; nothing when none holds it. The
    // process asking is none: its own descriptors (a gate's open of the
    // disk) are how its writes get there. A process that only probes new
    // devices for a moment (udev's blkid) is waited out for a short while
    // first, unless it is the one found staying before.
    std::optional<ipc::Failure> opened_by(dev_t dev, const std::string& node);

private:
    std::chrono::milliseconds probe_wait_;
    std::map<dev_t, std::string> staying_;
};

// `StayingOpeners::opened_by` for a single look, with nothing known before.
std::optional<ipc::Failure> opened_by(dev_t dev, const std::string& node);

// The stretches of the disk open as `file` that are in use other than
// through its own partitions, in the disk's own bytes, each with its
// refusal text: all of it when a map holds the disk or a process holds it
// open; what is mounted, held, claimed or open on a second device over the
// same store (the whole device or one of its partitions), at any offset
// and through any number of loop devices; a loop device backed by one of
// the disk's partitions; and all of it for each bound loop device whose
// backing the kernel would not name ("loop-unknown"), which may lie over
// any disk.
std::vector<disks::InUse> used_through_others(const disks::File& file, const std::string& disk,
                                              StayingOpeners& openers);

} // namespace install
