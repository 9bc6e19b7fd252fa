#include "app/disk_rows.hpp"

#include "app/daemon_error.hpp"
#include "i18n/translate.hpp"
#include "install/preflight.hpp"
#include "install/disk_identity.hpp"

#include <base/utf8.hpp>

#include <algorithm>
#include <cstdint>
#include <base/files.hpp>

namespace app {

namespace {

const char* kind_text(disks::DeviceKind k) {
    using K = disks::DeviceKind;
    switch (k) {
    case K::NVMe: return "NVMe";
    case K::IDE: return "IDE";
    case K::SATA: return "SATA";
    case K::SCSI: return "SCSI";
    case K::USB: return "USB";
    case K::MMC: return "SD/MMC";
    case K::Virtio: return "VirtIO";
    case K::Loop: return "Loop";
    case K::MD: return "MD RAID";
    case K::DM: return "Device Mapper";
    case K::RAM: return "RAM";
    case K::PMEM: return "PMEM";
    case K::Other: return "Disk";
    }
    return "Disk";
}

} // namespace

std::string disk_label(const disks::Disk& d) {
    std::string model(base::utf8::trim(d.label));
    if (!model.empty()) return std::string(kind_text(d.kind)) + " " + model;
    if (d.kind == disks::DeviceKind::Other) return d.path;
    return std::string(kind_text(d.kind)) + " (" + d.path + ")";
}

std::string disk_words(const std::string& path, const std::vector<DiskRow>& rows) {
    for (const DiskRow& row : rows)
        if (base::same_path(row.path, path)) return row.label;
    return path;
}

DiskIcon disk_icon(const disks::Disk& d) {
    using K = disks::DeviceKind;
    switch (d.kind) {
    case K::NVMe: return DiskIcon::Chip;
    case K::IDE:
    case K::Virtio: return DiskIcon::HardDisk;
    case K::USB: return DiskIcon::Usb;
    case K::MMC: return d.removable ? DiskIcon::SdCard : DiskIcon::Chip;
    default: return d.removable ? DiskIcon::HardDrive : DiskIcon::HardDisk;
    }
}

PartitionRow partition_row_label(const disks::Disk& d, std::size_t i) {
    const disks::Partition& p = d.partitions[i];
    // A GPT's backup table sits behind its last usable sector.
    std::uint64_t limit = d.usable_end ? std::min(*d.usable_end, d.size_bytes) : d.size_bytes;
    for (std::size_t j = i + 1; j < d.partitions.size(); ++j)
        if (!d.partitions[j].free) {
            limit = std::min(limit, d.partitions[j].start);
            break;
        }
    // The extended container is never listed, yet its first sector heads
    // the logical chain: a primary in front of it stops there, a logical
    // stays inside it.
    if (d.extended && !p.free) {
        const auto [ext_start, ext_size] = *d.extended;
        if (!p.logical && p.start < ext_start) limit = std::min(limit, ext_start);
        if (p.logical && ext_size <= UINT64_MAX - ext_start) limit = std::min(limit, ext_start + ext_size);
    }
    PartitionRow row;
    if (p.free) {
        row.label = i18n::translate("disk.free_space");
    } else {
        const std::string num = std::to_string(p.number);
        row.label = i18n::translate_with("disk.partition", {{"num", num}});
        if (p.fs) row.label += " (" + *p.fs + ")";
        // What the platform marked on it is read with its name, on the
        // screen and by a screen reader.
        if (p.platform_required) row.label += " \u2014 " + i18n::translate("disk.platform_required");
        if (p.platform_read_only) row.label += " \u2014 " + i18n::translate("disk.platform_read_only");
    }
    row.path = p.path;
    row.fs = p.fs;
    row.size = p.size;
    row.max_size = limit > p.start ? limit - p.start : 0;
    row.start = p.start;
    row.number = p.number;
    row.unique_id = p.unique_id;
    row.unread = p.unread;
    if (p.resize_interrupted) {
        row.hold = i18n::translate("disk.resize_interrupted");
        row.interrupted = true;
    } else if (p.unidentified) {
        row.hold = i18n::translate_with("disk.unidentified", {{"found", *p.unidentified}});
    }
    row.free = p.free;
    row.logical = p.logical;
    row.esp = p.esp;
    row.platform_required = p.platform_required;
    row.platform_read_only = p.platform_read_only;
    if (p.mount_point)
        row.in_use = i18n::translate_with("disk.in_use_mounted", {{"part", p.path}, {"point", *p.mount_point}});
    return row;
}

std::vector<DiskRow> disk_rows(const std::vector<disks::Disk>& list) {
    std::vector<DiskRow> rows;
    rows.reserve(list.size());
    for (const disks::Disk& d : list) {
        DiskRow r;
        r.label = disk_label(d);
        r.path = d.path;
        for (std::size_t i = 0; i < d.partitions.size(); ++i) {
            // Data written on the whole device leaves no free space to offer.
            if (d.fs && d.partitions[i].free) continue;
            r.partitions.push_back(partition_row_label(d, i));
        }
        if (d.table == "msdos") {
            // The extended container takes a primary entry of its own, empty
            // or not.
            std::size_t used = d.extended ? 1 : 0;
            for (const disks::Partition& p : d.partitions) used += !p.free && !p.logical;
            if (used >= 4)
                for (PartitionRow& p : r.partitions) p.no_slot = p.free && !p.logical;
        }
        if (d.entries_full)
            for (PartitionRow& p : r.partitions) p.no_slot = p.free;
        if (d.fs) {
            r.contents = *d.fs;
            if (d.fs_label && !base::utf8::trim(*d.fs_label).empty())
                *r.contents += " \u201c" + std::string(base::utf8::trim(*d.fs_label)) + "\u201d";
        }
        r.table = d.table;
        r.read_only = d.read_only;
        if (d.table_fault) r.table_fault = daemon_error_text(DaemonError(*d.table_fault));
        r.size = d.size_bytes;
        r.sector_size = d.sector_size == 0 ? 512 : d.sector_size;
        r.identity = install::to_wire(d.identity);
        r.icon = disk_icon(d);
        rows.push_back(std::move(r));
    }
    return rows;
}

TargetSelection from_row(const std::string& disk_path, const PartitionRow& row) {
    if (row.free) return {TargetSelection::FreeSpace{row.start, disk_path}};
    return {TargetSelection::Partition{row.number, disk_path}};
}

bool is_none(const TargetSelection& t) { return std::holds_alternative<TargetSelection::None>(t.kind); }

bool selection_still_present(const TargetSelection& t, const std::vector<DiskRow>& rows) {
    const std::string* disk = nullptr;
    if (auto* w = std::get_if<TargetSelection::WholeDisk>(&t.kind)) disk = &w->disk;
    else if (auto* p = std::get_if<TargetSelection::Partition>(&t.kind)) disk = &p->disk;
    else if (auto* f = std::get_if<TargetSelection::FreeSpace>(&t.kind)) disk = &f->disk;
    if (disk == nullptr) return false;
    for (const DiskRow& r : rows) {
        if (!base::same_path(r.path, *disk)) continue;
        if (std::holds_alternative<TargetSelection::WholeDisk>(t.kind)) return true;
        for (const PartitionRow& p : r.partitions) {
            if (auto* f = std::get_if<TargetSelection::FreeSpace>(&t.kind)) {
                if (p.free && p.start == f->start) return !p.no_slot;
            } else if (auto* n = std::get_if<TargetSelection::Partition>(&t.kind)) {
                if (!p.free && p.number == n->number) return true;
            }
        }
        return false;
    }
    return false;
}

namespace {

const std::string* target_disk(const TargetSelection& t) {
    if (auto* w = std::get_if<TargetSelection::WholeDisk>(&t.kind)) return &w->disk;
    if (auto* p = std::get_if<TargetSelection::Partition>(&t.kind)) return &p->disk;
    if (auto* f = std::get_if<TargetSelection::FreeSpace>(&t.kind)) return &f->disk;
    return nullptr;
}

const PartitionRow* numbered(const std::vector<DiskRow>& rows, const std::string& disk, std::uint32_t number) {
    for (const DiskRow& r : rows) {
        if (!base::same_path(r.path, disk)) continue;
        for (const PartitionRow& p : r.partitions)
            if (!p.free && p.number == number) return &p;
        return nullptr;
    }
    return nullptr;
}

} // namespace

bool target_survives(const TargetSelection& t, const std::vector<DiskRow>& before, const std::vector<DiskRow>& after) {
    if (target_disk(t) == nullptr || !selection_still_present(t, after)) return false;
    const auto* part = std::get_if<TargetSelection::Partition>(&t.kind);
    if (part == nullptr) return true;
    // Deleting a logical partition renumbers those after it: the same number
    // may now name another partition, which an install would overwrite.
    const PartitionRow* was = numbered(before, part->disk, part->number);
    const PartitionRow* now = numbered(after, part->disk, part->number);
    return was != nullptr && now != nullptr && was->start == now->start && was->size == now->size;
}

} // namespace app
