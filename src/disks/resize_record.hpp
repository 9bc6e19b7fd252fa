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

// Whether a record of `records` names the partition of `disk` at `start`.
bool resize_interrupted(const std::vector<ResizeRecord>& records, const std::string& disk, std::uint64_t start);

} // namespace disks
