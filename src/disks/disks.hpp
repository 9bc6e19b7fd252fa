#pragma once
// The machine's block devices with their partitions and free space, and the
// small disk queries the edits, the install engine and the first-boot step
// share. Everything here only reads; sysfs, /proc and /dev are reached
// through platform::paths().

#include <base/fd.hpp>

#include "ipc/failure.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace disks {

enum class DeviceKind : std::uint8_t { NVMe, IDE, SATA, SCSI, USB, MMC, Virtio, Loop, MD, DM, RAM, PMEM, Other };

struct Partition {
    std::string path;
    std::optional<std::string> name;
    std::optional<std::string> fs;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint32_t number = 0;
    bool free = false;
    bool logical = false;
    // The table's own id of the partition (a GPT entry's unique GUID), which
    // follows it whatever number another tool gives it; absent on MBR.
    std::optional<std::string> unique_id = std::nullopt;
    // No file-system type is named with certainty, yet a low-level probe
    // finds signatures (an ext4 with an old FAT boot sector in front): what
    // it found ("vfat, ext4"). Such contents are never resized.
    std::optional<std::string> unidentified = std::nullopt;
    // A resize of it was under way when the daemon running it ended: its
    // file system may be damaged, and only its deletion is offered.
    bool resize_interrupted = false;
    // Where this system has the partition mounted (the first of its mount
    // points), as the listing found it: nothing may be written to it then.
    std::optional<std::string> mount_point = std::nullopt;
    // What the platform's firmware marked on the GPT entry: the device may
    // need the partition to start (attribute bit 0), or it is to be kept
    // as it is (bit 60, read-only). Shown, and said before a change of it;
    // neither keeps the partition from being edited.
    bool platform_required = false;
    bool platform_read_only = false;
    // An EFI system partition (its GPT type, or MBR type 0xEF): where a
    // machine that starts through EFI finds the boot loader.
    bool esp = false;
    // This process could not read the partition's bytes (a user without
    // access to the disk): its type, if it has one, is the last one the
    // blkid cache saw, and what it holds now is not known here.
    bool unread = false;

    bool operator==(const Partition&) const = default;
};

// What tells a disk from another that later takes its path: sizes from
// sysfs, the table's own identity from the disk's bytes, the serial where
// the device reports one.
struct Identity {
    std::uint64_t size_bytes = 0;
    std::uint64_t sector_size = 512;
    // "gpt:<disk GUID>", "mbr:<signature, 8 hex digits>", "none"; absent
    // when the disk could not be read.
    std::optional<std::string> table;
    std::optional<std::string> serial;
    bool operator==(const Identity&) const = default;
};

struct Disk {
    std::string path;
    std::string label;
    std::vector<Partition> partitions;
    std::optional<std::string> table; // "gpt", "msdos", or absent
    std::uint64_t size_bytes = 0;
    std::uint64_t sector_size = 512;
    bool removable = false;
    DeviceKind kind = DeviceKind::Other;
    // One past the last byte a partition may reach: a GPT keeps its backup
    // table behind it. Absent: the disk's end.
    std::optional<std::uint64_t> usable_end;
    // An MBR's extended container (start, size in bytes): its first sector
    // heads the chain of logical partitions, which no primary may cover.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> extended;
    // Every entry of the GPT is in use: no partition can be added, whatever
    // free space the disk has.
    bool entries_full = false;
    Identity identity;
    // A file system written on the whole device, with no partition table:
    // its type and label. Such a disk lists no free gap, for there is none.
    std::optional<std::string> fs;
    std::optional<std::string> fs_label;
    // The kernel refuses writes to the whole device (its sysfs `ro` is 1):
    // a write-protected card, a read-only loop device.
    bool read_only = false;
    // Why no change may be made to the table as it stands (entries that
    // overlap, run past the end or end before they start, a table for
    // another sector size, a GPT whose backup lies past the disk's end):
    // the refusal every write but erasing the whole disk meets.
    std::optional<ipc::Failure> table_fault = std::nullopt;
};

// Free gaps smaller than or equal to this are not shown.
inline constexpr std::uint64_t MIN_GAP_BYTES = 2u << 20;

// Every partition's `fs` is read in this process through libblkid, the
// lookup `blkid_type` has the blkid program make: the same answer without a
// program start per partition. A partition without one is probed at a low
// level (`probe_contents`) where this process may read it, and the resize
// records of the state directory mark the partitions they name.
std::vector<Disk> enumerate();

// The threads a listing of `disks` disks runs on: one per disk, at most one
// per processor this process may run on.
std::size_t listing_threads(std::size_t disks);

// A text that stays the same while nothing a listing shows can have changed
// (no disk added, removed or re-read, nothing written to any); nothing when
// that cannot be told, which a caller takes as a change. The mount table is
// not in it: a caller watches that itself.
std::optional<std::string> listing_generation();

// The table step of `enumerate`, on an open device (or image) of the disk
// at `disk_path`: its GPT, else its MBR read with `sector_size`, as the
// partitions and free gaps it describes, file-system types not probed.
// Nothing when neither table is there. The bytes come from whatever was
// plugged in: a hostile table gives an error or a layout, never more.
struct TableLayout {
    std::string table; // "gpt" or "msdos"
    std::vector<Partition> partitions;
    std::optional<std::uint64_t> usable_end;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> extended;
    bool entries_full = false;                        // as `Disk::entries_full`
    std::optional<ipc::Failure> fault = std::nullopt; // as `Disk::table_fault`
};
std::optional<TableLayout> read_table_layout(int fd, const std::string& disk_path, std::uint64_t sector_size);

std::optional<std::string> read_attr(const std::string& dir, const std::string& name);

// The identity of the disk open at `fd` (-1: its table unknown) whose sysfs
// entry is `sysfs_dir`.
Identity read_identity(int fd, const std::string& sysfs_dir);
std::uint32_t logical_block_size(const std::string& disk);
std::string partition_path(const std::string& disk, std::uint32_t n);
std::optional<std::string> blkid_type(const std::string& node);
DeviceKind device_kind(const std::string& sysfs_name);

// An open descriptor that closes itself.
using File = base::Fd;

[[nodiscard]] std::expected<File, std::string> open_rw(const std::string& disk);

// Opens `disk` for reading and writing only when the path itself (not a
// symbolic link) is a block device that is a whole disk, not a partition.
// The checks are made on the opened descriptor, so the name cannot be
// swapped for something else between the check and the writes: every write
// of a request goes through the descriptor returned here.
[[nodiscard]] std::expected<File, std::string> open_whole_disk(const std::string& disk);

// The identity of the disk behind an open descriptor, its sysfs entry found
// by device number (whatever name the node has); nothing when the
// descriptor is not a block device.
std::optional<Identity> identity_of(const File& file);

std::optional<std::uint32_t> mbr_free_primaries(const std::string& disk);
std::optional<std::pair<std::uint64_t, std::uint64_t>> extended_range(const std::string& disk);
std::optional<std::pair<std::uint64_t, std::uint64_t>> partition_range(const std::string& disk, std::uint32_t n);
// The same, read through an open descriptor of `disk`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> partition_range(const File& file, const std::string& disk,
                                                                       std::uint32_t n);

// Sorts partitions by start (stable) and inserts the free gaps over 2 MiB
// between them, within [lo, hi) bytes.
void insert_gaps(std::vector<Partition>& parts, const std::string& disk_path, std::uint64_t lo, std::uint64_t hi);

// Unsigned decimal with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

} // namespace disks
