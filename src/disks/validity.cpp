#include "disks/validity.hpp"

#include <algorithm>
#include <vector>

namespace disks {

namespace {

// A partition's sectors, inclusive.
struct Claim {
    std::uint64_t first, last;
    std::uint32_t number;
};

// The first two spans that share a sector, by their numbers in order.
std::optional<ipc::Failure> first_overlap(std::vector<Claim> spans, const std::string& disk) {
    std::stable_sort(spans.begin(), spans.end(), [](const Claim& a, const Claim& b) { return a.first < b.first; });
    const Claim* reach = nullptr; // the span reaching furthest so far
    for (const Claim& s : spans) {
        if (reach && s.first <= reach->last) {
            const auto [a, b] = std::minmax(reach->number, s.number);
            return ipc::Failure(ipc::RefusalKind::TableOverlap, {disk, std::to_string(a), std::to_string(b)});
        }
        if (!reach || s.last > reach->last) reach = &s;
    }
    return std::nullopt;
}

} // namespace

std::optional<ipc::Failure> gpt_fault(const Gpt& g, std::uint64_t kernel_sector_size, const std::string& disk) {
    if (kernel_sector_size != 0 && g.sector_size != kernel_sector_size)
        return ipc::Failure(ipc::RefusalKind::TableSectorSize,
                            {disk, std::to_string(g.sector_size), std::to_string(kernel_sector_size)});
    if (g.backup_past_end) return ipc::Failure(ipc::RefusalKind::TableBackupPastEnd, {disk});
    std::vector<Claim> spans;
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
        const GptEntry& e = g.entries[i];
        if (!e.used()) continue;
        const std::string n = std::to_string(i + 1);
        if (e.last_lba < e.first_lba) return ipc::Failure(ipc::RefusalKind::TableInverted, {disk, n});
        if (e.last_lba > g.last_usable) return ipc::Failure(ipc::RefusalKind::TablePastEnd, {disk, n});
        spans.push_back({e.first_lba, e.last_lba, std::uint32_t(i + 1)});
    }
    return first_overlap(std::move(spans), disk);
}

std::optional<ipc::Failure> mbr_fault(const Mbr& m, const std::string& disk) {
    std::vector<Claim> spans; // every primary, the container included
    for (std::uint32_t i = 0; i < 4; ++i) {
        const MbrEntry& e = m.primary[i];
        if (e.type == 0 || e.count == 0) continue;
        const std::uint64_t last = std::uint64_t(e.start) + e.count - 1;
        if (last >= m.disk_sectors) return ipc::Failure(ipc::RefusalKind::TablePastEnd, {disk, std::to_string(i + 1)});
        spans.push_back({e.start, last, i + 1});
    }
    if (auto why = first_overlap(spans, disk)) return why;
    // Logicals lie inside their container: each is held against the
    // other logicals and the primaries that are not the container.
    std::vector<Claim> data;
    for (const Claim& s : spans)
        if (!is_extended_type(m.primary[s.number - 1].type)) data.push_back(s);
    for (std::size_t i = 0; i < m.logicals.size(); ++i) {
        const MbrLogical& l = m.logicals[i];
        if (l.entry.type == 0 || l.entry.count == 0) continue;
        const auto n = std::uint32_t(i + 5);
        if (l.last() >= m.disk_sectors) return ipc::Failure(ipc::RefusalKind::TablePastEnd, {disk, std::to_string(n)});
        data.push_back({l.start(), l.last(), n});
    }
    return first_overlap(std::move(data), disk);
}

} // namespace disks
