#pragma once
// The record of a file-system resize that the daemon began and never ended
// (it was killed half-way): the file system may be damaged, so a listing
// marks the partition and nothing but its deletion is offered until it is
// checked. The daemon writes and clears the records; a listing only reads
// them, in the state directory of `platform::paths()`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace disks {

struct ResizeRecord {
    std::string disk;
    std::uint32_t number = 0;
    std::uint64_t start = 0; // bytes: the partition's place, whatever number it has later
    std::string node;        // the partition's node when the resize began
    std::string fs;          // the type the resize worked on; empty: none
    // The disk's own identity ("gpt:<disk GUID>", "mbr:<signature>") and
    // the partition's unique id when the resize began: the record names
    // that partition of that disk, whatever path the disk has later and
    // whatever disk takes its path. Empty in records of older daemons,
    // which name the disk by its path alone.
    std::string table;
    std::string unique_id;
    bool operator==(const ResizeRecord&) const = default;
};

// "resize-under-way": the one resize running now; "resize-interrupted":
// those found under way by a daemon that started after them.
std::string resize_under_way_path();
std::string resize_interrupted_path();

// One JSON object a line.
std::string encode_resize_records(const std::vector<ResizeRecord>& records);
// Lines that do not read as a record are dropped.
std::vector<ResizeRecord> decode_resize_records(std::string_view text);

// The records of `path`; none when it is absent or unreadable.
std::vector<ResizeRecord> read_resize_records(const std::string& path);

// Whether `record` names the partition at `start` (unique id `unique_id`)
// of the disk at `disk` whose identity is `table` (absent: unknown). A
// record with the disk's identity names the disk that has it, at any path;
// one without (an older daemon's), or of a disk whose identity says too
// little (none read now, an MBR signature of zero, which images share),
// names the disk at its path, as it always did: the file system there may
// be damaged until a check says otherwise.
bool names_partition(const ResizeRecord& record, const std::string& disk, const std::optional<std::string>& table,
                     std::uint64_t start, const std::optional<std::string>& unique_id);

// Whether a record of `records` names that partition.
bool resize_interrupted(const std::vector<ResizeRecord>& records, const std::string& disk,
                        const std::optional<std::string>& table, std::uint64_t start,
                        const std::optional<std::string>& unique_id);

} // namespace disks
