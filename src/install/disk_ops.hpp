#pragma once

#include "ipc/protocol.hpp"

#include <string>
#include <vector>

namespace install {

// Applies a batch of partition-table operations; returns the failures of
// the operations that failed, in order (empty: all succeeded).
std::vector<ipc::Failure> apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& ops);

} // namespace install
