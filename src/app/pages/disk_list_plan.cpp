// The disk list's rows, planned from the disks and the staged changes.

#include "app/pages/disk_list_plan.hpp"
#include "app/pages/disk_page.hpp"

#include <base/files.hpp>

#include <algorithm>

namespace app {

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

} // namespace

ListPlan list_plan(const InstallerApp& app) {
    ListPlan plan;
    const auto* whole = std::get_if<TargetSelection::WholeDisk>(&app.disk.target.kind);
    // Thousands of rows are written once, not copied as the list grows: a
    // disk's own three and about one a partition.
    std::size_t rows = 0;
    for (const DiskRow& disk : app.disk.rows) rows += 3 + disk.partitions.size();
    plan.rows.reserve(rows);
    plan.disks.reserve(app.disk.rows.size());
    for (std::size_t i = 0; i < app.disk.rows.size(); ++i) {
        const DiskRow& disk = app.disk.rows[i];
        DiskFacts facts;
        facts.selected = whole != nullptr && base::same_path(whole->disk, disk.path);
        facts.wiped = disk_editor::wipe_staged(app.disk.staged_ops, disk.path);
        facts.unfit = unfit_reason(app, disk, nullptr);
        // A reason that is not about the size leaves the size in view.
        // Nor does the measure still running.
        facts.locked = disk.read_only || fitness_pending(app) ||
                       std::any_of(disk.partitions.begin(), disk.partitions.end(),
                                   [](const PartitionRow& p) { return p.in_use.has_value(); });
        plan.disks.push_back(std::move(facts));
        const std::size_t first = plan.rows.size();
        using K = ListRow::Kind;
        plan.rows.push_back(ListRow{K::Disk, i});
        if (!disk.partitions.empty() || disk.contents) plan.rows.push_back(ListRow{K::Divider, i});
        if (disk.contents) plan.rows.push_back(ListRow{K::Contents, i});
        for (std::size_t j = 0; j < disk.partitions.size(); ++j) {
            const PartitionRow& p = disk.partitions[j];
            if (!p.free) {
                plan.rows.push_back(ListRow{K::Partition, i, j});
                continue;
            }
            if (p.no_slot) {
                plan.rows.push_back(ListRow{K::NoSlot, i, j});
                continue;
            }
            const std::uint64_t end = sat_add(p.start, p.size);
            auto creates = staged_creates_in(app.disk.staged_ops, disk.path, p.start, end);
            if (creates.empty()) {
                plan.rows.push_back(ListRow{K::Gap, i, j});
                continue;
            }
            std::stable_sort(creates.begin(), creates.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::uint64_t cursor = p.start;
            // What the staged partitions leave of the gap is shown like any
            // gap, unless it is too small to be one.
            auto rest = [&](std::uint64_t upto) {
                if (upto <= cursor || upto - cursor < MIN_PARTITION_BYTES) return;
                plan.rows.push_back(ListRow{K::Rest, i, j, cursor, upto - cursor});
            };
            for (auto [start, size] : creates) {
                rest(start);
                plan.rows.push_back(ListRow{K::Staged, i, j, start, size});
                cursor = std::max(cursor, sat_add(start, size));
            }
            rest(end);
        }
        plan.rows[first].first = true;
        plan.rows.back().last = true;
    }
    return plan;
}

const std::string* target_path(const TargetSelection& t) {
    if (auto* w = std::get_if<TargetSelection::WholeDisk>(&t.kind)) return &w->disk;
    if (auto* p = std::get_if<TargetSelection::Partition>(&t.kind)) return &p->disk;
    if (auto* f = std::get_if<TargetSelection::FreeSpace>(&t.kind)) return &f->disk;
    return nullptr;
}

bool row_selected(const TargetSelection& t, const DiskRow& disk, const PartitionRow& p) {
    const std::string* path = target_path(t);
    if (path == nullptr || !base::same_path(*path, disk.path)) return false;
    if (auto* part = std::get_if<TargetSelection::Partition>(&t.kind)) return !p.free && part->number == p.number;
    if (auto* gap = std::get_if<TargetSelection::FreeSpace>(&t.kind)) return p.free && gap->start == p.start;
    return false;
}

std::optional<std::uint64_t> staged_resize(const std::vector<StagedDiskOp>& ops, const DiskRow& disk,
                                           const PartitionRow& p) {
    std::optional<std::uint64_t> size;
    for (const StagedDiskOp& op : ops)
        if (auto* r = std::get_if<StagedDiskOp::Resize>(&op.kind);
            r && r->number == p.number && r->start == p.start && base::same_path(r->disk, disk.path))
            size = r->new_size;
    return size;
}

// Whether a change staged on the disk frees an entry of its table: a wipe,
// or a deleted partition (on MBR, a primary one; a logical one's entry is
// inside the extended container).
bool slot_freed(const InstallerApp& app, const DiskRow& disk) {
    for (const StagedDiskOp& op : app.disk.staged_ops) {
        if (!base::same_path(op.disk(), disk.path)) continue;
        if (std::holds_alternative<StagedDiskOp::Wipe>(op.kind)) return true;
        const auto* del = std::get_if<StagedDiskOp::Delete>(&op.kind);
        if (del == nullptr) continue;
        for (const PartitionRow& p : disk.partitions)
            if (!p.free && p.number == del->number && p.start == del->start && !(p.logical && disk.table == "msdos"))
                return true;
    }
    return false;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> staged_creates_in(const std::vector<StagedDiskOp>& ops,
                                                                       const std::string& disk, std::uint64_t start,
                                                                       std::uint64_t end) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const StagedDiskOp& op : ops)
        if (auto* c = std::get_if<StagedDiskOp::Create>(&op.kind);
            c && base::same_path(c->disk, disk) && c->start >= start && sat_add(c->start, c->size) <= end)
            out.emplace_back(c->start, c->size);
    return out;
}

} // namespace app
