#pragma once
// The disk page's partition editor: staged operations, the sizing dialogs
// and the batch that applies them.
//
// Staged operations and open dialogs name their disk by device path and
// their partition by number together with the start and size it had when
// it was staged: the rows are rebuilt (language change, listing again)
// while operations wait, and a row index or a bare number could then point
// at another disk or partition.

#include "app/disk_rows.hpp"
#include "app/msg.hpp"
#include "ipc/protocol.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace app {

class InstallerApp;

inline constexpr std::uint64_t MIN_PARTITION_BYTES = 1u << 20;
// Every new partition starts on a multiple of this, as the install's own
// layout does: what flash and 4K-sector disks write fastest, and what
// `parted align-check optimal` asks.
inline constexpr std::uint64_t PARTITION_ALIGNMENT = 1u << 20;

struct StagedDiskOp {
    struct Wipe {
        std::string disk;
    };
    struct Delete {
        std::string disk;
        std::uint32_t number = 0;
        std::uint64_t start = 0; // the partition as it was staged against
        std::uint64_t size = 0;
        std::optional<std::string> unique_id = std::nullopt;
    };
    struct Resize {
        std::string disk;
        std::uint32_t number = 0;
        std::uint64_t new_size = 0;
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        std::optional<std::string> unique_id = std::nullopt;
    };
    struct Create {
        std::string disk;
        std::uint64_t start = 0;
        std::uint64_t size = 0;
    };
    std::variant<Wipe, Delete, Resize, Create> kind;
    // The disk's identity in the listing the operation was staged from;
    // the daemon refuses the batch when the disk at the path is another.
    std::optional<ipc::DiskIdentity> identity = std::nullopt;

    const std::string& disk() const;
};

struct ResizeDialog {
    std::string disk;
    std::uint32_t number = 0;
    std::uint64_t start = 0; // the partition's start when opened
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    std::uint64_t size = 0;
    std::uint64_t current = 0;
    bool unknown_fs = false;
    // The worker's job measuring how far the file system can shrink (a
    // large one takes seconds): until it answers, `min` is the partition's
    // size and nothing can be chosen.
    std::optional<std::uint64_t> measuring;
    // The disk's sector: every size chosen is a whole number of them.
    std::uint64_t sector = 512;
    // The batch resizes the file system with the partition (a kind it has
    // tools for); any other keeps its size.
    bool fs_resized = false;
    // What the partition holds could not be read here: the daemon looks
    // before it resizes anything.
    bool unread = false;
};

struct CreateDialog {
    std::string disk;
    std::uint64_t start = 0;
    std::uint64_t min = MIN_PARTITION_BYTES;
    std::uint64_t max = 0;
    std::uint64_t size = 0;
};

namespace disk_editor {

void update(InstallerApp& app, Msg m);

// The row of the disk at `path`, compared as paths.
std::optional<std::size_t> row_of(const std::vector<DiskRow>& rows, const std::string& path);
// Whether a wipe of the disk at `path` is staged.
bool wipe_staged(const std::vector<StagedDiskOp>& ops, const std::string& path);
// Whether the partition numbered `number` on `path` is staged for deletion.
bool delete_staged(const std::vector<StagedDiskOp>& ops, const std::string& path, std::uint32_t number);

// The largest size partition row `p` of disk row `d` may be given: up to the
// next partition (the rows' own limit) and never over a new partition staged
// after it.
std::uint64_t resize_limit(const InstallerApp& app, std::size_t d, std::size_t p);

// A free region offered for a new partition, moved past staged grows that
// reach into it and cut short at the next staged new partition.
struct Region {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};
Region create_region(const std::vector<StagedDiskOp>& ops, const std::string& disk, std::uint64_t start,
                     std::uint64_t size);

// The slider's fraction as a size within [min, max]: a whole number of
// `step` bytes below the top, the top itself at the slider's end.
std::uint64_t slider_size(float fraction, std::uint64_t min, std::uint64_t max, std::uint64_t step = 1);
// The sizes the sizing dialogs stop at: whole tenths of a GB from 1 GB up,
// whole MiB below (the least change the dialog's size shows), each a whole
// MiB, and the ends of the range.
std::uint64_t size_step(std::uint64_t size);
// The slider's fraction as the nearest of those sizes within [min, max].
std::uint64_t slider_stop(float fraction, std::uint64_t min, std::uint64_t max);
// The next of those sizes above or below `size`, within [min, max].
std::uint64_t step_from(std::uint64_t size, bool up, std::uint64_t min, std::uint64_t max);

// Why a batch was refused before anything was written: what changed since
// the operations were staged, as a kind and its values, which
// `batch_refusal_text` words in the user's language.
struct BatchRefusal {
    enum class Kind { PartitionChanged, FreeSpaceChanged, DiskGone };
    Kind kind = Kind::DiskGone;
    std::string disk;
    std::uint32_t number = 0; // the partition's, for PartitionChanged
    std::uint64_t start = 0;  // the free space's first byte, for FreeSpaceChanged
    bool operator==(const BatchRefusal&) const = default;
};
std::string batch_refusal_text(const BatchRefusal& refusal);

// The batch for `ops` against the disks as listed now: every partition an
// operation names must still have the number, start and size it was staged
// against, and every new partition must lie in free space. A refusal names
// what changed; nothing is then applied.
[[nodiscard]] std::expected<std::vector<ipc::RemoteDiskOp>, BatchRefusal>
build_batch(const std::vector<StagedDiskOp>& ops, const std::vector<DiskRow>& rows);

} // namespace disk_editor
} // namespace app
