// The wizard's staged partition-table operations, applied as root.
//
// The daemon's socket is open to every local user, so each request's paths
// are checked before anything is written: a disk must be a whole block
// device, opened once and written only through that descriptor, and a
// resized partition must really be partition `number` of that disk, of the
// size the request believes it has. Nothing the running system uses is
// changed: the whole batch is refused first.

#include "install/disk_ops.hpp"

#include "install/batch_record.hpp"

#include "disks/disks.hpp"
#include "disks/edit.hpp"
#include "ipc/protocol.hpp"
#include "disks/kernel.hpp"
#include "install/disk_gate.hpp"
#include "install/disk_identity.hpp"
#include "fs/fs.hpp"
#include "install/mounts.hpp"
#include "install/resize_step.hpp"
#include "platform/system_paths.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace install {

namespace {

namespace stdfs = std::filesystem;

// The kernel's view of the node itself (never of a link to it): its sysfs
// entry holds the partition number and sits below the opened disk's.
std::expected<void, std::string> check_partition(const disks::File& file, const std::string& disk,
                                                 const std::string& part, std::uint32_t n) {
    const std::string refused = part + " is not partition " + std::to_string(n) + " of " + disk;
    struct stat disk_st {
    }, part_st{};
    if (::fstat(file.get(), &disk_st) != 0 || ::lstat(part.c_str(), &part_st) != 0 || !S_ISBLK(part_st.st_mode))
        return std::unexpected(refused);
    std::error_code ec;
    const stdfs::path dir = stdfs::canonical(platform::paths().sys + "/dev/block/" + dev_text(part_st.st_rdev), ec);
    if (ec) return std::unexpected(refused);
    if (disks::read_attr(dir.string(), "partition") != std::optional<std::string>(std::to_string(n)) ||
        disks::read_attr(dir.parent_path().string(), "dev") != std::optional<std::string>(dev_text(disk_st.st_rdev)))
        return std::unexpected(refused);
    return {};
}

// A resize works on two names of one partition: its file-system step on
// the node the request names, its table step on the number. The kernel's
// nodes keep the numbering they had before the batch, while the operations
// before the resize may have renumbered the table (a delete in front of a
// logical) or put another partition under that number: the node must be
// the partition the table has under the number when the resize runs, by
// where it starts, or the file system of one partition would be shrunk and
// another one cut. Its size is not compared: an earlier resize of the same
// partition in the batch changes it, and the size the request believes is
// held to the table's when the resize runs. `range` is the table's at that step (none: the table has
// no partition `n` then). A node that is not partition `n` of the disk at
// all is `check_partition`'s refusal, not this one.
std::optional<ipc::Failure> stale_node(const disks::File& file, const std::string& disk,
                                       const ipc::RemoteDiskOp::Resize& op,
                                       const std::optional<std::pair<std::uint64_t, std::uint64_t>>& range) {
    const std::string part = op.part.string();
    if (!check_partition(file, disk, part, op.number)) return std::nullopt;
    auto kernel = kernel_partitions(file);
    if (!kernel) return std::move(kernel.error());
    for (const auto& p : *kernel)
        if (p.number == op.number && range && p.start == range->first) return std::nullopt;
    return ipc::Failure(ipc::RefusalKind::PartitionMoved, {part, std::to_string(op.number), disk});
}

// What the running system uses on each disk of a batch, as the kernel sees
// it (its partitions, whatever the table on the disk says), by the disk's
// device number: one disk named in two ways is still one disk.
using InUseByDisk = std::map<dev_t, std::vector<disks::InUse>>;

// A change of the batch that failed in the system's own words, as a change
// of `disk` that failed; a failure of a kind keeps it.
ipc::Failure change_failed(ipc::Failure why, const std::string& disk, std::string_view what = {}) {
    ipc::Failure typed = std::move(why).as_step(ipc::RefusalKind::ChangeFailed, {disk});
    return what.empty() ? typed : std::move(typed).in(what);
}

dev_t device_of(const disks::File& file) {
    struct stat st {};
    return ::fstat(file.get(), &st) == 0 ? st.st_rdev : 0;
}

// A table write through the gate: a table found rewritten was refused
// before it was written; any other failure of the write may have left
// part of it on the disk.
std::expected<void, ipc::Failure> write_table(DiskGate& gate, const disks::TableEdit& edited, BatchRecord& record) {
    auto r = gate.write(edited);
    if (!r && r.error().kind() != ipc::RefusalKind::DiskChanged) record.touched();
    return r;
}

// The table step of a resize, written through the gate from the table
// the batch has left so far.
std::expected<void, ipc::Failure> resize_table(DiskGate& gate, std::optional<disks::TableEdit>& table, std::uint32_t n,
                                               std::uint64_t new_bytes, BatchRecord& record) {
    if (!table)
        return std::unexpected(gate.table() ? ipc::Failure(ipc::RefusalKind::NoTable, {gate.disk()})
                                            : gate.table().error());
    disks::TableEdit edited = *table;
    if (auto r = edited.resize(n, new_bytes); !r) return std::unexpected(r.error().why);
    if (auto r = write_table(gate, edited, record); !r) return r;
    table = std::move(edited);
    return {};
}

// Each step that reaches the disk is told to `record` as it is written.
// Returns what became of the partition's contents, once it was resized;
// nothing when the resize failed (its failure is in `errors`) or changed
// nothing.
std::optional<ContentsResize> apply_resize(const ipc::RemoteDiskOp::Resize& op, DiskGate& gate,
                                           std::optional<disks::TableEdit>& table, std::vector<ipc::Failure>& errors,
                                           BatchRecord& record) {
    const std::string disk = op.disk.string(), part = op.part.string();
    const disks::File& file = gate.file();
    if (auto r = check_partition(file, disk, part, op.number); !r) {
        errors.push_back(change_failed(ipc::Failure(r.error()), disk, "resize partition"));
        return std::nullopt;
    }
    // A table another program rewrote since the gate read it is refused
    // before the file system is touched; the table step compares again.
    if (auto r = gate.before_write(); !r) {
        errors.push_back(change_failed(ipc::Failure(r.error()), disk, "resize partition"));
        return std::nullopt;
    }
    // Grow or shrink is decided by the table, never by what a possibly
    // stale request believes: a "grow" below the real size would cut the
    // partition under its file system.
    auto range = table ? table->range(op.number) : std::nullopt;
    if (!range) {
        errors.push_back(missing_partition(op.number, disk).in("resize partition"));
        return std::nullopt;
    }
    // Judged for the whole batch before it ran; asked again here, where
    // a grow earlier in the batch may have had the kernel re-read the table.
    if (auto why = stale_node(file, disk, op, range)) {
        errors.push_back(change_failed(*why, disk, "resize partition"));
        return std::nullopt;
    }
    const std::uint64_t current = range->second;
    if (current != op.current_bytes) {
        errors.push_back(ipc::Failure(ipc::RefusalKind::SizeChanged,
                                      {part, std::to_string(current), std::to_string(op.current_bytes)})
                             .in("resize partition"));
        return std::nullopt;
    }
    if (auto why = interrupted_refusal(gate, *table, op.number, part)) {
        errors.push_back(change_failed(*why, disk, "resize partition"));
        return std::nullopt;
    }
    // What the partition holds, as the request names it or else from the
    // partition itself: the table alone changes only where it holds no
    // signature at all.
    auto contents = resize_contents(part);
    if (!contents) {
        errors.push_back(change_failed(contents.error(), disk, "resize partition"));
        return std::nullopt;
    }
    const std::optional<std::string> type = op.fs && !op.fs->empty() ? op.fs : *contents;
    if (op.new_bytes == current) return std::nullopt;
    // Told to the next daemon should this one end half-way.
    std::optional<ResizeUnderWay> under_way;
    if (type) {
        auto u = ResizeUnderWay::begin(resize_record(gate, *table, op.number, part, *type));
        if (!u) {
            errors.push_back(change_failed(ipc::Failure(u.error()), disk, "resize partition"));
            return std::nullopt;
        }
        under_way.emplace(std::move(*u));
    }
    if (op.new_bytes < current) {
        const fs::FsKind kind = fs::FsKind::from_name(type);
        if (type && !fs::resizable(kind)) {
            const std::string what = kind == fs::FsKind::Unknown ? *type : std::string(kind.name());
            errors.push_back(change_failed(ipc::Failure("FS shrink unsupported for " + what + " on " + part), disk));
            return std::nullopt;
        }
        if (type) {
            if (auto r = resize_file_system(gate, *table, {part, disk, op.number}, kind, op.new_bytes, false); !r) {
                // A tool that failed may have written part of its work.
                record.touched();
                errors.push_back(change_failed(ipc::Failure("FS shrink " + part + ": " + r.error()), disk));
                return std::nullopt;
            }
            record.fs_resized(disk, op.number, op.new_bytes, current);
        }
        if (auto r = resize_table(gate, table, op.number, op.new_bytes, record); !r) {
            errors.push_back(change_failed(ipc::Failure(r.error()), disk, "resize partition"));
            return std::nullopt;
        }
        record.resized(disk, op.number, op.new_bytes);
        return type ? ContentsResize::Resized : ContentsResize::TableOnly;
    } else if (op.new_bytes > current) {
        const fs::FsKind kind = fs::FsKind::from_name(type);
        if (auto r = resize_table(gate, table, op.number, op.new_bytes, record); !r) {
            errors.push_back(change_failed(ipc::Failure(r.error()), disk, "resize partition"));
            return std::nullopt;
        }
        // Nothing in it: the partition is all there is to resize.
        if (!type) {
            record.resized(disk, op.number, op.new_bytes);
            return ContentsResize::TableOnly;
        }
        record.table_resized(disk, op.number, op.new_bytes);
        if (!fs::resizable(kind)) return ContentsResize::KeptSize;
        // Without the kernel seeing the new size, resize2fs finds nothing to
        // do and the grow would pass as done.
        // A file-system step that fails after the table grew puts the
        // table back, so that the partition and its file system agree.
        auto put_back = [&](const std::string& detail) {
            std::vector<std::string> values{part, detail, std::to_string(op.number), std::to_string(current)};
            if (auto r = resize_table(gate, table, op.number, current, record); !r)
                return ipc::Failure(ipc::RefusalKind::GrowNotPutBack, std::move(values)).with_inner(r.error());
            record.put_back(disk, op.number);
            return ipc::Failure(ipc::RefusalKind::GrowPutBack, std::move(values));
        };
        if (auto r = disks::reread_partitions(disk); !r) {
            errors.push_back(put_back(r.error()));
            return std::nullopt;
        }
        // The grow works on the node at the size the kernel now gives it,
        // which must be the table's.
        if (const auto grown = table ? table->range(op.number) : std::nullopt; !grown) {
            errors.push_back(put_back(missing_partition(op.number, disk).text()));
            return std::nullopt;
        } else if (auto why = gate.node_refusal(op.number, grown->first, grown->second)) {
            errors.push_back(put_back(why->text()));
            return std::nullopt;
        }
        if (auto r = resize_file_system(gate, *table, {part, disk, op.number}, kind, op.new_bytes, true); !r) {
            // The grow tool may have written part of its work.
            record.touched();
            errors.push_back(put_back(r.error()));
            return std::nullopt;
        }
        record.resized(disk, op.number, op.new_bytes);
        return ContentsResize::Resized;
    }
    return std::nullopt;
}

// The gates of a batch's disks, by device number: one disk named in two
// ways is still one disk, opened and locked once.
using Gates = std::map<dev_t, DiskGate>;

// The gate of `disk`, or why there is none (the disk does not open, which
// its operation reports when it runs, or another program holds it).
std::expected<DiskGate*, ipc::Failure> gate_of(Gates& gates, const std::string& disk) {
    dev_t dev = 0;
    {
        auto probe = disks::open_whole_disk(disk);
        if (!probe) return std::unexpected(ipc::Failure(probe.error()));
        dev = device_of(*probe);
    }
    if (auto it = gates.find(dev); it != gates.end()) return &it->second;
    auto gate = DiskGate::open(disk);
    if (!gate) return std::unexpected(gate.error());
    return &gates.emplace(dev, std::move(*gate)).first->second;
}

// Each operation on an existing partition names it by number, and another
// tool may have renumbered the table since the listing (deleted one, added
// one, sorted the entries) without changing the disk's identity: the
// number must still name the partition the listing showed when the
// operation's step comes, or a delete would take a neighbour. Judged on
// the table the gate read, as the operations before it leave it, in memory.
std::vector<ipc::Failure> refusals_listed(const std::vector<ipc::RemoteDiskOp>& ops, Gates& gates) {
    std::vector<ipc::Failure> refused;
    auto refuse = [&](const ipc::Failure& text) {
        if (std::find(refused.begin(), refused.end(), text) == refused.end()) refused.push_back(text);
    };
    struct Tables {
        disks::TableEdit before, now;
    };
    std::map<dev_t, std::optional<Tables>> tables;
    for (const auto& op : ops) {
        const std::string disk = op.disk().string();
        auto gate = gate_of(gates, disk);
        if (!gate) continue; // reported when the operation runs
        const dev_t dev = (*gate)->device();
        if (!tables.contains(dev)) {
            const auto& t = (*gate)->table();
            tables[dev] = t ? std::optional(Tables{*t, *t}) : std::nullopt;
        }
        auto& t = tables[dev];
        if (op.get<ipc::RemoteDiskOp::Wipe>()) {
            t.reset();
        } else if (!t) {
            continue;
        } else if (const auto* d = op.get<ipc::RemoteDiskOp::Delete>()) {
            for (const auto& listed : d->listed)
                if (auto why = partition_refusal(disk, t->before, t->now, listed)) refuse(why->in("delete partitions"));
            (void)t->now.remove(d->numbers);
        } else if (const auto* c = op.get<ipc::RemoteDiskOp::Create>()) {
            (void)t->now.create(c->start_byte, c->size_bytes);
        } else if (const auto* z = op.get<ipc::RemoteDiskOp::Resize>()) {
            if (z->listed)
                if (auto why = partition_refusal(disk, t->before, t->now, *z->listed))
                    refuse(why->in("resize partition"));
            const auto range = t->now.range(z->number);
            if (range && range->second == z->current_bytes && z->new_bytes != z->current_bytes)
                (void)t->now.resize(z->number, z->new_bytes);
        }
    }
    return refused;
}

constexpr const char* kWhat[] = {"wipe disk", "delete partitions", "resize partition", "create partition"};

// Every operation checked against what the running system uses before the
// first one writes: the sectors an operation changes, removes or claims
// (and the records of the table it leaves) must hold nothing in use. Each
// is judged on the table as the operations before it in the batch leave
// it, in memory, so a number means what it will mean at that step: a
// logical partition after a deleted one has moved down by then. A wipe
// releases its disk here, so that a mount that will not let go refuses the
// batch too. Before any of that, each operation's disk must be one the
// gate could take, and still the one it was staged for: nothing is
// released on a disk the user never chose. Returns the refusals; `in_use`
// gets what is in use on each disk, for the operations to be held to when
// they run.
std::vector<ipc::Failure> refusals_in_use(const std::vector<ipc::RemoteDiskOp>& ops, Gates& gates,
                                          InUseByDisk& in_use) {
    std::vector<ipc::Failure> refused;
    std::size_t refusals = 0; // also counts a failure already refused
    // What the checks met in the system's own words (a probe that failed)
    // refuses the batch as a disk that could not be checked: nothing was
    // changed yet.
    auto refuse = [&](const std::string& disk, std::string_view what, const ipc::Failure& why) {
        ++refusals;
        const ipc::Failure text = ipc::Failure(why).as_step(ipc::RefusalKind::ChangeRefused, {disk}).in(what);
        if (std::find(refused.begin(), refused.end(), text) == refused.end()) refused.push_back(text);
    };
    std::set<dev_t> wiped; // a table the batch's own wipe replaces before the step
    for (const auto& op : ops) {
        const std::string disk = op.disk().string();
        if (!disks::open_whole_disk(disk)) continue; // reported when the operation runs
        auto gate = gate_of(gates, disk);
        if (!gate) {
            refuse(disk, kWhat[op.kind.index()], gate.error());
            continue;
        }
        if (auto why = identity_refusal((*gate)->file(), disk, op.identity()))
            refuse(disk, kWhat[op.kind.index()], *why);
        // An invalid table is changed only by a wipe, which writes over it.
        if (op.get<ipc::RemoteDiskOp::Wipe>()) wiped.insert((*gate)->device());
        else if (const auto& why = (*gate)->table_refusal(); why && !wiped.contains((*gate)->device()))
            refuse(disk, kWhat[op.kind.index()], *why);
    }
    if (!refused.empty()) return refused;
    if (refused = refusals_listed(ops, gates); !refused.empty()) return refused;
    // Each disk's table as the batch leaves it so far; none once wiped, or
    // when it does not read (the operations on it fail when they run).
    std::map<dev_t, std::optional<disks::TableEdit>> tables;
    for (const auto& op : ops) {
        const std::string disk = op.disk().string();
        auto gate = gate_of(gates, disk);
        if (!gate) continue; // reported when the operation runs
        DiskGate& g = **gate;
        const dev_t dev = g.device();
        if (!tables.contains(dev)) {
            auto& ranges = in_use[dev] = g.in_use();
            tables[dev] = g.table() ? std::optional(g.table()->judged_by(ranges)) : std::nullopt;
        }
        auto& table = tables[dev];
        const char* what = kWhat[op.kind.index()];
        auto judge = [&](const auto& r) {
            if (!r && r.error().in_use) refuse(disk, what, r.error().why);
        };
        if (op.get<ipc::RemoteDiskOp::Wipe>()) {
            if (auto r = g.release_whole(); !r) refuse(disk, what, r.error());
            table.reset();
        } else if (const auto* d = op.get<ipc::RemoteDiskOp::Delete>()) {
            if (table && !d->numbers.empty()) judge(table->remove(d->numbers));
        } else if (const auto* c = op.get<ipc::RemoteDiskOp::Create>()) {
            if (table) judge(table->create(c->start_byte, c->size_bytes));
        } else if (const auto* z = op.get<ipc::RemoteDiskOp::Resize>()) {
            // The file-system step works on the node the request names,
            // which the kernel may number differently from the table.
            const std::size_t before = refusals;
            // The node the file-system step works on must be the table's
            // partition in the kernel now (a re-read that failed leaves it
            // over other sectors); a number the table lacks fails when the
            // resize runs.
            if (z->new_bytes != z->current_bytes && g.table() && g.table()->range(z->number))
                if (auto why = g.node_refusal(z->number)) refuse(disk, what, *why);
            if (auto why = g.node_in_use(z->number)) refuse(disk, what, *why);
            // Only a node that is the partition is opened to be probed.
            if (z->new_bytes != z->current_bytes && check_partition(g.file(), disk, z->part.string(), z->number)) {
                if (auto c = resize_contents(z->part.string()); !c) refuse(disk, what, c.error());
                if (table)
                    if (auto why = interrupted_refusal(g, *table, z->number, z->part.string()))
                        refuse(disk, what, *why);
            }
            // The table's side only happens where the request's size is
            // the partition's at this step and it changes.
            if (!table) continue;
            const auto range = table->range(z->number);
            if (range && range->second == z->current_bytes && z->new_bytes != z->current_bytes)
                judge(table->resize(z->number, z->new_bytes));
            // A resize already refused for what it touches is not refused
            // twice; otherwise its node must still be its number's.
            if (refusals == before)
                if (auto why = stale_node(g.file(), disk, *z, range)) refuse(disk, what, *why);
        }
    }
    return refused;
}

// Why the kernel's partitions of `disk` do not follow its table after a
// re-read, or nothing when they do. Partitions are matched by their
// sectors: a mounted logical that a delete in front of it renumbered keeps
// its old number in the kernel until it is let go, and is still the same
// partition; one the kernel keeps where the table has none, or one of the
// table the kernel could not add, is not.
std::optional<ipc::Failure> kernel_disagrees(const std::string& disk, StayingOpeners& openers) {
    const std::string what = "update the kernel's partitions of " + disk;
    const auto reread = disks::reread_partitions(disk);
    auto file = disks::open_whole_disk(disk);
    if (!file) return change_failed(ipc::Failure(file.error()), disk, what);
    using Range = std::pair<std::uint64_t, std::uint64_t>;
    std::multiset<Range> table;
    std::optional<std::uint64_t> container;
    if (auto layout = disks::read_table_layout(file->get(), disk, disks::logical_block_size(disk))) {
        for (const auto& p : layout->partitions)
            if (!p.free) table.insert({p.start, p.size});
        if (layout->extended) container = layout->extended->first;
    }
    auto kernel = kernel_partitions(*file);
    if (!kernel) return std::move(kernel.error()).in(what);
    for (const auto& p : *kernel) {
        // The kernel shows an MBR's container as a stub of a sector or two.
        if (container && p.start == *container) continue;
        if (auto it = table.find({p.start, p.size}); it != table.end()) {
            table.erase(it);
            continue;
        }
        // What holds it, else the kernel's own words when the re-read
        // failed; a kernel that simply kept it says nothing more.
        ipc::Failure kept(ipc::RefusalKind::KernelKeeps, {p.node});
        if (auto held = partition_in_use(p, openers)) kept = std::move(kept).with_inner(std::move(*held));
        else if (!reread) kept = std::move(kept).with_inner(ipc::Failure(reread.error()));
        return std::move(kept).in(what);
    }
    if (!table.empty()) {
        ipc::Failure missing(ipc::RefusalKind::KernelMissing, {std::to_string(table.begin()->first)});
        if (!reread) missing = std::move(missing).with_inner(ipc::Failure(reread.error()));
        return std::move(missing).in(what);
    }
    return std::nullopt;
}

} // namespace

std::vector<ipc::Failure> apply_disk_ops(const std::vector<ipc::RemoteDiskOp>& requested) {
    const auto ops = whole_sector_sizes(requested);
    // Every disk of the batch is opened, locked and read once, and stays
    // so until the kernel follows the tables written; nothing is written
    // unless every operation may go ahead.
    Gates gates;
    InUseByDisk in_use;
    if (auto refused = refusals_in_use(ops, gates, in_use); !refused.empty()) return refused;
    // Each disk's table as the operations so far wrote it.
    std::map<dev_t, std::optional<disks::TableEdit>> tables;
    std::vector<ipc::Failure> errors;
    BatchRecord record;
    std::vector<std::string> touched;
    auto touch = [&](const std::string& disk) {
        if (std::find(touched.begin(), touched.end(), disk) == touched.end()) touched.push_back(disk);
    };
    // Every operation is tried: the gate judges each on the disk as it
    // then is, and the ending says which changes stand beside the failures.
    for (const auto& op : ops) {
        const std::string disk = op.disk().string();
        const std::string what = kWhat[op.kind.index()];
        auto gate = gate_of(gates, disk);
        if (!gate) {
            errors.push_back(change_failed(gate.error(), disk, what));
            continue;
        }
        DiskGate& g = **gate;
        const dev_t dev = g.device();
        if (!tables.contains(dev))
            tables[dev] = g.table() ? std::optional(g.table()->judged_by(in_use[dev])) : std::nullopt;
        auto& table = tables[dev];
        // A table edit made from the table the gate read, written through it.
        auto edit = [&](auto change) -> std::expected<void, ipc::Failure> {
            if (!table)
                return std::unexpected(g.table() ? ipc::Failure(ipc::RefusalKind::NoTable, {g.disk()})
                                                 : g.table().error());
            disks::TableEdit edited = *table;
            if (auto r = change(edited); !r) return std::unexpected(r.error().why);
            if (auto r = write_table(g, edited, record); !r) return r;
            table = std::move(edited);
            return {};
        };
        if (op.get<ipc::RemoteDiskOp::Wipe>()) {
            if (auto r = g.before_write(); !r) {
                errors.push_back(change_failed(ipc::Failure(r.error()), disk, what));
                continue;
            }
            if (auto r = g.release_whole(); !r) {
                errors.push_back(change_failed(ipc::Failure(r.error()), disk, what));
                continue;
            }
            touch(disk);
            auto r = disks::wipe(g.file(), disk);
            g.rewritten();
            table.reset();
            if (r) record.wiped(disk);
            else {
                record.touched();
                errors.push_back(change_failed(ipc::Failure(r.error()), disk, what));
            }
        } else if (const auto* d = op.get<ipc::RemoteDiskOp::Delete>()) {
            touch(disk);
            if (d->numbers.empty()) continue;
            if (auto r = edit([&](disks::TableEdit& t) { return t.remove(d->numbers); }); !r)
                errors.push_back(change_failed(ipc::Failure(r.error()), disk, what));
            else record.deleted(disk, d->numbers);
        } else if (const auto* c = op.get<ipc::RemoteDiskOp::Create>()) {
            touch(disk);
            std::uint32_t made = 0;
            auto r = edit([&](disks::TableEdit& t) -> std::expected<void, disks::EditError> {
                auto n = t.create(c->start_byte, c->size_bytes);
                if (!n) return std::unexpected(n.error());
                made = *n;
                return {};
            });
            if (!r) errors.push_back(change_failed(ipc::Failure(r.error()), disk, what));
            else if (const auto range = table ? table->range(made) : std::nullopt)
                record.added(disk, made, range->second);
        } else if (const auto* z = op.get<ipc::RemoteDiskOp::Resize>()) {
            touch(disk);
            // What became of its contents is for the ending to say.
            (void)apply_resize(*z, g, table, errors, record);
        }
    }
    // The wizard lists the disks again next; the kernel must agree with
    // the tables by then. Where it cannot (a partition it may not drop or
    // move), the disk is left with a table the running system does not
    // follow, and the batch says so instead of passing as done.
    for (const auto& disk : touched) {
        forget_resizes_gone(disk);
        StayingOpeners none;
        auto gate = gate_of(gates, disk);
        if (auto why = kernel_disagrees(disk, gate ? (*gate)->openers() : none)) errors.push_back(std::move(*why));
    }
    return record.ending(std::move(errors));
}

} // namespace install
