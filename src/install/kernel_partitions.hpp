#pragma once
// What the kernel says of a disk's partitions and of a device's users, as
// the checks before a write read them. A fact that cannot be read is a
// failure naming it, never an empty answer: a partition whose entry could
// not be read may be mounted, and a device whose exclusive open could not
// be tried may be in use.

#include "disks/disks.hpp"
#include "ipc/failure.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace install {

// A partition as the kernel sees it now (its sysfs entry), which is what
// the running system uses, whatever the table on the disk says.
struct KernelPartition {
    std::uint32_t number = 0;
    std::string node;        // under SystemPaths::dev
    std::uint64_t start = 0; // bytes
    std::uint64_t size = 0;  // bytes
    dev_t dev = 0;
};

// The kernel's partitions of the whole disk open as `file`, by number; none
// for what is no block device. Fails ("kernel-unread") when the disk's
// sysfs entry cannot be found or listed, or a partition's entry (its
// number, device number, start or size) cannot be read or parsed.
std::expected<std::vector<KernelPartition>, ipc::Failure> kernel_partitions(const disks::File& file);

// Whether the kernel refuses an exclusive open of `node` (device `dev`), which it does
// for a device mounted in any mount namespace or claimed by a holder: what
// this process's mount table cannot show. "in-use" when refused as busy;
// "use-unknown" when the open failed otherwise (the node is missing, the
// device has no medium, the open was not allowed) or the node opened is
// not that device: it could not tell.
std::optional<ipc::Failure> busy_elsewhere(const std::string& node, dev_t dev);

// A device number as the kernel writes it in sysfs and mountinfo: "8:1".
std::string dev_text(dev_t d);

// The sysfs directory of a block device, resolved; empty when unknown.
std::filesystem::path sys_dir(dev_t d);

// The device number in the "dev" file of a sysfs directory.
std::optional<dev_t> dev_attr(const std::filesystem::path& dir);

} // namespace install
