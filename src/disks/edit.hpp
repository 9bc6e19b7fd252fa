#pragma once
// Changes to the partition table of a disk in place. Each call opens the
// disk, reads its table, edits it in memory and writes it back; asking the
// kernel to re-read the table is the caller's business.

#include "disks/disks.hpp"
#include "disks/table.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include "ipc/failure.hpp"

#include <expected>
#include <string>
#include <vector>

namespace disks {

// A stretch of the disk, in bytes, that the running system uses (a mounted
// partition, swap, a holder's): no edit may change, remove or overlap it,
// nor write a record of the table into it. `why` says what uses it, and is
// the refusal.
struct InUse {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    ipc::Failure why;
};

// Why an edit was not made: the table refuses it, or (`in_use`) it would
// touch a range in use, and `why` is that range's `why`.
struct EditError {
    ipc::Failure why;
    bool in_use = false;
};

// A disk's table read once and edited in memory, then written back once.
// An edit the table refuses leaves it as it was. An edit that would touch a
// range in use is refused too, but the table is left as the edit makes it,
// so that the edits after it are judged on the table a batch would have
// at their step (a logical partition's number means the partition that
// has it then); such a table is never written.
class TableEdit {
public:
    [[nodiscard]] static std::expected<TableEdit, ipc::Failure> read(const File& file, const std::string& disk,
                                                                     std::vector<InUse> in_use = {});
    [[nodiscard]] std::expected<std::uint32_t, EditError> create(std::uint64_t start, std::uint64_t size);
    [[nodiscard]] std::expected<void, EditError> remove(const std::vector<std::uint32_t>& numbers);
    [[nodiscard]] std::expected<void, EditError> resize(std::uint32_t n, std::uint64_t new_size);
    // Start and size in bytes of partition `n` as the table stands now.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range(std::uint32_t n) const;
    // The unique GUID of GPT partition `n` as the table stands now; nothing
    // on MBR or for an empty slot.
    std::optional<std::string> unique_id(std::uint32_t n) const;
    // Refused, with the first refusal's text, after an edit touched a
    // range in use.
    [[nodiscard]] std::expected<void, ipc::Failure> write(const File& file) const;
    // The same table, its edits judged against `in_use` from now on.
    TableEdit judged_by(std::vector<InUse> in_use) const;
    // The sectors a write of the table as it stands puts records into
    // (inclusive ranges), and the size of a sector: what another program
    // rewriting the table changes.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> record_sectors() const;
    std::uint64_t sector_size() const;
    // The numbers of the EFI system partitions as the table stands now.
    std::vector<std::uint32_t> esp_numbers() const;
    // Why no write may be made from the table as read (`disks::gpt_fault`,
    // `disks::mbr_fault`), on a disk whose kernel reads sectors of
    // `kernel_sector_size` bytes; nothing for a sound table.
    std::optional<ipc::Failure> fault(std::uint64_t kernel_sector_size) const;
    // The highest number a partition may have in the table as it stands:
    // `range` of 1 up to it names every partition.
    std::uint32_t last_number() const;

private:
    TableEdit() = default;
    std::expected<void, EditError> check_in_use(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& sectors);
    std::string disk_;
    std::optional<Gpt> gpt_;
    std::optional<Mbr> mbr_;
    std::vector<InUse> in_use_;
    std::optional<ipc::Failure> refused_;
};

[[nodiscard]] std::expected<void, std::string> wipe(const std::string& disk);
[[nodiscard]] std::expected<std::uint32_t, std::string> create_partition(const std::string& disk, std::uint64_t start,
                                                                         std::uint64_t size);
[[nodiscard]] std::expected<void, std::string> delete_partitions(const std::string& disk,
                                                                 const std::vector<std::uint32_t>& numbers);
[[nodiscard]] std::expected<void, std::string> resize_partition(const std::string& disk, std::uint32_t n,
                                                                std::uint64_t new_size);

// The same edits on a disk the caller has already opened (and checked, see
// open_whole_disk); `disk` names it in the texts and for its sector size.
// An edit that would touch a range of `in_use` is refused with its text.
[[nodiscard]] std::expected<void, std::string> wipe(const File& file, const std::string& disk);
[[nodiscard]] std::expected<std::uint32_t, std::string> create_partition(const File& file, const std::string& disk,
                                                                         std::uint64_t start, std::uint64_t size,
                                                                         const std::vector<InUse>& in_use = {});
[[nodiscard]] std::expected<void, std::string> delete_partitions(const File& file, const std::string& disk,
                                                                 const std::vector<std::uint32_t>& numbers,
                                                                 const std::vector<InUse>& in_use = {});
[[nodiscard]] std::expected<void, std::string> resize_partition(const File& file, const std::string& disk,
                                                                std::uint32_t n, std::uint64_t new_size,
                                                                const std::vector<InUse>& in_use = {});

// A byte range to create: start and size.
struct NewPartition {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};

// Deletes `numbers` and then creates `ranges` in order, all in memory, and
// writes the table once: when any step is refused, nothing is written.
// Returns the numbers of the new partitions, in the order of `ranges`.
[[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string>
replace_partitions(const File& file, const std::string& disk, const std::vector<std::uint32_t>& numbers,
                   const std::vector<NewPartition>& ranges);

// Nanoseconds since the UNIX epoch (0 before it); strictly increasing within
// the process, so two GUIDs taken from it never repeat.
unsigned __int128 now_nanos();

// A random version-4 GUID (RFC 4122) from the kernel's generator, in the
// GPT's on-disk byte order, for new partitions and disks. Not a clock
// value: two taken within one tick of a coarse timer would be equal.
Guid random_guid();

} // namespace disks
