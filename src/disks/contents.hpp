#pragma once
// What a partition holds, as a low-level probe of its bytes finds it: the
// file system named with certainty, or every signature seen where none is.
// A resize works only on contents named with certainty: an ext4 that keeps
// an old FAT boot sector in its first sector names no type to the usual
// lookup, yet holds every byte of its files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace disks {

struct Contents {
    // The type the probe names with certainty ("ext4"), or nothing.
    std::optional<std::string> type;
    // Where no type is certain: each signature found ("ext4", "vfat",
    // "dos" for a partition table), in the order found.
    std::vector<std::string> signatures;
    // More than one file system claims the bytes.
    bool ambivalent = false;
    // The node could not be opened or read: nothing is known.
    bool unread = false;

    // Nothing certain, yet something is there (or nothing could be read).
    bool uncertain() const { return !type && (ambivalent || unread || !signatures.empty()); }
    // The signatures as one text for a message ("ext4, vfat").
    std::string signature_text() const;
};

// Probes `node` read-only.
Contents probe_contents(const std::string& node);
// The same for the area [offset, offset + size) of the disk open as `fd`.
Contents probe_contents(int fd, std::uint64_t offset, std::uint64_t size);

} // namespace disks
