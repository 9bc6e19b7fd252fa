#pragma once
// The one way to a disk's sectors: every path that writes to a disk (each
// operation of a disk batch, the installs into a whole disk, a partition or
// free space, a wipe) holds a gate on it, which
//
//   1. opens the whole disk once (never a link, a partition or a file);
//   2. takes its advisory lock (flock LOCK_EX on the block device, as udev,
//      systemd and sfdisk --lock do), waiting a few seconds for another
//      holder before refusing "another program is changing D";
//   3. reads the table once, and keeps the bytes of every sector it has
//      records in;
//   4. finds what uses the disk, once: a process holding the disk itself
//      open, its own partitions (mounted here or in another namespace,
//      swap, holders, opened by a process) and every other device over the
//      same sectors, through any number of loop devices and at any offset
//      (loop devices matched by the device and inode the kernel names as
//      their backing; one it would not name counts as over the disk);
//   5. holds the table to being valid (no entries that overlap, run past
//      the end or end before they start, the sector size the kernel uses,
//      a GPT's backup inside the disk): only a write of a new table over
//      the whole disk is made on an invalid one;
//   6. writes only tables made from that read, after comparing the table's
//      sectors once more: a table another program rewrote since is refused,
//      never acted on by number;
//   6. lets a partition node be formatted or written only where the
//      kernel's partition of that number lies as the table's entry does
//      (`node_refusal`), read from sysfs at that moment: a kernel that
//      could not re-read the table keeps nodes over other sectors.
//
// The caller compares what the request listed against `table()`, and the
// in-use stretches against what it writes, before its first write. Writes
// that are no table edit ask the gate itself: a boot loader's image at the
// disk's head (`area_refusal`, `write_area`) and a partition grown in
// place at first boot (`growth_refusal`, then `write`).

#include "disks/disks.hpp"
#include "disks/edit.hpp"
#include "install/disk_users.hpp"
#include "install/mounts.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace install {

class DiskGate {
public:
    // Opens and locks `disk` and reads its table. A disk without a table
    // readable is still opened: `table()` then holds why.
    [[nodiscard]] static std::expected<DiskGate, ipc::Failure> open(const std::string& disk);

    DiskGate(DiskGate&&) = default;
    DiskGate& operator=(DiskGate&&) = default;

    const std::string& disk() const { return disk_; }
    const disks::File& file() const { return file_; }
    dev_t device() const { return dev_; }
    // The holders its checks found staying, for later checks of the same
    // work (whether the kernel let go of what the batch changed).
    StayingOpeners& openers() { return openers_; }

    // The table as read when the gate opened, or as the gate last wrote it.
    const std::expected<disks::TableEdit, ipc::Failure>& table() const { return table_; }

    // Why the table as read may not be changed nor anything placed by it
    // (entries overlapping, past the end or inverted, a table for a sector
    // size the kernel does not use, a GPT whose backup lies past the end):
    // every path but one that writes a new table over the whole disk (a
    // wipe, a whole-disk install) asks it before its first write, and
    // `write` refuses such a table too. Nothing for a sound table, or none.
    const std::optional<ipc::Failure>& table_refusal() const { return fault_; }

    // The kernel's partitions of the disk, as when the gate opened, or why
    // they could not be read: then every check of a use refuses with it.
    const std::expected<std::vector<KernelPartition>, ipc::Failure>& partitions();

    // Every stretch of the disk the running system uses, each with its
    // refusal text: through other devices first, then its own partitions,
    // leaving out partition `except` (one the caller releases itself).
    // Found once; `except` only filters.
    std::vector<disks::InUse> in_use(std::uint32_t except = 0);

    // Why the kernel's partition `n` itself is in use (its node, which a
    // file-system step works on), from the same findings; nothing when free.
    std::optional<ipc::Failure> node_in_use(std::uint32_t n);

    // The first stretch of `in_use(except)` that meets [start, start + size).
    std::optional<ipc::Failure> region_refusal(std::uint64_t start, std::uint64_t size, std::uint32_t except = 0);

    // Why the whole disk may not be written, found without changing
    // anything: what `release_whole` could not free (the running system,
    // swap, a holder, a process holding a partition open, a use through
    // another device or in another namespace).
    std::optional<ipc::Failure> whole_refusal();
    // Unmounts what this namespace has mounted from the disk, or says why
    // it cannot be freed.
    [[nodiscard]] std::expected<void, ipc::Failure> release_whole();

    // Why partition `n` may not be written (formatted, or cut and written
    // over), found without changing anything: what releasing it could not
    // free, and any other use of its sectors (through another device, or
    // another partition of the kernel's over them), by the table's range
    // and the kernel's both.
    std::optional<ipc::Failure> partition_refusal(std::uint32_t n);
    // Unmounts partition `n` where this namespace has it mounted, or says
    // why it cannot be freed. Nothing to do when the kernel has no `n`.
    [[nodiscard]] std::expected<void, ipc::Failure> release_partition(std::uint32_t n);

    // Why the kernel's partition `n` (its node, which a path formats or
    // writes) is not the table's entry `n` (of `table()`), read from sysfs
    // now: another start or size (kind "kernel-stale"), or no such
    // partition in the kernel ("kernel-missing"); `reread` is why the
    // kernel's last re-read failed, where one was asked. A number the
    // table does not have is refused as missing. Nothing when they agree.
    std::optional<ipc::Failure> node_refusal(std::uint32_t n, std::string_view reread = {}) const;
    // The same against a range the caller holds (a batch's table as its
    // operations leave it), in bytes.
    std::optional<ipc::Failure> node_refusal(std::uint32_t n, std::uint64_t start, std::uint64_t size,
                                             std::string_view reread = {}) const;
    // Why the kernel could not take a new table of the disk once written,
    // found before writing it: its view of the table read already differs
    // (a partition elsewhere, one the table lacks or one it keeps, which
    // a re-read that failed left behind), or a device over the disk's
    // sectors is in use, which keeps the disk busy.
    std::optional<ipc::Failure> reread_refusal();
    // Why the stretch [start, start + size) may not be written outside the
    // table (a boot loader's image at the disk's head), found without
    // changing anything: a table that cannot be read, a partition of the
    // table or of the kernel over it, the table's own records in it, or a
    // use of its sectors.
    std::optional<ipc::Failure> area_refusal(std::uint64_t start, std::uint64_t size);
    // Writes `bytes` at byte `at` once `area_refusal` finds nothing there
    // and the table's sectors are still as read, and puts them on the
    // medium.
    [[nodiscard]] std::expected<void, ipc::Failure> write_area(std::uint64_t at, std::string_view bytes);

    // Why partition `n` may not be grown in place to `new_size` bytes,
    // found without changing anything: the table cannot be read or lacks
    // it, the kernel's partition `n` is not the table's (its start and
    // size; a kernel that kept an older table), a partition of the kernel
    // lies where it would grow, or a use meets the sectors it would take.
    // The grown table is then written through `write`.
    std::optional<ipc::Failure> growth_refusal(std::uint32_t n, std::uint64_t new_size);

    // Why the table on the disk is no longer the one read: another program
    // rewrote a sector it has records in. Nothing when it is the same.
    std::optional<ipc::Failure> changed() const;

    // Writes `edit` (made from `table()`) after comparing the table's
    // sectors once more; from then on `table()` is `edit`.
    [[nodiscard]] std::expected<void, ipc::Failure> write(const disks::TableEdit& edit);

    // For a write that is not a table edit (a wipe, a new table): refused
    // when the table changed since it was read; `rewritten` reads the table
    // the write left.
    [[nodiscard]] std::expected<void, ipc::Failure> before_write();
    void rewritten();

    // Whether a write through the gate may have reached the disk: one
    // was let through `before_write` or `write`. A failure before that
    // left the disk as it was read.
    bool written() const { return written_; }

    // Lets the disk go (the lock with it): the kernel is asked to read the
    // new table only once nothing of the install holds the disk open.
    disks::File release();

    // Why an install that keeps the table's EFI system partition (into
    // free space, or into partition `replaced`, which it overwrites) could
    // never start, from the table as read: on a machine that starts
    // through EFI, the table has no other ESP. Nothing elsewhere; the
    // table's own failure where it could not be read.
    std::optional<ipc::Failure> boot_refusal(std::uint32_t replaced = 0) const;

private:
    DiskGate() = default;
    std::string snapshot() const;
    // The kernel's partitions of the disk as sysfs has them now (through
    // the gate's descriptor, or one opened afresh once it was let go).
    std::expected<std::vector<KernelPartition>, ipc::Failure> kernel_now() const;

    std::string disk_;
    disks::File file_;
    dev_t dev_ = 0;
    std::expected<disks::TableEdit, ipc::Failure> table_ = std::unexpected(ipc::Failure());
    std::string records_; // the bytes of the table's sectors as read
    std::optional<ipc::Failure> fault_;
    std::optional<std::expected<std::vector<KernelPartition>, ipc::Failure>> partitions_;
    std::optional<std::vector<disks::InUse>> others_;
    std::optional<std::vector<std::pair<std::uint32_t, disks::InUse>>> own_;
    // Holders found staying, for the checks made through this gate.
    StayingOpeners openers_;
    bool written_ = false;
};

} // namespace install
