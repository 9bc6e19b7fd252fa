#include "install/batch_record.hpp"

#include <algorithm>

namespace install {

using ipc::RefusalKind;

void BatchRecord::wiped(const std::string& disk) {
    // What the batch made on the disk before is gone with its table.
    std::erase_if(changes_, [&](const Change& c) { return c.disk == disk; });
    changes_.push_back({RefusalKind::DiskWiped, disk, 0, {disk}});
}

void BatchRecord::deleted(const std::string& disk, const std::vector<std::uint32_t>& numbers) {
    std::string list;
    for (std::uint32_t n : numbers) list += (list.empty() ? "" : ", ") + std::to_string(n);
    changes_.push_back({RefusalKind::PartitionsDeleted, disk, 0, {disk, list}});
}

void BatchRecord::added(const std::string& disk, std::uint32_t number, std::uint64_t bytes) {
    changes_.push_back(
        {RefusalKind::PartitionAdded, disk, number, {disk, std::to_string(number), std::to_string(bytes)}});
}

void BatchRecord::resize_step(const std::string& disk, std::uint32_t number, RefusalKind kind,
                              std::vector<std::string> values) {
    // A partition resized twice in a batch, or one step after the other,
    // stands as its last step left it.
    auto same = [&](const Change& c) {
        return c.disk == disk && c.number == number &&
               (c.kind == RefusalKind::PartitionResized || c.kind == RefusalKind::FsResizedAlone ||
                c.kind == RefusalKind::TableResizedAlone);
    };
    std::erase_if(changes_, same);
    if (kind != RefusalKind::Other) changes_.push_back({kind, disk, number, std::move(values)});
}

void BatchRecord::fs_resized(const std::string& disk, std::uint32_t number, std::uint64_t bytes, std::uint64_t table) {
    resize_step(disk, number, RefusalKind::FsResizedAlone,
                {disk, std::to_string(number), std::to_string(bytes), std::to_string(table)});
}

void BatchRecord::table_resized(const std::string& disk, std::uint32_t number, std::uint64_t bytes) {
    resize_step(disk, number, RefusalKind::TableResizedAlone, {disk, std::to_string(number), std::to_string(bytes)});
}

void BatchRecord::resized(const std::string& disk, std::uint32_t number, std::uint64_t bytes) {
    resize_step(disk, number, RefusalKind::PartitionResized, {disk, std::to_string(number), std::to_string(bytes)});
}

void BatchRecord::put_back(const std::string& disk, std::uint32_t number) {
    resize_step(disk, number, RefusalKind::Other, {});
}

std::vector<ipc::Failure> BatchRecord::ending(std::vector<ipc::Failure> failures) const {
    if (failures.empty() || !wrote()) return failures;
    for (auto& f : failures)
        if (f.kind() == RefusalKind::DiskChanged) {
            ipc::Failure rewritten(RefusalKind::TableRewritten, {f.reason.value("disk")});
            rewritten.context = std::move(f.context);
            f = std::move(rewritten);
        }
    for (const Change& c : changes_) failures.emplace_back(c.kind, c.values);
    return failures;
}

} // namespace install
