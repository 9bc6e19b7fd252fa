#pragma once
// A disk's identity as the wizard listed it against the disk now behind the
// same path: a staged operation or an install plan made for one disk must
// never reach another that took its name (plugged in later, its table
// replaced, its image grown).

#include "disks/disks.hpp"
#include "ipc/protocol.hpp"

#include <optional>
#include <string>

namespace install {

ipc::DiskIdentity to_wire(const disks::Identity& id);

// Nothing when `listed` is absent (a caller that sent none) or matches the
// disk open at `file`; else the refusal, which names `disk` and what
// changed and ends "list the disks again".
std::optional<std::string> identity_refusal(const disks::File& file, const std::string& disk,
                                            const std::optional<ipc::DiskIdentity>& listed);

} // namespace install
