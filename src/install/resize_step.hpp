#pragma once
// What a resize in a disk batch must know beyond the table: whether the
// partition's contents are identified with certainty, its sizes in whole
// sectors, and the record that tells a later daemon of a resize it never
// ended.

#include "disks/disks.hpp"
#include "disks/edit.hpp"
#include "disks/resize_record.hpp"
#include "install/disk_gate.hpp"
#include "ipc/protocol.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs {
class FsKind;
struct Volume;
} // namespace fs

namespace install {

class DiskGate;

// What a resize did to what its partition holds, for the batch's ending
// to say.
enum class ContentsResize : std::uint8_t {
    // The file system was resized with the partition.
    Resized,
    // The partition grew around a file system of a kind no tool here
    // resizes (btrfs, xfs, exfat, swap, LUKS, one not named): it kept its
    // size, and the space added is outside it.
    KeptSize,
    // No signature at all: the table entry alone changed.
    TableOnly,
};

// The file-system step of a resize of partition `volume.number` of the
// gate's disk, of a kind `fs::resizable` names: before the table shrinks
// (`grow` false), or once it grew and the kernel was told. `table` is the
// table as the batch holds it at this step. A tool that writes the table
// itself (fatresize commits its own entry through libparted: its end and
// its type) is let through the gate; its table must differ from `table`
// in that partition's end alone, with the file system inside the size the
// partition is to have, and `table` is written back over it.
[[nodiscard]] std::expected<void, std::string> resize_file_system(DiskGate& gate, const disks::TableEdit& table,
                                                                  const fs::Volume& volume, fs::FsKind kind,
                                                                  std::uint64_t new_bytes, bool grow);

// The batch with each resize's new size rounded down to whole logical
// sectors of its disk: a size between two sectors would give the table
// one size and the file-system tool another.
std::vector<ipc::RemoteDiskOp> whole_sector_sizes(std::vector<ipc::RemoteDiskOp> ops);

// The file-system type of `part` a resize works on, probed on the
// partition itself (never taken from the request); nothing when it holds
// no signature at all. Refused, with its sentence, where a low-level probe
// finds signatures but names no type with certainty.
[[nodiscard]] std::expected<std::optional<std::string>, ipc::Failure> resize_contents(const std::string& part);

// The record of a resize of partition `n` (node `part`, file system `fs`)
// of the disk open through `gate`, as `table` (the batch's table at the
// resize's step) has it: its place, the disk's identity and the
// partition's unique id.
disks::ResizeRecord resize_record(const DiskGate& gate, const disks::TableEdit& table, std::uint32_t n,
                                  const std::string& part, const std::string& fs);

// Why partition `n` (node `part`) of the disk open through `gate`, as
// `table` has it, must not be resized: a resize of it was interrupted and
// it may be damaged. A check of its file system by the file system's own
// tool, which changes nothing, that finds it consistent forgets the record
// instead. Nothing otherwise.
std::optional<ipc::Failure> interrupted_refusal(const DiskGate& gate, const disks::TableEdit& table, std::uint32_t n,
                                                const std::string& part);

// Held while a resize runs: its record is written (atomically) before it
// starts and removed when this is dropped.
class ResizeUnderWay {
public:
    [[nodiscard]] static std::expected<ResizeUnderWay, std::string> begin(disks::ResizeRecord record);
    ResizeUnderWay(ResizeUnderWay&& other) noexcept : armed_(other.armed_) { other.armed_ = false; }
    ResizeUnderWay& operator=(ResizeUnderWay&&) = delete;
    ResizeUnderWay(const ResizeUnderWay&) = delete;
    ResizeUnderWay& operator=(const ResizeUnderWay&) = delete;
    ~ResizeUnderWay();

private:
    ResizeUnderWay() = default;
    bool armed_ = true;
};

// At the daemon's start: a resize found under way (the daemon before was
// killed during it) joins the interrupted ones; each interrupted one's file
// system is checked without changes, and one that passes is forgotten.
// Each is told through `log`, naming the partition.
void recover_interrupted_resizes(const std::function<void(const std::string&)>& log);

// After a batch: interrupted resizes of `disk` (the disk with the record's
// identity) whose partition the table no longer has at its place (deleted,
// the disk wiped) are forgotten.
void forget_resizes_gone(const std::string& disk);

} // namespace install
