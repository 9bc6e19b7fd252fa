#pragma once
// The rows of the disk page's list of disks, known without building them:
// a disk's card is split into rows so that only those near the list's
// viewport are built (disk_list.cpp).

#include "app/installer_app.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

// One row of the list.
struct ListRow {
    enum class Kind : std::uint8_t {
        Disk,      // the disk itself, chosen whole
        Divider,   // under the disk's row
        Contents,  // what the whole device holds
        Partition, // a partition
        NoSlot,    // a gap no partition can be made in
        Gap,       // a gap, nothing staged in it
        Rest,      // what staged partitions leave of a gap
        Staged,    // a partition staged in a gap
    };
    Kind kind = Kind::Disk;
    std::size_t disk = 0;
    std::size_t part = 0;
    std::uint64_t start = 0, size = 0; // of a Rest or Staged row
    bool first = false, last = false;  // of its disk's card
};

// What every row of a disk reads of it.
struct DiskFacts {
    bool selected = false, wiped = false, locked = false;
    std::optional<std::string> unfit;
};

struct ListPlan {
    std::vector<ListRow> rows;
    std::vector<DiskFacts> disks;
};

ListPlan list_plan(const InstallerApp& app);

// The disk a target is on; none for no target.
const std::string* target_path(const TargetSelection& t);
// The row is the target itself (a partition or a gap, not its disk).
bool row_selected(const TargetSelection& t, const DiskRow& disk, const PartitionRow& p);
// The size the last resize staged on the partition gives it, if any.
std::optional<std::uint64_t> staged_resize(const std::vector<StagedDiskOp>& ops, const DiskRow& disk,
                                           const PartitionRow& p);
// Whether a change staged on the disk frees an entry of its table.
bool slot_freed(const InstallerApp& app, const DiskRow& disk);

} // namespace app
