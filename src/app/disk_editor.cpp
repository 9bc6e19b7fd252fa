// The partition editor: changes are only staged while the user edits, then
// applied in one batch on a worker, after which the rows show the disks as
// they now are.

#include "app/disk_editor.hpp"

#include "app/installer_app.hpp"
#include "fs/fs.hpp"
#include "i18n/translate.hpp"
#include "install/preflight.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>
#include <base/files.hpp>

namespace app {

const std::string& StagedDiskOp::disk() const {
    return std::visit([](const auto& k) -> const std::string& { return k.disk; }, kind);
}

namespace disk_editor {

namespace {

using Op = StagedDiskOp;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::uint64_t round_down(std::uint64_t v, std::uint64_t step) { return step == 0 ? v : v - v % step; }
// Nothing when the next multiple does not fit.
std::optional<std::uint64_t> round_up(std::uint64_t v, std::uint64_t step) {
    if (step == 0 || v % step == 0) return v;
    const std::uint64_t up = step - v % step;
    if (up > UINT64_MAX - v) return std::nullopt;
    return v + up;
}

bool on_disk(const Op& op, const std::string& path) { return base::same_path(op.disk(), path); }

const std::string* target_disk(const TargetSelection& t) {
    if (auto* w = std::get_if<TargetSelection::WholeDisk>(&t.kind)) return &w->disk;
    if (auto* p = std::get_if<TargetSelection::Partition>(&t.kind)) return &p->disk;
    if (auto* f = std::get_if<TargetSelection::FreeSpace>(&t.kind)) return &f->disk;
    return nullptr;
}

const PartitionRow* numbered(const DiskRow& row, std::uint32_t number) {
    for (const PartitionRow& p : row.partitions)
        if (!p.free && p.number == number) return &p;
    return nullptr;
}

// The partition an open resize dialog or a staged operation was made for,
// as long as it still has the number and start it had then.
const PartitionRow* same_partition(const DiskRow& row, std::uint32_t number, std::uint64_t start) {
    const PartitionRow* p = numbered(row, number);
    return p != nullptr && p->start == start ? p : nullptr;
}

// What the daemon holds the number to when the batch runs: another tool
// may renumber the table between this listing and the request.
ipc::ListedPartition listed(const PartitionRow& p) { return {p.number, p.start, p.size, p.unique_id}; }

// The keyboard's focus goes to this row once the page shows it.
void focus_row(InstallerApp& app, std::string disk, std::optional<std::uint64_t> start) {
    app.disk.focus_row = DiskState::FocusRow{std::move(disk), start};
    ++app.focus_request;
}

// The row an operation changed, where the focus goes when it is undone.
void focus_row_of(InstallerApp& app, const Op& op) {
    if (auto* c = std::get_if<Op::Create>(&op.kind)) focus_row(app, c->disk, c->start);
    else if (auto* r = std::get_if<Op::Resize>(&op.kind)) focus_row(app, r->disk, r->start);
    else if (auto* del = std::get_if<Op::Delete>(&op.kind)) focus_row(app, del->disk, del->start);
    else focus_row(app, op.disk(), std::nullopt);
}

void stage_wipe(InstallerApp& app, std::size_t d) {
    if (d >= app.disk.rows.size()) return;
    const std::string path = app.disk.rows[d].path;
    std::erase_if(app.disk.staged_ops, [&](const Op& op) { return on_disk(op, path); });
    app.disk.staged_ops.push_back({Op::Wipe{path}, app.disk.rows[d].identity});
    if (const std::string* disk = target_disk(app.disk.target); disk && base::same_path(*disk, path))
        app.disk.target = {};
}

void stage_delete(InstallerApp& app, std::size_t d, std::size_t p) {
    if (d >= app.disk.rows.size() || p >= app.disk.rows[d].partitions.size()) return;
    const DiskRow& row = app.disk.rows[d];
    const PartitionRow& part = row.partitions[p];
    // A gap has nothing to delete; a disk about to be wiped takes no edits,
    // since the wipe would undo them.
    if (part.free || wipe_staged(app.disk.staged_ops, row.path)) return;
    if (!delete_staged(app.disk.staged_ops, row.path, part.number))
        app.disk.staged_ops.push_back(
            {Op::Delete{row.path, part.number, part.start, part.size, part.unique_id}, row.identity});
    // Its Resize button goes, which moves the Delete button a keyboard user
    // pressed to another place in the page: the focus goes to the row,
    // which says what was staged.
    focus_row(app, row.path, part.start);
    if (auto* t = std::get_if<TargetSelection::Partition>(&app.disk.target.kind);
        t && t->number == part.number && base::same_path(t->disk, row.path))
        app.disk.target = {};
}

namespace {

// The dialog's bounds once the file system's own minimum is known.
// The floor rounds up to whole sectors, so that the size chosen is never
// below what the file system needs.
void set_floor(ResizeDialog& dlg, std::uint64_t floor) {
    const std::uint64_t whole = round_up(std::max(floor, MIN_PARTITION_BYTES), dlg.sector).value_or(dlg.max);
    dlg.min = std::min(whole, dlg.max);
    dlg.size = std::clamp(dlg.current, dlg.min, dlg.max);
}

} // namespace

void open_resize(InstallerApp& app, std::size_t d, std::size_t p) {
    if (app.dialog_open() || d >= app.disk.rows.size() || p >= app.disk.rows[d].partitions.size()) return;
    const DiskRow& row = app.disk.rows[d];
    const PartitionRow& part = row.partitions[p];
    // A partition staged for deletion has nothing left to resize.
    // Nor is what cannot be identified with certainty, or may be damaged.
    if (part.free || part.logical || part.hold || wipe_staged(app.disk.staged_ops, row.path) ||
        delete_staged(app.disk.staged_ops, row.path, part.number))
        return;
    const fs::FsKind kind = fs::FsKind::from_name(part.fs);
    // A file system we cannot name may hold data anywhere in the partition:
    // it may only grow (its floor stays its size), as may a kind the batch
    // grows the partition of but not the file system.
    std::uint64_t floor = part.size;
    bool measure = false;
    if (fs::resizable(kind)) {
        measure = fs::resize_supported(kind);
    } else if (kind == fs::FsKind::Unknown && !part.fs) {
        // Nothing recognisable inside, or nothing could be read here: the
        // daemon probes the partition itself, shrinks a file system it has a
        // tool for, and refuses a size one cannot take or a kind it has none
        // for; where nothing is there, the table entry alone changes.
        floor = MIN_PARTITION_BYTES;
    }
    ResizeDialog dlg;
    dlg.disk = row.path;
    dlg.number = part.number;
    dlg.start = part.start;
    dlg.sector = row.sector_size;
    // The partition's own size stays within reach even where the space up
    // to the next partition is not a whole number of sectors.
    dlg.max = std::max(round_down(resize_limit(app, d, p), dlg.sector), std::min(part.size, resize_limit(app, d, p)));
    dlg.current = part.size;
    dlg.unread = part.unread;
    dlg.unknown_fs = kind == fs::FsKind::Unknown && !part.unread;
    dlg.fs_resized = fs::resizable(kind);
    set_floor(dlg, floor);
    if (measure) {
        // The file system's tool reads it whole (seconds on a large one):
        // the dialog shows that it measures, and the screen stays alive.
        const std::uint64_t job = ++app.last_job;
        dlg.measuring = job;
        const fs::Volume volume{part.path, row.path, part.number};
        if (!app.spawn([post = app.post, volume, kind, job] {
                post(Msg::ResizeMeasured{job, fs::min_size(volume, kind)});
            })) {
            // No thread to be had: measured here rather than never.
            dlg.measuring.reset();
            set_floor(dlg, fs::min_size(volume, kind).value_or(part.size));
        }
    }
    app.open_dialog(std::move(dlg));
}

void take_resize_floor(InstallerApp& app, const Msg::ResizeMeasured& m) {
    auto* dlg = app.dialog_as<ResizeDialog>();
    // The dialog it was for is gone: a new one measures for itself.
    if (dlg == nullptr || dlg->measuring != m.job) return;
    dlg->measuring.reset();
    set_floor(*dlg, m.floor.value_or(dlg->current));
}

void apply_resize(InstallerApp& app) {
    const auto* open = app.dialog_as<ResizeDialog>();
    if (!open || open->measuring) return;
    const ResizeDialog dlg = *open;
    app.close_dialog();
    auto d = row_of(app.disk.rows, dlg.disk);
    if (!d || wipe_staged(app.disk.staged_ops, dlg.disk)) return;
    const DiskRow& row = app.disk.rows[*d];
    const PartitionRow* part = same_partition(row, dlg.number, dlg.start);
    if (part == nullptr) return;
    const auto p = static_cast<std::size_t>(part - row.partitions.data());
    const std::uint64_t limit = resize_limit(app, *d, p);
    const std::uint64_t size = dlg.size <= limit ? dlg.size : std::max(round_down(limit, dlg.sector), dlg.min);
    if (size > limit) return;
    std::erase_if(app.disk.staged_ops, [&](const Op& op) {
        auto* r = std::get_if<Op::Resize>(&op.kind);
        return r != nullptr && r->number == part->number && base::same_path(r->disk, row.path);
    });
    // Back to the size it has: nothing to change, and nothing listed.
    if (size != part->size)
        app.disk.staged_ops.push_back(
            {Op::Resize{row.path, part->number, size, part->start, part->size, part->unique_id}, row.identity});
    focus_row(app, row.path, part->start);
}

void open_create(InstallerApp& app, const Msg::OpenCreate& m) {
    if (m.size < MIN_PARTITION_BYTES || m.disk >= app.disk.rows.size()) return;
    const DiskRow& row = app.disk.rows[m.disk];
    if (wipe_staged(app.disk.staged_ops, row.path)) return;
    // Only free space the rows list may hold a new partition.
    const std::uint64_t end = sat_add(m.start, m.size);
    const bool in_gap = std::any_of(row.partitions.begin(), row.partitions.end(), [&](const PartitionRow& g) {
        return g.free && !g.no_slot && g.start <= m.start && end <= sat_add(g.start, g.size);
    });
    if (!in_gap) return;
    const Region r = create_region(app.disk.staged_ops, row.path, m.start, m.size);
    // The start moves up to the next boundary (a gap after a partition of
    // any size, the sectors a table made elsewhere left before its first
    // partition), the size down to whole boundaries: the partition after
    // this one starts aligned too.
    const auto start = round_up(r.start, PARTITION_ALIGNMENT);
    const std::uint64_t region_end = sat_add(r.start, r.size);
    if (!start || *start >= region_end) return;
    const std::uint64_t size = round_down(region_end - *start, PARTITION_ALIGNMENT);
    if (size < MIN_PARTITION_BYTES) return;
    app.open_dialog(CreateDialog{row.path, *start, MIN_PARTITION_BYTES, size, size});
}

void apply_create(InstallerApp& app) {
    const auto* open = app.dialog_as<CreateDialog>();
    if (!open) return;
    const CreateDialog dlg = *open;
    app.close_dialog();
    const auto d = row_of(app.disk.rows, dlg.disk);
    if (!d || wipe_staged(app.disk.staged_ops, dlg.disk)) return;
    std::erase_if(app.disk.staged_ops, [&](const Op& op) {
        auto* c = std::get_if<Op::Create>(&op.kind);
        return c != nullptr && c->start == dlg.start && base::same_path(c->disk, dlg.disk);
    });
    app.disk.staged_ops.push_back(
        {Op::Create{dlg.disk, dlg.start, std::clamp(dlg.size, dlg.min, dlg.max)}, app.disk.rows[*d].identity});
    focus_row(app, dlg.disk, dlg.start);
}

// What a batch that did all it was asked leaves to say: each partition
// grown around a file system of a kind no tool here resizes grew alone,
// and the space added lies outside its file system. Judged on the rows the
// batch was staged from; a partition whose contents could not be read here
// is the daemon's to judge, and its dialog made no promise.
std::vector<std::string> grown_alone(const std::vector<StagedDiskOp>& ops, const std::vector<DiskRow>& rows) {
    std::vector<std::string> notes;
    for (const Op& op : ops) {
        const auto* r = std::get_if<Op::Resize>(&op.kind);
        if (r == nullptr || r->new_size <= r->size) continue;
        const auto d = row_of(rows, r->disk);
        if (!d) continue;
        for (const PartitionRow& p : rows[*d].partitions) {
            if (p.free || p.number != r->number || p.start != r->start || p.unread || !p.fs) continue;
            const fs::FsKind kind = fs::FsKind::from_name(p.fs);
            if (fs::resizable(kind)) continue;
            notes.push_back(i18n::translate_with(
                "disk.grown_fs_kept", {{"num", std::to_string(r->number)}, {"disk", rows[*d].label}, {"fs", *p.fs}}));
        }
    }
    return notes;
}

// The end of an apply, whatever became of it: the rows show the disks as
// they now are, and a target that may now name something else is dropped.
// The staged list goes, unless the daemon refused it all before writing:
// then it stays, so that the user sees what was refused and can apply it
// again once the reason is gone (the Apply button stays where it was).
void finish_apply(InstallerApp& app, const std::vector<DaemonError>& errors, std::vector<disks::Disk> listed) {
    std::vector<DiskRow> before = std::move(app.disk.rows);
    const std::vector<std::string> notes =
        errors.empty() ? grown_alone(app.disk.staged_ops, before) : std::vector<std::string>{};
    const bool refused_whole = !errors.empty() && std::all_of(errors.begin(), errors.end(),
                                                              [](const DaemonError& e) { return e.changed_nothing(); });
    // The focus goes to the first disk of the batch, once the dialog that
    // says how it went is closed: the Apply button goes with the staged
    // list, and a dialog that closes leaves no focus of its own to return
    // to (the apply question that opened it is gone).
    if (!app.disk.staged_ops.empty()) focus_row(app, app.disk.staged_ops.front().disk(), std::nullopt);
    if (!refused_whole) app.disk.staged_ops.clear();
    app.disk.applied = errors.empty();
    app.show_disks(std::move(listed));
    if (!is_none(app.disk.target) && !target_survives(app.disk.target, before, app.disk.rows)) app.disk.target = {};
    if (app.dialog_is<Applying>()) app.close_dialog();
    if (!errors.empty()) {
        // The dialog says it in the user's words; the log keeps the daemon's.
        std::string joined;
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (i) joined += '\n';
            joined += daemon_error_text(errors[i]);
            // A batch this side could not carry out already says so.
            const char* what = errors[i].is(ipc::RefusalKind::BatchFailed) ? "" : "disk operations: ";
            if (!errors[i].is_state()) std::fprintf(stderr, "installer: %s%s\n", what, errors[i].text.c_str());
        }
        app.show_error(std::move(joined));
    } else if (!notes.empty()) {
        std::string joined;
        for (const std::string& n : notes) joined += (joined.empty() ? "" : "\n") + n;
        app.show_error(std::move(joined), true);
    }
}

// A batch this side could not carry out: the user's sentence, what it met
// only as the detail.
DaemonError batch_failed(std::string met) {
    return DaemonError(ipc::Failure(ipc::RefusalKind::BatchFailed, {std::move(met)}));
}

// The batch's first step: the disks may have changed since the operations
// were staged, so they are listed again (on a worker, as listing probes
// every device) and the batch is built from that listing.
void start_apply(InstallerApp& app) {
    const bool test = app.test;
    const bool started = app.spawn([fx = app.fx, post = app.post, test] {
        if (test) post(Msg::DiskOpsApplied{{}, fx->list_disks()});
        else post(Msg::BatchDisksListed{fx->list_disks()});
    });
    if (!started) finish_apply(app, {batch_failed("no thread to apply them on")}, app.fx->list_disks());
}

void apply_batch(InstallerApp& app, std::vector<disks::Disk> listed) {
    if (!app.dialog_is<Applying>()) return;
    auto batch = build_batch(app.disk.staged_ops, app::disk_rows(listed));
    if (!batch || batch->empty()) {
        finish_apply(app,
                     batch ? std::vector<DaemonError>{}
                           : std::vector<DaemonError>{DaemonError(batch_refusal_text(batch.error()))},
                     std::move(listed));
        return;
    }
    // Shrinking a large file system takes minutes: the loop keeps turning
    // the busy overlay's spinner and answering the compositor meanwhile.
    const bool started = app.spawn([fx = app.fx, post = app.post, ops = std::move(*batch)] {
        std::vector<DaemonError> errors;
        try {
            errors = fx->apply_disk_ops(ops);
        } catch (const std::exception& e) {
            errors = {batch_failed(e.what())};
        } catch (...) {
            errors = {batch_failed("an exception of no known type")};
        }
        post(Msg::DiskOpsApplied{std::move(errors), fx->list_disks()});
    });
    if (!started) finish_apply(app, {batch_failed("no thread to apply them on")}, std::move(listed));
}

void take_applied(InstallerApp& app, Msg::DiskOpsApplied& applied) {
    if (!app.dialog_is<Applying>()) return;
    finish_apply(app, applied.errors, std::move(applied.disks));
}

} // namespace

std::optional<std::size_t> row_of(const std::vector<DiskRow>& rows, const std::string& path) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (base::same_path(rows[i].path, path)) return i;
    return std::nullopt;
}

bool delete_staged(const std::vector<StagedDiskOp>& ops, const std::string& path, std::uint32_t number) {
    return std::any_of(ops.begin(), ops.end(), [&](const Op& op) {
        auto* del = std::get_if<Op::Delete>(&op.kind);
        return del != nullptr && del->number == number && base::same_path(del->disk, path);
    });
}

bool wipe_staged(const std::vector<StagedDiskOp>& ops, const std::string& path) {
    return std::any_of(ops.begin(), ops.end(),
                       [&](const Op& op) { return std::holds_alternative<Op::Wipe>(op.kind) && on_disk(op, path); });
}

std::uint64_t resize_limit(const InstallerApp& app, std::size_t d, std::size_t p) {
    const DiskRow& row = app.disk.rows[d];
    const PartitionRow& part = row.partitions[p];
    std::uint64_t limit = part.max_size;
    for (const Op& op : app.disk.staged_ops) {
        auto* c = std::get_if<Op::Create>(&op.kind);
        if (c != nullptr && c->start > part.start && base::same_path(c->disk, row.path))
            limit = std::min(limit, c->start - part.start);
    }
    return limit;
}

Region create_region(const std::vector<StagedDiskOp>& ops, const std::string& disk, std::uint64_t start,
                     std::uint64_t size) {
    // What staged operations already claim on this disk: grown partitions
    // and other new partitions (one at this very start is replaced, not
    // kept beside the new one).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> claims;
    for (const Op& op : ops) {
        if (!on_disk(op, disk)) continue;
        if (auto* r = std::get_if<Op::Resize>(&op.kind)) claims.emplace_back(r->start, sat_add(r->start, r->new_size));
        if (auto* c = std::get_if<Op::Create>(&op.kind); c && c->start != start)
            claims.emplace_back(c->start, sat_add(c->start, c->size));
    }
    std::uint64_t end = sat_add(start, size);
    for (bool moved = true; moved;) {
        moved = false;
        for (auto [a, b] : claims)
            if (a <= start && b > start) {
                start = std::min(b, end);
                moved = true;
            }
        if (start >= end) return {start, 0};
    }
    for (auto [a, b] : claims)
        if (a > start) end = std::min(end, a);
    return {start, end - start};
}

std::uint64_t slider_size(float fraction, std::uint64_t min, std::uint64_t max, std::uint64_t step) {
    double f = std::isnan(fraction) ? 0.0 : std::clamp(static_cast<double>(fraction), 0.0, 1.0);
    const double v = static_cast<double>(max) * f;
    // A product at 2^64 does not convert: it is the maximum anyway.
    const std::uint64_t size = v >= 18446744073709551616.0 ? max : static_cast<std::uint64_t>(v);
    if (size >= max) return max;
    return std::clamp(round_down(size, step), std::min(min, max), max);
}

std::uint64_t size_step(std::uint64_t size) { return size >= 1'000'000'000 ? 100'000'000 : PARTITION_ALIGNMENT; }

std::uint64_t slider_stop(float fraction, std::uint64_t min, std::uint64_t max) {
    const std::uint64_t raw = slider_size(fraction, 0, max);
    if (raw >= max) return max;
    // The nearest whole step, so that a key's step (a fraction, not exact)
    // lands on the next one, then down to a whole MiB.
    const std::uint64_t step = size_step(raw);
    const std::uint64_t near = round_down(sat_add(raw, step / 2), step);
    return std::clamp(round_down(near, PARTITION_ALIGNMENT), std::min(min, max), max);
}

std::uint64_t step_from(std::uint64_t size, bool up, std::uint64_t min, std::uint64_t max) {
    const std::uint64_t step = size_step(size);
    // The whole step this size stands on (a step rounded down to a MiB lies
    // just below it), else the one below it.
    const std::uint64_t near = round_down(sat_add(size, PARTITION_ALIGNMENT), step);
    const bool on = near > size || size - near < PARTITION_ALIGNMENT;
    std::uint64_t next = 0;
    if (up) next = sat_add(near, step);
    else if (!on) next = near;
    else next = near >= step ? near - step : 0;
    if (next >= max) return max;
    return std::clamp(round_down(next, PARTITION_ALIGNMENT), std::min(min, max), max);
}

std::string batch_refusal_text(const BatchRefusal& r) {
    using K = BatchRefusal::Kind;
    switch (r.kind) {
    case K::PartitionChanged:
        return i18n::translate_with("disk.batch_partition_changed",
                                    {{"number", std::to_string(r.number)}, {"disk", r.disk}});
    case K::FreeSpaceChanged:
        return i18n::translate_with("disk.batch_free_space_changed",
                                    {{"start", std::to_string(r.start)}, {"disk", r.disk}});
    case K::DiskGone: break;
    }
    return i18n::translate_with("disk.batch_disk_gone", {{"disk", r.disk}});
}

std::expected<std::vector<ipc::RemoteDiskOp>, BatchRefusal> build_batch(const std::vector<StagedDiskOp>& ops,
                                                                        const std::vector<DiskRow>& rows) {
    using K = BatchRefusal::Kind;
    auto changed = [](const std::string& disk, std::uint32_t number) {
        return BatchRefusal{K::PartitionChanged, disk, number, 0};
    };
    std::vector<ipc::RemoteDiskOp> resizes, creates, wipes;
    std::vector<ipc::RemoteDiskOp::Delete> deletes;
    for (const Op& op : ops) {
        auto d = row_of(rows, op.disk());
        if (auto* w = std::get_if<Op::Wipe>(&op.kind)) {
            // A disk that went away has nothing left to wipe.
            if (!d) continue;
            const std::string& path = rows[*d].path;
            std::erase_if(deletes, [&](const auto& del) { return base::same_path(del.disk.string(), path); });
            wipes.push_back(ipc::RemoteDiskOp::Wipe{path, op.identity});
            (void)w;
            continue;
        }
        if (!d) return std::unexpected(BatchRefusal{K::DiskGone, op.disk(), 0, 0});
        const DiskRow& row = rows[*d];
        if (auto* del = std::get_if<Op::Delete>(&op.kind)) {
            const PartitionRow* p = same_partition(row, del->number, del->start);
            if (p == nullptr || p->size != del->size || p->unique_id != del->unique_id)
                return std::unexpected(changed(row.path, del->number));
            auto it = std::find_if(deletes.begin(), deletes.end(),
                                   [&](const auto& x) { return base::same_path(x.disk.string(), row.path); });
            if (it == deletes.end()) {
                deletes.push_back({row.path, {del->number}, op.identity, {listed(*p)}});
            } else {
                it->numbers.push_back(del->number);
                it->listed.push_back(listed(*p));
            }
        } else if (auto* r = std::get_if<Op::Resize>(&op.kind)) {
            const PartitionRow* p = same_partition(row, r->number, r->start);
            if (p == nullptr || p->size != r->size || p->unique_id != r->unique_id)
                return std::unexpected(changed(row.path, r->number));
            resizes.push_back(ipc::RemoteDiskOp::Resize{row.path, p->path, r->number, p->size, r->new_size, p->fs,
                                                        op.identity, listed(*p)});
        } else if (auto* c = std::get_if<Op::Create>(&op.kind)) {
            const std::uint64_t end = sat_add(c->start, c->size);
            const bool in_gap = std::any_of(row.partitions.begin(), row.partitions.end(), [&](const PartitionRow& g) {
                return g.free && g.start <= c->start && end <= sat_add(g.start, g.size);
            });
            if (!in_gap) return std::unexpected(BatchRefusal{K::FreeSpaceChanged, row.path, 0, c->start});
            creates.push_back(ipc::RemoteDiskOp::Create{row.path, c->start, c->size, op.identity});
        }
    }
    std::vector<ipc::RemoteDiskOp> batch = std::move(resizes);
    for (auto& c : creates) batch.push_back(std::move(c));
    for (auto& del : deletes) batch.push_back(std::move(del));
    for (auto& w : wipes) batch.push_back(std::move(w));
    return batch;
}

void update(InstallerApp& app, Msg m) {
    // While a batch is being applied the staged list is what it was built
    // from; edits made now would vanish with it.
    const bool applying = app.dialog_is<Applying>();
    if (!applying &&
        (std::holds_alternative<Msg::StageWipe>(m.kind) || std::holds_alternative<Msg::StageDelete>(m.kind) ||
         std::holds_alternative<Msg::ApplyResize>(m.kind) || std::holds_alternative<Msg::ApplyCreate>(m.kind) ||
         std::holds_alternative<Msg::DiscardOps>(m.kind)))
        app.disk.applied = false;
    std::visit(
        [&](auto& k) {
            using T = std::decay_t<decltype(k)>;
            using M = Msg;
            if constexpr (std::is_same_v<T, M::BatchDisksListed>) {
                apply_batch(app, std::move(k.disks));
            } else if constexpr (std::is_same_v<T, M::DiskOpsApplied>) {
                take_applied(app, k);
            } else if constexpr (std::is_same_v<T, M::AskApply>) {
                if (!app.disk.staged_ops.empty() && !applying) app.open_dialog(ApplyConfirm{});
            } else if constexpr (std::is_same_v<T, M::ConfirmApply>) {
                if (applying) return;
                // The question gives way to the busy overlay.
                app.dialog = Applying{};
                start_apply(app);
            } else if constexpr (std::is_same_v<T, M::CancelApply>) {
                if (app.dialog_is<ApplyConfirm>()) app.close_dialog();
            } else if constexpr (std::is_same_v<T, M::CancelResize>) {
                if (app.dialog_is<ResizeDialog>()) app.close_dialog();
            } else if constexpr (std::is_same_v<T, M::CancelCreate>) {
                if (app.dialog_is<CreateDialog>()) app.close_dialog();
            } else if constexpr (std::is_same_v<T, M::ResizeSlider>) {
                if (auto* dlg = app.dialog_as<ResizeDialog>(); dlg && !dlg->measuring)
                    dlg->size = slider_stop(k.fraction, dlg->min, dlg->max);
            } else if constexpr (std::is_same_v<T, M::ResizeMeasured>) {
                take_resize_floor(app, k);
            } else if constexpr (std::is_same_v<T, M::CreateSlider>) {
                if (auto* dlg = app.dialog_as<CreateDialog>()) dlg->size = slider_stop(k.fraction, dlg->min, dlg->max);
            } else if (applying) {
                return;
            } else if constexpr (std::is_same_v<T, M::StageWipe>) {
                stage_wipe(app, k.disk);
            } else if constexpr (std::is_same_v<T, M::StageDelete>) {
                stage_delete(app, k.disk, k.partition);
            } else if constexpr (std::is_same_v<T, M::DiscardOps>) {
                // The Discard button goes with the list: the focus goes to
                // the row the first change is undone on.
                if (!app.disk.staged_ops.empty()) focus_row_of(app, app.disk.staged_ops.front());
                app.disk.staged_ops.clear();
            } else if constexpr (std::is_same_v<T, M::OpenResize>) {
                open_resize(app, k.disk, k.partition);
            } else if constexpr (std::is_same_v<T, M::ApplyResize>) {
                apply_resize(app);
            } else if constexpr (std::is_same_v<T, M::OpenCreate>) {
                open_create(app, k);
            } else if constexpr (std::is_same_v<T, M::ApplyCreate>) {
                apply_create(app);
            }
        },
        m.kind);
}

} // namespace disk_editor
} // namespace app
