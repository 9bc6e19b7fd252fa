#pragma once
// A disk's identity as the wizard listed it against the disk now behind the
// same path: a staged operation or an install plan made for one disk must
// never reach another that took its name (plugged in later, its table
// replaced, its image grown).

#include "disks/disks.hpp"
#include "disks/edit.hpp"
#include "ipc/protocol.hpp"

#include <optional>
#include <string>

namespace install {

ipc::DiskIdentity to_wire(const disks::Identity& id);

// Nothing when `listed` is absent (a caller that sent none) or matches the
// disk open at `file`; else the refusal, which names `disk` and what
// changed and ends "list the disks again".
std::optional<ipc::Failure> identity_refusal(const disks::File& file, const std::string& disk,
                                             const std::optional<ipc::DiskIdentity>& listed);

// The whole disk at `disk` as it is now, opened for reading alone (only a
// block device at that very name, never through a link); nothing when no
// disk is there or it cannot be read.
std::optional<disks::File> open_disk_to_read(const std::string& disk);
std::optional<ipc::DiskIdentity> read_disk_identity(const std::string& disk);
// Nothing when the disk at `disk` still has identity `kept`; else what is no
// longer so, as `identity_refusal` says it (a disk gone, or unreadable, is
// not the one kept).
std::optional<ipc::Failure> disk_changed(const std::string& disk, const ipc::DiskIdentity& kept);

// Partition `n` the wizard chose or staged work on, which `disk`'s table
// lacks now: the listing came from a view of the disk it no longer has, so
// asking again could only fail the same way.
ipc::Failure missing_partition(std::uint32_t n, const std::string& disk);

// Nothing when partition `listed.number` of `disk` is still the one the
// listing showed: the same start and, where both have one, the same unique
// id in `now` (the table as the batch leaves it at the operation's step),
// and the same size in `before` (the table before the batch, which the
// listing showed: a resize earlier in the batch may change it). Else the
// refusal, which ends "list the disks again".
std::optional<ipc::Failure> partition_refusal(const std::string& disk, const disks::TableEdit& before,
                                              const disks::TableEdit& now, const ipc::ListedPartition& listed);

} // namespace install
