#pragma once
// Mounting the target, and releasing everything the engine mounted.

#include "disks/disks.hpp"
#include "install/kernel_partitions.hpp"
#include "ipc/failure.hpp"

#include <base/fd.hpp>

#include <expected>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace install {

class StayingOpeners;

// Mount points the engine thread mounted, in mount order. `mount` appends,
// `unmount_all` empties it from the end.
using MountList = std::vector<std::string>;

// Runs "mount" OPTIONS... SOURCE TARGET; on success records TARGET.
[[nodiscard]] std::expected<void, std::string> mount(const std::string& source, const std::string& target,
                                                     const std::vector<std::string>& options, MountList& list);

// Unmounts every recorded mount point, last first. A mount that refuses a
// plain unmount is detached lazily: its mount point is let go, but whatever
// still holds it may go on writing to the disk, out of sight. That is
// always a failure. The list ends empty; the first failure is returned.
[[nodiscard]] std::expected<void, ipc::Failure> unmount_all(MountList& list);

// Unmounts every file system whose source is `device` or one of its
// partitions, deepest mount point first. Outcomes are ignored.
void unmount_disk(const std::string& device);

// Frees the whole disk `disk` (open as `file`) from the running system
// before it is overwritten, or says why it cannot be. Refused, before
// anything is unmounted: a partition of it (or the disk itself) that holds
// the running root file system, also through an overlay, a loop device's
// backing file or a stacked device (sysfs "slaves"); and a partition that is
// active swap. Then everything mounted from it is unmounted; a mount that
// stays is refused too. Each text names the partition and the reason.
[[nodiscard]] std::expected<void, ipc::Failure> release_disk(const disks::File& file, const std::string& disk,
                                                             StayingOpeners& openers);

// Why `release_disk` would refuse the disk open as `file` whatever it
// tried, found without unmounting anything: the running system, swap, a
// holder, or a partition in use elsewhere that no mount of this namespace
// explains. Nothing when an attempt may free it.
std::optional<ipc::Failure> disk_release_refusal(const disks::File& file, const std::string& disk,
                                                 StayingOpeners& openers);

// Why partition `p` may not be changed, removed or overlapped now, or
// nothing when it is free: it holds the running system's root or boot
// files, is mounted (found by device number, so any name or bind counts),
// is active swap or holds a swap file, has a holder (device-mapper, RAID),
// or is opened exclusively elsewhere (a mount in another namespace).
std::optional<ipc::Failure> partition_in_use(const KernelPartition& p, StayingOpeners& openers);

// Why `release_partition` would refuse `p` whatever it tried, found without
// changing anything: the running system, swap, a holder, or an exclusive
// open refused while no mount of this namespace explains it (a mount in
// another namespace). Nothing when an attempt may free it.
std::optional<ipc::Failure> release_refusal(const KernelPartition& p, StayingOpeners& openers);

// Frees partition `p` before it is overwritten, or says why it cannot be:
// what `release_refusal` finds is refused without unmounting; then its
// mounts are unmounted and one that stays is refused.
[[nodiscard]] std::expected<void, ipc::Failure> release_partition(const KernelPartition& p, StayingOpeners& openers);

// The mount points of `device` and its partitions in the mount table text
// `mounts` (as /proc/self/mounts), in the order to unmount them.
std::vector<std::string> mounts_of_device(const std::string& mounts, const std::string& device);

// Binds /dev and mounts devpts, proc, sysfs (and efivarfs where the firmware
// offers it) under the target root, each recorded in the list.
[[nodiscard]] std::expected<void, ipc::Failure> bind_mounts(MountList& list);

// Releases what an earlier run of the engine left behind when its process
// ended mid-way: everything mounted on or under the target's mount point or
// the scratch copy of the system (deepest first, lazily where a plain
// unmount is refused) and the target's
// encrypted container when it is still open. Nothing else is touched. Only
// for start-up, before any install of this process can be running.
void release_leftovers();

// Writes back, on a thread of its own, what the install puts on the target
// while it goes on: each file system mounted at one of `points` (syncfs),
// again and again while the copy runs, so that the copied data reaches the
// disk beside the copy and not after it. The file systems are opened once,
// at the start, so that every write error from then on reaches a pass (the
// kernel reports one to the descriptors open when it happened). The first
// failure is kept: a target that cannot take its writes fails the install.
// `finish` asks for one last pass, then the disk's own cache (`flush_disk`),
// joins the thread and closes the file systems; it must run before they are
// unmounted, since they are held open until then.
class Writeback {
public:
    Writeback() = default;
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;
    ~Writeback() { (void)finish(); }
    // Opens the file systems and starts the thread; when no thread can be
    // had, `finish` makes the one pass.
    void start(std::vector<std::string> points, std::string disk);
    // One more file system to write back from now on (one mounted later).
    void add(std::string point);
    // The first failure of a pass so far.
    std::optional<std::string> failure();
    // The first failure of any pass, the disk's flush or a close.
    [[nodiscard]] std::expected<void, std::string> finish();

private:
    void pass();
    void fail(std::string why);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool last_ = false;
    bool started_ = false;
    std::vector<std::pair<std::string, base::Fd>> open_;
    std::string disk_;
    std::optional<std::string> failure_;
};

// Puts what was written to the whole disk `disk` (a block device) on the
// medium: its cached blocks and the device's write cache. Only that disk is
// flushed, never every file system of the machine. Fails with the error of
// the open, the flush or the close.
[[nodiscard]] std::expected<void, std::string> flush_disk(const std::string& disk);

// Device path of the disk holding the running root file system; nothing when
// the root is not a block device (an overlay, for example).
std::optional<std::string> medium_disk();

} // namespace install
