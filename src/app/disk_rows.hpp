#pragma once
// The disks as the disk page shows them: labels in the current language, an
// icon class, and for each partition the largest size it may grow to. A
// snapshot, rebuilt only when the wizard asks.

#include "disks/disks.hpp"
#include "ipc/protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace app {

// The install target. Every choice names its disk by path, never by row, so
// it keeps its meaning when the rows are rebuilt.
struct TargetSelection {
    struct None {};
    struct WholeDisk {
        std::string disk;
    };
    struct Partition {
        std::uint32_t number = 0;
        std::string disk;
    };
    struct FreeSpace {
        std::uint64_t start = 0; // start byte of a free gap
        std::string disk;
    };
    std::variant<None, WholeDisk, Partition, FreeSpace> kind;
};

// Index into the icon names below, in this order.
enum class DiskIcon : std::uint8_t { HardDisk, HardDrive, Chip, Usb, SdCard };
inline constexpr const char* DISK_ICON_NAMES[] = {"hardware/harddisk", "hardware/harddrive", "hardware/chip",
                                                  "hardware/usb", "hardware/sdcard"};

struct PartitionRow {
    std::string label;
    std::string path;
    std::optional<std::string> fs;
    std::uint64_t size = 0;
    std::uint64_t max_size = 0;
    std::uint64_t start = 0;
    std::uint32_t number = 0; // 0 for a free gap
    bool free = false;
    bool logical = false;
    // A gap no partition can be made in: the MBR's four primary entries are
    // all in use and the gap lies outside the extended container.
    bool no_slot = false;
    // The table's id of the partition where it has one (GPT): a staged
    // edit names the partition by it too, since numbers move.
    std::optional<std::string> unique_id = std::nullopt;
    // Why the partition is not resized, where it is not: its contents are
    // not identified with certainty, or a resize of it was interrupted (then
    // it is no target either, and only its deletion is offered).
    std::optional<std::string> hold = std::nullopt;
    bool interrupted = false;
    // Why the running system keeps it from being written, in the user's
    // language (it is mounted); none when it is free to use.
    std::optional<std::string> in_use = std::nullopt;
    // An EFI system partition: what an install that keeps the table starts
    // from on a machine that starts through EFI.
    bool esp = false;
    // The platform marks it as needed to start the device, or read-only
    // (the words are in its label): a change of it is still offered, and
    // the question before it says the device may not start without it.
    bool platform_required = false;
    bool platform_read_only = false;
    // The wizard could not read the partition's bytes: its type, if any,
    // is the cache's, and what it holds is the daemon's to find out.
    bool unread = false;
};

struct DiskRow {
    std::string label;
    std::string path;
    std::vector<PartitionRow> partitions;
    std::optional<std::string> table;
    std::uint64_t size = 0;
    DiskIcon icon = DiskIcon::HardDisk;
    // What the disk at `path` was when listed; every staged operation and
    // the install plan carry it, so that another disk taking the path
    // later is refused. Absent on rows not made from a listing.
    std::optional<ipc::DiskIdentity> identity = std::nullopt;
    // A file system on the whole device, with no table: what is there, as
    // its row and the erase confirmation name it ("ext4 “Backup 2023”").
    std::optional<std::string> contents;
    // The logical sector size in bytes: sizes staged for the disk are whole
    // numbers of them.
    std::uint64_t sector_size = 512;
    // Nothing can be written to the disk: it is neither a target nor edited.
    bool read_only = false;
    // Why its table may not be changed, in the user's language (entries
    // that overlap, run past the end...): only erasing the whole disk or
    // installing on all of it is offered.
    std::optional<std::string> table_fault = std::nullopt;
};

std::vector<DiskRow> disk_rows(const std::vector<disks::Disk>& disks);
std::string disk_label(const disks::Disk& disk);
// How a sentence names the disk at `path`: as its row on the disk page is
// labelled (the label holds the path where the disk has no model name),
// else, with no row listing it yet, by its path.
std::string disk_words(const std::string& path, const std::vector<DiskRow>& rows);
DiskIcon disk_icon(const disks::Disk& disk);
// The row of entry `i` of `disk`'s partition list.
PartitionRow partition_row_label(const disks::Disk& disk, std::size_t i);

TargetSelection from_row(const std::string& disk_path, const PartitionRow& row);
bool selection_still_present(const TargetSelection& target, const std::vector<DiskRow>& rows);
bool is_none(const TargetSelection& target);
// Whether the target may be kept after the rows went from `before` to
// `after` through a change that can renumber partitions: a partition target
// only while the partition of that number still has its start and size.
bool target_survives(const TargetSelection& target, const std::vector<DiskRow>& before,
                     const std::vector<DiskRow>& after);

} // namespace app
