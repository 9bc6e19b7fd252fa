#include "install/disk_identity.hpp"

namespace install {

ipc::DiskIdentity to_wire(const disks::Identity& id) {
    return ipc::DiskIdentity{id.size_bytes, id.sector_size, id.table, id.serial};
}

std::optional<std::string> identity_refusal(const disks::File& file, const std::string& disk,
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
    return disk + " is not the disk that was listed (its " + what + "); nothing was written, list the disks again";
}

} // namespace install
