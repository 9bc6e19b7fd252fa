#include "install/disk_identity.hpp"

#include "platform/system_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace install {

ipc::DiskIdentity to_wire(const disks::Identity& id) {
    return ipc::DiskIdentity{id.size_bytes, id.sector_size, id.table, id.serial};
}

std::optional<ipc::Failure> identity_refusal(const disks::File& file, const std::string& disk,
                                             const std::optional<ipc::DiskIdentity>& listed) {
    if (!listed) return std::nullopt;
    const auto now = disks::identity_of(file);
    std::string what;
    if (!now) what = "identity cannot be read";
    else if (now->size_bytes != listed->size_bytes) what = "size changed";
    else if (now->sector_size != listed->sector_size) what = "sector size changed";
    else if (listed->table && now->table != listed->table) what = "partition table was replaced";
    else if (now->serial != listed->serial) what = "serial number changed";
    else return std::nullopt;
    return ipc::Failure(ipc::RefusalKind::DiskChanged, {disk, what});
}

std::optional<disks::File> open_disk_to_read(const std::string& disk) {
    // O_PATH opens nothing: a character device that took the name never sees
    // an open of its own.
    disks::File handle(::open(disk.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (handle.get() < 0 || ::fstat(handle.get(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    const std::string self = platform::paths().proc + "/self/fd/" + std::to_string(handle.get());
    disks::File ro(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat ro_st {};
    if (ro.get() < 0 || ::fstat(ro.get(), &ro_st) != 0 || ro_st.st_rdev != st.st_rdev) return std::nullopt;
    return ro;
}

std::optional<ipc::DiskIdentity> read_disk_identity(const std::string& disk) {
    auto file = open_disk_to_read(disk);
    if (!file) return std::nullopt;
    auto id = disks::identity_of(*file);
    if (!id) return std::nullopt;
    return to_wire(*id);
}

std::optional<ipc::Failure> disk_changed(const std::string& disk, const ipc::DiskIdentity& kept) {
    auto file = open_disk_to_read(disk);
    if (!file) return ipc::Failure(ipc::RefusalKind::DiskChanged, {disk, "identity cannot be read"});
    return identity_refusal(*file, disk, kept);
}

ipc::Failure missing_partition(std::uint32_t n, const std::string& disk) {
    return ipc::Failure(ipc::RefusalKind::PartitionChanged,
                        {std::to_string(n), disk, "the table has no partition " + std::to_string(n) + " now"});
}

std::optional<ipc::Failure> partition_refusal(const std::string& disk, const disks::TableEdit& before,
                                              const disks::TableEdit& now, const ipc::ListedPartition& listed) {
    const std::uint32_t n = listed.number;
    const auto range = now.range(n);
    const auto listed_range = before.range(n);
    const auto unique_id = now.unique_id(n);
    std::string what;
    if (!range) return missing_partition(n, disk);
    if (range->first != listed.start_byte)
        what = "it starts at byte " + std::to_string(range->first) + ", not " + std::to_string(listed.start_byte);
    else if (listed.unique_id && unique_id && *unique_id != *listed.unique_id)
        what = "its unique id is " + *unique_id + ", not " + *listed.unique_id;
    else if (!listed_range || listed_range->second != listed.size_bytes)
        what = "it has " + std::to_string(listed_range ? listed_range->second : 0) + " bytes, not " +
               std::to_string(listed.size_bytes);
    else return std::nullopt;
    return ipc::Failure(ipc::RefusalKind::PartitionChanged, {std::to_string(n), disk, what});
}

} // namespace install
