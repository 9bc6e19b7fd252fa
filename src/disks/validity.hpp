#pragma once
// Whether a partition table read from a disk is one a write may be made
// from. A table whose entries overlap, run past the end of the space it
// gives partitions or end before they start, one written for a sector size
// the kernel does not use (it sees none of its partitions), and a GPT whose
// backup lies past the disk's end are read and listed as they are, but an
// edit of them would carry the fault into the table written: only a new
// table replaces them.

#include "disks/table.hpp"
#include "ipc/failure.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace disks {

// The first fault of `g` on disk `disk`, whose kernel reads sectors of
// `kernel_sector_size` bytes: its sector size, its backup, then its entries
// (one ending before it starts, one past the usable area, two overlapping).
// Nothing for a sound table.
std::optional<ipc::Failure> gpt_fault(const Gpt& g, std::uint64_t kernel_sector_size, const std::string& disk);

// The first fault of `m`: a partition past the disk's end, or two that
// overlap (a primary over another or over the extended container, a
// logical over a primary or another logical).
std::optional<ipc::Failure> mbr_fault(const Mbr& m, const std::string& disk);

} // namespace disks
