// Refusals: the kinds of the back end's failures, their words on the wire
// and their English sentences.
#include "ipc/failure.hpp"

#include <array>
#include <ostream>

namespace ipc {

namespace {

struct KindRow {
    RefusalKind kind;
    std::string_view word;
    // The sentence with each value as "{name}"; values appear in the order
    // `names` lists them.
    std::string_view sentence;
    std::array<std::string_view, 5> names;
    std::size_t count;
};

// In RefusalKind order.
constexpr KindRow kKinds[] = {
    {RefusalKind::Mounted, "mounted", "{node} is mounted at {point}; unmount it first", {"node", "point"}, 2},
    {RefusalKind::StillMounted,
     "still-mounted",
     "{node} is still mounted at {point} and could not be unmounted",
     {"node", "point"},
     2},
    {RefusalKind::DiskChanged,
     "disk-changed",
     "{disk} is not the disk that was listed (its {what}); nothing was written, list the disks again",
     {"disk", "what"},
     2},
    {RefusalKind::PartitionChanged,
     "partition-changed",
     "partition {number} of {disk} is not the one that was listed ({what}); nothing was written, list the disks "
     "again",
     {"number", "disk", "what"},
     3},
    {RefusalKind::PartitionMoved,
     "partition-moved",
     "{part} is not partition {number} of {disk} as the batch leaves it; list the disks again",
     {"part", "number", "disk"},
     3},
    {RefusalKind::SizeChanged,
     "size-changed",
     "{part} has {bytes} bytes, not {expected} as the request says; list the disks again",
     {"part", "bytes", "expected"},
     3},
    {RefusalKind::NoTable, "no-table", "no recognized table on {disk}", {"disk"}, 1},
    {RefusalKind::InUse, "in-use", "{node} is in use (mounted or held open elsewhere); release it first", {"node"}, 1},
    {RefusalKind::HeldBy, "held-by", "{node} is held by {holder}; release it first", {"node", "holder"}, 2},
    {RefusalKind::DiskLocked, "disk-locked", "another program is changing {disk}", {"disk"}, 1},
    {RefusalKind::NotAllowed,
     "not-allowed",
     "only root and the user of the active local session may ask {request}",
     {"request"},
     1},
    {RefusalKind::TooLate, "too-late", "too late to cancel: the install is finishing", {}, 0},
    {RefusalKind::Untouched, "untouched", "nothing was written to the disk", {}, 0},
    {RefusalKind::Signal, "signal", "{program} was ended by signal {signal}", {"program", "signal"}, 2},
    {RefusalKind::Unidentified,
     "unidentified",
     "{part} holds {found}, which cannot be identified with certainty; it is not resized",
     {"part", "found"},
     2},
    {RefusalKind::ResizeInterrupted,
     "resize-interrupted",
     "{part} was being resized when the daemon ended and may be damaged; only its deletion is offered until its file "
     "system is checked",
     {"part"},
     1},
    // The line is the copy's own wording; the cause stands beside it.
    {RefusalKind::CopyFailed, "copy-failed", "{detail}", {"detail", "cause", "code", "errno"}, 4},
    {RefusalKind::Other, "other", "{text}", {"text"}, 1},
    {RefusalKind::ConnectionLost, "connection-lost", "connection to the install daemon lost", {}, 0},
    {RefusalKind::HeldOpen,
     "held-open",
     "{node} is held open by process {process}; close it first",
     {"node", "process"},
     2},
    {RefusalKind::LoopBacking, "loop-backing", "{node} is the backing of {loop}; detach it first", {"node", "loop"}, 2},
    // The fixed words older peers compare the whole text with.
    {RefusalKind::NotPending, "not-pending", "not-pending", {}, 0},
    {RefusalKind::Busy, "busy", "busy", {"work"}, 1},
    {RefusalKind::Cancelled, "cancelled", "cancelled", {}, 0},
    {RefusalKind::NoDaemon, "no-daemon", "no-daemon", {}, 0},
    // The program's or the system's words are the English sentence, as
    // the log has always read them.
    {RefusalKind::MountFailed, "mount-failed", "{detail}", {"node", "point", "detail"}, 3},
    {RefusalKind::FormatFailed, "format-failed", "{detail}", {"node", "detail"}, 2},
    {RefusalKind::BootLoaderFailed, "boot-loader-failed", "{detail}", {"detail"}, 1},
    {RefusalKind::ProgramFailed, "program-failed", "{detail}", {"program", "status", "detail"}, 3},
    {RefusalKind::ConfigureFailed, "configure-failed", "{detail}", {"detail"}, 1},
    {RefusalKind::ProgramsLeft,
     "programs-left",
     "programs started in {root} do not end: {programs}",
     {"root", "programs"},
     2},
    {RefusalKind::KernelKeeps,
     "kernel-keeps",
     "{node} is not in the table written, and the kernel keeps it ({inner}); release it and list the disks again",
     {"node"},
     1},
    {RefusalKind::KernelMissing,
     "kernel-missing",
     "the partition at byte {start} of the table written is missing in the kernel ({inner}); list the disks again",
     {"start"},
     1},
    {RefusalKind::GrowPutBack,
     "grow-put-back",
     "FS grow {part}: {detail}; partition {number} was put back to {bytes} bytes",
     {"part", "detail", "number", "bytes"},
     4},
    {RefusalKind::GrowNotPutBack,
     "grow-not-put-back",
     "FS grow {part}: {detail}; putting partition {number} back to {bytes} bytes failed: {inner}",
     {"part", "detail", "number", "bytes"},
     4},
    {RefusalKind::RunningSystem, "running-system", "{node} holds the running system", {"node"}, 1},
    {RefusalKind::RunningBoot,
     "running-boot",
     "{node} holds the running system's boot files at {point}",
     {"node", "point"},
     2},
    {RefusalKind::Swap, "swap", "{node} is in use as swap", {"node"}, 1},
    {RefusalKind::SwapFile, "swap-file", "{node} holds the active swap file {file}", {"node", "file"}, 2},
    {RefusalKind::RootTooSmall,
     "root-too-small",
     "{node} has {have} GB but the system needs at least {need} GB",
     {"node", "have", "need"},
     3},
    {RefusalKind::MountPointFailed, "mount-point-failed", "{detail}", {"point", "detail"}, 2},
    {RefusalKind::WritebackFailed, "writeback-failed", "{detail}", {"disk", "detail"}, 2},
    {RefusalKind::UnmountFailed, "unmount-failed", "{detail}", {"point", "detail"}, 2},
    {RefusalKind::CryptCloseFailed, "crypt-close-failed", "{detail}", {"detail"}, 1},
    {RefusalKind::Unexpected, "unexpected", "{detail}", {"detail"}, 1},
    {RefusalKind::PrepareFailed, "prepare-failed", "{detail}", {"disk", "detail"}, 2},
    {RefusalKind::AccountRefused, "account-refused", "{detail}", {"fault", "detail"}, 2},
    {RefusalKind::ChangeFailed, "change-failed", "{detail}", {"disk", "detail"}, 2},
    {RefusalKind::ChangeRefused, "change-refused", "{detail}", {"disk", "detail"}, 2},
    {RefusalKind::CopyError, "copy-error", "{detail}", {"detail"}, 1},
    // The copy's line as it was; what the target showed stands beside it.
    {RefusalKind::TargetFull, "target-full", "{detail}", {"point", "code", "errno", "detail"}, 4},
    {RefusalKind::TargetReadOnly, "target-read-only", "{detail}", {"point", "code", "errno", "detail"}, 4},
    {RefusalKind::TargetGone, "target-gone", "{detail}", {"point", "code", "errno", "detail"}, 4},
    {RefusalKind::RootUnresolved, "root-unresolved", "cannot resolve the root partition", {}, 0},
    {RefusalKind::RootEncrypted, "root-encrypted", "the root is already encrypted", {}, 0},
    {RefusalKind::NoPartuuid, "no-partuuid", "no PARTUUID for {node}", {"node"}, 1},
    {RefusalKind::StageWriteFailed, "stage-write-failed", "{detail}", {"file", "detail"}, 2},
    {RefusalKind::InitramfsFailed, "initramfs-failed", "{detail}", {"detail"}, 1},
    {RefusalKind::FinishConfigureFailed, "finish-configure-failed", "{detail}", {"file", "detail"}, 2},
    {RefusalKind::UnknownLanguage, "unknown-language", "unknown language {language}", {"language"}, 1},
    {RefusalKind::LocaleFailed, "locale-failed", "{detail}", {"detail"}, 1},
    {RefusalKind::BadRequest, "bad-request", "bad request: {detail}", {"detail"}, 1},
    {RefusalKind::NoEsp,
     "no-esp",
     "{disk} keeps no EFI system partition for the installed system to start from, and this machine starts "
     "through EFI; nothing was written",
     {"disk"},
     1},
    {RefusalKind::TableOverlap,
     "table-overlap",
     "the partition table of {disk} is not valid: partitions {first} and {second} overlap; only erasing the whole "
     "disk can change it",
     {"disk", "first", "second"},
     3},
    {RefusalKind::TablePastEnd,
     "table-past-end",
     "the partition table of {disk} is not valid: partition {number} runs past the end of the disk; only erasing "
     "the whole disk can change it",
     {"disk", "number"},
     2},
    {RefusalKind::TableInverted,
     "table-inverted",
     "the partition table of {disk} is not valid: partition {number} ends before it starts; only erasing the whole "
     "disk can change it",
     {"disk", "number"},
     2},
    {RefusalKind::TableSectorSize,
     "table-sector-size",
     "the partition table of {disk} is written for {table}-byte sectors, but the disk has {kernel}-byte sectors, "
     "so the system sees none of its partitions; only erasing the whole disk can change it",
     {"disk", "table", "kernel"},
     3},
    {RefusalKind::TableBackupPastEnd,
     "table-backup-past-end",
     "the partition table of {disk} reaches past the end of the disk (its backup copy lies beyond it: the disk has "
     "become smaller); only erasing the whole disk can change it",
     {"disk"},
     1},
    {RefusalKind::LoopUnknown,
     "loop-unknown",
     "the backing of {loop} cannot be identified ({detail}), so it may lie over the disk; detach it first",
     {"loop", "detail"},
     2},
    {RefusalKind::KernelStale,
     "kernel-stale",
     "the kernel's {node} starts at byte {start} with {size} bytes, but the partition table has it at byte "
     "{table_start} with {table_size} bytes ({inner}); release what uses the disk and list the disks again",
     {"node", "start", "size", "table_start", "table_size"},
     5},
    {RefusalKind::TableRewritten,
     "table-rewritten",
     "the partition table of {disk} was rewritten by another program after the batch had changed the disk; the batch "
     "stopped there, list the disks again",
     {"disk"},
     1},
    {RefusalKind::DiskWiped, "disk-wiped", "{disk} was wiped", {"disk"}, 1},
    {RefusalKind::PartitionsDeleted,
     "partitions-deleted",
     "partitions {numbers} of {disk} were deleted",
     {"disk", "numbers"},
     2},
    {RefusalKind::PartitionAdded,
     "partition-added",
     "partition {number} of {disk} was added with {bytes} bytes",
     {"disk", "number", "bytes"},
     3},
    {RefusalKind::PartitionResized,
     "partition-resized",
     "partition {number} of {disk} and its file system were resized to {bytes} bytes",
     {"disk", "number", "bytes"},
     3},
    {RefusalKind::FsResizedAlone,
     "fs-resized-alone",
     "the file system of partition {number} of {disk} was resized to {bytes} bytes, but the partition still has "
     "{table} bytes",
     {"disk", "number", "bytes", "table"},
     4},
    {RefusalKind::TableResizedAlone,
     "table-resized-alone",
     "partition {number} of {disk} was resized to {bytes} bytes, but its file system was not",
     {"disk", "number", "bytes"},
     3},
    {RefusalKind::TargetHeld,
     "target-held",
     "{root} is held by programs the install did not start: {programs}",
     {"root", "programs"},
     2},
    {RefusalKind::AreaTaken,
     "area-taken",
     "bytes {start} to {end} of {disk}, written outside the partition table, meet {what}; nothing was written there",
     {"disk", "start", "end", "what"},
     4},
    {RefusalKind::FsUnsupported,
     "fs-unsupported",
     "the running kernel cannot mount {type} file systems, which {node} holds (at {point}): {detail}",
     {"node", "point", "type", "detail"},
     4},
    {RefusalKind::DaemonSilent, "daemon-silent", "the install daemon has not answered for {span}", {"span"}, 1},
    {RefusalKind::ConnectionNotTaken,
     "connection-not-taken",
     "the install daemon did not take the connection within {span}",
     {"span"},
     1},
    {RefusalKind::BatchFailed, "batch-failed", "disk operations: {detail}", {"detail"}, 1},
    // The words a caller who did not start the install has always heard.
    {RefusalKind::InstallFailed, "install-failed", "the install failed", {}, 0},
    {RefusalKind::RestartFailed, "restart-failed", "systemctl reboot: {detail}", {"detail"}, 1},
    {RefusalKind::SystemUnmeasured, "system-unmeasured", "the size of the running system could not be measured", {}, 0},
    {RefusalKind::RootSizeUnread, "root-size-unread", "the size of {node} could not be read", {"node"}, 1},
    {RefusalKind::KernelUnread,
     "kernel-unread",
     "the partitions the kernel has of {disk} could not be read ({detail}), so what uses them is not known",
     {"disk", "detail"},
     2},
    {RefusalKind::UseUnknown,
     "use-unknown",
     "whether {node} is in use could not be told ({detail})",
     {"node", "detail"},
     2},
};

constexpr auto kAll = [] {
    std::array<RefusalKind, std::size(kKinds)> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = kKinds[i].kind;
    return all;
}();

static_assert(
    [] {
        for (std::size_t i = 0; i < std::size(kKinds); ++i)
            if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
        return true;
    }(),
    "kKinds is in RefusalKind order");

const KindRow& row(RefusalKind k) { return kKinds[static_cast<std::size_t>(k)]; }

// What the place of "{inner}" reads in English when there is no inner
// failure: the kernel simply did so.
std::string_view without_inner(RefusalKind k) {
    switch (k) {
    case RefusalKind::KernelKeeps: return "the kernel kept it";
    case RefusalKind::KernelMissing: return "it was not added";
    case RefusalKind::KernelStale: return "the kernel has not read the table again";
    default: return {};
    }
}

} // namespace

std::string Refusal::value(std::string_view name) const {
    for (const auto& [n, v] : values)
        if (n == name) return v;
    return {};
}

std::span<const RefusalKind> all_refusal_kinds() { return kAll; }

std::string_view refusal_word(RefusalKind k) { return row(k).word; }

std::optional<RefusalKind> refusal_kind(std::string_view word) {
    for (const KindRow& k : kKinds)
        if (k.word == word) return k.kind;
    return std::nullopt;
}

std::span<const std::string_view> refusal_value_names(RefusalKind k) {
    return std::span<const std::string_view>(row(k).names).first(row(k).count);
}

Refusal make_refusal(RefusalKind k, std::vector<std::string> values) {
    Refusal r{k, {}};
    const auto names = refusal_value_names(k);
    for (std::size_t i = 0; i < names.size(); ++i)
        r.values.emplace_back(std::string(names[i]), i < values.size() ? std::move(values[i]) : std::string());
    return r;
}

std::string refusal_text(const Refusal& r) {
    const std::string_view sentence = row(r.kind).sentence;
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = sentence.find('{', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = sentence.find('}', open);
        out += sentence.substr(at, open - at);
        const std::string_view name = sentence.substr(open + 1, close - open - 1);
        if (name == "inner") {
            // The inner failure's own English, as the text always read.
            out += r.inner.empty() ? std::string(without_inner(r.kind)) : refusal_text(r.inner.front());
        } else {
            out += r.value(name);
        }
        at = close + 1;
    }
    out += sentence.substr(at);
    return out;
}

Failure Failure::in(std::string_view what) const& { return Failure(*this).in(what); }

Failure Failure::in(std::string_view what) && {
    context.insert(0, std::string(what) + ": ");
    return std::move(*this);
}

Failure Failure::as_step(RefusalKind k, std::vector<std::string> values) && {
    if (kind() != RefusalKind::Other) return std::move(*this);
    values.push_back(reason.value("text"));
    Failure typed(k, std::move(values));
    typed.context = std::move(context);
    return typed;
}

Failure Failure::with_inner(Failure met) && {
    // A text's context is part of what it says; a kind's is the log's.
    if (met.kind() == RefusalKind::Other && !met.context.empty())
        reason.inner = {make_refusal(RefusalKind::Other, {met.text()})};
    else reason.inner = {std::move(met.reason)};
    return std::move(*this);
}

std::string Failure::text() const { return context + refusal_text(reason); }

std::ostream& operator<<(std::ostream& out, const Failure& f) { return out << f.text(); }

std::string failure_lines(const std::vector<Failure>& failures) {
    std::string out;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i) out += '\n';
        out += failures[i].text();
    }
    return out;
}

} // namespace ipc
