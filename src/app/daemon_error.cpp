#include "app/daemon_error.hpp"

#include "app/pages/disk_page.hpp"
#include "client/client.hpp"
#include "i18n/translate.hpp"
#include "install/account_rules.hpp"
#include "ipc/requests.hpp"

#include <base/files.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

namespace app {

namespace {

using ipc::RefusalKind;

// Where the cause of a failed install step lies, which decides what the
// user may do about it: the step may pass when the install is tried again,
// the target itself keeps it from passing, or the running system does, so
// that no install from it can pass.
enum class Cause { Passing, Target, System };

// A full target is the one cause rsync names that is said in words of the
// user's language; any other is the system's own text. Told by the errno
// rsync gave, since its words are in whatever language it ran in.
bool copy_found_no_space(const ipc::Refusal& r) {
    return r.kind == RefusalKind::CopyFailed && r.value("errno") == std::to_string(ENOSPC);
}

// The cause of an install step's failure, as far as its kind tells it;
// nothing for a kind that is no step of an install.
std::optional<Cause> step_cause(const ipc::Refusal& r);

// The wizard's own failures whose system text follows their sentence.
bool shows_detail(RefusalKind k) { return k == RefusalKind::BatchFailed || k == RefusalKind::RestartFailed; }

// What the user is told to do about a disk an install left incomplete.
std::string_view incomplete_key(Cause c) {
    switch (c) {
    case Cause::Passing: return "error.install_incomplete";
    case Cause::Target: return "error.install_incomplete_target";
    case Cause::System: return "error.install_incomplete_system";
    }
    return "error.install_incomplete";
}

// The system's own text of an install step, shown only after the user's
// words: the detail, for a failed copy its cause.
std::string step_detail(const ipc::Refusal& r) {
    if (r.kind == RefusalKind::CopyFailed) return copy_found_no_space(r) ? std::string() : r.value("cause");
    return r.value("detail");
}

// One failure worded: the user's sentence with what to do, and the
// system's text, if any, kept apart to follow every sentence.
struct Words {
    std::string line;
    std::vector<std::string> details = {};
};

// A refused account in the user's language, from the rule it broke: the
// field and, where the account page says the same, the page's own words.
// Nothing for a fault without words of its own (the account file could
// not be read: the system's text says why) or from an older daemon.
std::optional<std::string> account_words(const ipc::Refusal& r) {
    const auto fault = install::account_fault_from_code(r.value("fault"));
    if (!fault) return std::nullopt;
    using F = install::AccountFault;
    std::string_view field;
    std::vector<std::string_view> keys;
    switch (*fault) {
    case F::UsernameLineBreak: field = "account.username", keys = {"refusal.account_line_break"}; break;
    case F::UsernameColon: field = "account.username", keys = {"refusal.account_colon"}; break;
    case F::HostnameLineBreak: field = "account.hostname", keys = {"refusal.account_line_break"}; break;
    case F::PasswordLineBreak: field = "account.password", keys = {"refusal.account_line_break"}; break;
    case F::UsernameInvalid:
        field = "account.username";
        keys = {"account.username_hint_start", "account.username_hint", "account.username_hint_long"};
        break;
    case F::HostnameInvalid: field = "account.hostname", keys = {"account.hostname_hint"}; break;
    case F::PasswordEmpty: field = "account.password", keys = {"account.password_ph"}; break;
    case F::PasswordControl: field = "account.password", keys = {"refusal.account_control"}; break;
    // The copy carries the running system's accounts: to the user, one
    // of them is the system's.
    case F::UsernameTaken: field = "account.username", keys = {"account.username_hint_system"}; break;
    case F::Unreadable: return std::nullopt;
    }
    std::string words;
    for (std::string_view key : keys) {
        if (!words.empty()) words += ' ';
        words += i18n::translate(key);
    }
    return i18n::translate_with("refusal.account_fault", {{"field", i18n::translate(field)}, {"fault", words}});
}

// The changes a batch's ending says stand name their sizes as the disk
// page shows sizes, not in bytes.
bool sized_change(RefusalKind k) {
    return k == RefusalKind::PartitionAdded || k == RefusalKind::PartitionResized || k == RefusalKind::FsResizedAlone ||
           k == RefusalKind::TableResizedAlone;
}

// A busy daemon is worded by the work that kept the request out; an older
// daemon names none, and only an install kept anything out then.
std::string_view busy_key(const ipc::Refusal& r) {
    const std::string work = r.value("work");
    if (work == "disk-batch") return "error.batch_busy";
    // A full queue of requests that wait for each other.
    if (const auto* row = ipc::find_request(work); row && row->serial) return "error.requests_busy";
    return "error.install_busy";
}

// A size the daemon gives in GB with one decimal ("9.6"), written as the
// user's language writes numbers; one that is no number stays as it came.
std::string gb_words(const std::string& value) {
    double gb = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), gb);
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(gb)) return value;
    return i18n::format_decimal(gb, 1);
}

// A span the client measured ("1 min"), in the user's words.
std::string span_words(std::string_view value) {
    const auto parts = client::span_parts(value);
    if (!parts) return std::string(value);
    static constexpr std::string_view keys[] = {"time.hours", "time.minutes", "time.seconds", "time.milliseconds"};
    const std::string count = std::to_string(parts->count);
    return i18n::translate_with(keys[static_cast<int>(parts->unit)], {{"count", count}});
}

Words reason_text(const ipc::Refusal& r, FailedWork work, bool untouched, std::string_view whole) {
    if (r.kind == RefusalKind::NotAllowed) {
        if (auto key = not_allowed_key(r.value("request"))) return {i18n::translate(*key)};
        return {ipc::refusal_text(r)};
    }
    if (r.kind == RefusalKind::Busy) return {i18n::translate(busy_key(r))};
    // Another's install that failed before it wrote is only stopped.
    if (r.kind == RefusalKind::InstallFailed && untouched) return {i18n::translate("error.install_stopped")};
    const std::optional<Cause> cause = step_cause(r);
    // A step of the install that failed after the disk was written leaves
    // it incomplete, and what to do depends on where the cause lies; one
    // before says so on a line of its own.
    auto advised = [&](std::string line, Cause c) {
        if (work == FailedWork::Install && !untouched) line += " " + i18n::translate(incomplete_key(c));
        return line;
    };
    if (copy_found_no_space(r)) return {advised(i18n::translate("refusal.copy_no_space"), *cause)};
    if (auto key = refusal_key(r.kind)) {
        // The placeholders point into `texts`, which holds each value as
        // it is worded (a size as the page shows one).
        std::vector<std::string> texts;
        texts.reserve(r.values.size());
        std::vector<i18n::Placeholder> values;
        for (const auto& [name, value] : r.values) {
            const bool size = sized_change(r.kind) && (name == "bytes" || name == "table") && !value.empty() &&
                              value.size() < 20 && value.find_first_not_of("0123456789") == std::string::npos;
            const bool gb = r.kind == RefusalKind::RootTooSmall && (name == "have" || name == "need");
            texts.push_back(size             ? format_size(std::stoull(value))
                            : gb             ? gb_words(value)
                            : name == "span" ? span_words(value)
                                             : value);
            values.push_back({name, texts.back()});
        }
        std::optional<std::string> account;
        if (r.kind == RefusalKind::AccountRefused) account = account_words(r);
        Words words{account ? std::move(*account) : i18n::translate_with(*key, values)};
        // The failure it was met with (what holds a partition the kernel
        // keeps, why a table was not put back) follows, worded as itself.
        if (!r.inner.empty()) {
            Words inner = reason_text(r.inner.front(), FailedWork::Other, false, {});
            words.line += " " + i18n::translate_with("refusal.inner", {{"inner", inner.line}});
            words.details = std::move(inner.details);
        }
        if (cause || shows_detail(r.kind)) {
            if (cause) words.line = advised(std::move(words.line), *cause);
            // Account words say the rule broken, which the checks'
            // English only repeats.
            if (std::string detail = step_detail(r); !detail.empty() && !account)
                words.details.push_back(std::move(detail));
        }
        return words;
    }
    // A reason without its text (an older daemon's unknown kind) stands
    // for the whole text when it is the only one.
    std::string line = ipc::refusal_text(r);
    if (line.empty()) line = whole;
    // An install's failure without a kind of its own is said as the install
    // stopping, its text the detail; one before writing does not call the
    // disk incomplete.
    if (work == FailedWork::Install)
        return {i18n::translate(untouched ? "error.install_stopped" : "error.install_failed"), {std::move(line)}};
    return {line};
}

std::optional<Cause> step_cause(const ipc::Refusal& r) {
    switch (r.kind) {
    // No install from this system can mount the target.
    case RefusalKind::FsUnsupported: return Cause::System;
    // The disk failed its writes, or holds too little for the system.
    case RefusalKind::WritebackFailed:
    // Judged again on the root made, after the table is written (the
    // layout's own check, before any write, says it wrote nothing).
    case RefusalKind::RootTooSmall: return Cause::Target;
    // The running system could not be opened to measure it: no install
    // from it can know whether it fits.
    case RefusalKind::SystemUnmeasured: return Cause::System;
    case RefusalKind::CopyFailed: return copy_found_no_space(r) ? Cause::Target : Cause::Passing;
    // What the target showed when the copy ended without a cause.
    case RefusalKind::TargetFull:
    case RefusalKind::TargetReadOnly:
    case RefusalKind::TargetGone: return Cause::Target;
    case RefusalKind::MountFailed:
    case RefusalKind::FormatFailed:
    case RefusalKind::BootLoaderFailed:
    case RefusalKind::ProgramFailed:
    case RefusalKind::ConfigureFailed:
    case RefusalKind::ProgramsLeft:
    case RefusalKind::TargetHeld:
    case RefusalKind::MountPointFailed:
    case RefusalKind::UnmountFailed:
    case RefusalKind::CryptCloseFailed:
    case RefusalKind::Unexpected:
    case RefusalKind::PrepareFailed:
    case RefusalKind::AccountRefused:
    // The daemon went silent, its work with it, as when its connection is
    // lost: what it wrote may be incomplete.
    case RefusalKind::DaemonSilent:
    case RefusalKind::RootSizeUnread:
    case RefusalKind::CopyError: return Cause::Passing;
    default: return std::nullopt;
    }
}

} // namespace

std::optional<std::string_view> refusal_key(RefusalKind k) {
    switch (k) {
    case RefusalKind::Mounted: return "refusal.mounted";
    case RefusalKind::StillMounted: return "refusal.still_mounted";
    case RefusalKind::DiskChanged: return "refusal.disk_changed";
    case RefusalKind::PartitionChanged: return "refusal.partition_changed";
    case RefusalKind::PartitionMoved: return "refusal.partition_moved";
    case RefusalKind::SizeChanged: return "refusal.size_changed";
    case RefusalKind::NoTable: return "disk.error_no_table";
    case RefusalKind::InUse: return "refusal.in_use";
    case RefusalKind::HeldBy: return "refusal.held_by";
    case RefusalKind::HeldOpen: return "refusal.held_open";
    case RefusalKind::LoopBacking: return "refusal.loop_backing";
    case RefusalKind::DiskLocked: return "refusal.disk_locked";
    case RefusalKind::TooLate: return "refusal.too_late";
    case RefusalKind::Untouched: return "refusal.untouched";
    case RefusalKind::Signal: return "refusal.signal";
    case RefusalKind::Unidentified: return "refusal.unidentified";
    case RefusalKind::ResizeInterrupted: return "refusal.resize_interrupted";
    case RefusalKind::CopyFailed: return "refusal.copy_failed";
    case RefusalKind::ConnectionLost: return "error.install_connection_lost";
    case RefusalKind::NotPending: return "error.not_pending";
    case RefusalKind::Busy: return "error.install_busy";
    case RefusalKind::Cancelled: return "error.cancelled";
    case RefusalKind::NoDaemon: return "error.no_daemon";
    case RefusalKind::MountFailed: return "refusal.mount_failed";
    case RefusalKind::FormatFailed: return "refusal.format_failed";
    case RefusalKind::BootLoaderFailed: return "refusal.boot_loader_failed";
    case RefusalKind::ProgramFailed: return "refusal.program_failed";
    case RefusalKind::ConfigureFailed: return "refusal.configure_failed";
    case RefusalKind::ProgramsLeft: return "refusal.programs_left";
    case RefusalKind::KernelKeeps: return "refusal.kernel_keeps";
    case RefusalKind::KernelMissing: return "refusal.kernel_missing";
    case RefusalKind::GrowPutBack: return "refusal.grow_put_back";
    case RefusalKind::GrowNotPutBack: return "refusal.grow_not_put_back";
    case RefusalKind::RunningSystem: return "refusal.running_system";
    case RefusalKind::RunningBoot: return "refusal.running_boot";
    case RefusalKind::Swap: return "refusal.swap";
    case RefusalKind::SwapFile: return "refusal.swap_file";
    case RefusalKind::RootTooSmall: return "refusal.root_too_small";
    case RefusalKind::MountPointFailed: return "refusal.mount_point_failed";
    case RefusalKind::WritebackFailed: return "refusal.writeback_failed";
    case RefusalKind::UnmountFailed: return "refusal.unmount_failed";
    case RefusalKind::CryptCloseFailed: return "refusal.crypt_close_failed";
    case RefusalKind::Unexpected: return "refusal.unexpected";
    case RefusalKind::PrepareFailed: return "refusal.prepare_failed";
    case RefusalKind::AccountRefused: return "refusal.account_refused";
    case RefusalKind::ChangeFailed: return "refusal.change_failed";
    case RefusalKind::ChangeRefused: return "refusal.change_refused";
    case RefusalKind::CopyError: return "refusal.copy_error";
    // A target that filled up is the same full target to the user, whether
    // rsync said so or the target showed it.
    case RefusalKind::TargetFull: return "refusal.copy_no_space";
    case RefusalKind::TargetReadOnly: return "refusal.target_read_only";
    case RefusalKind::TargetGone: return "refusal.target_gone";
    case RefusalKind::RootUnresolved: return "refusal.root_unresolved";
    case RefusalKind::RootEncrypted: return "refusal.root_encrypted";
    case RefusalKind::NoPartuuid: return "refusal.no_partuuid";
    case RefusalKind::StageWriteFailed: return "refusal.stage_write_failed";
    case RefusalKind::InitramfsFailed: return "refusal.initramfs_failed";
    case RefusalKind::FinishConfigureFailed: return "refusal.finish_configure_failed";
    case RefusalKind::UnknownLanguage: return "refusal.unknown_language";
    case RefusalKind::LocaleFailed: return "refusal.locale_failed";
    case RefusalKind::BadRequest: return "refusal.bad_request";
    case RefusalKind::NoEsp: return "refusal.no_esp";
    case RefusalKind::TableOverlap: return "refusal.table_overlap";
    case RefusalKind::TablePastEnd: return "refusal.table_past_end";
    case RefusalKind::TableInverted: return "refusal.table_inverted";
    case RefusalKind::TableSectorSize: return "refusal.table_sector_size";
    case RefusalKind::TableBackupPastEnd: return "refusal.table_backup_past_end";
    case RefusalKind::LoopUnknown: return "refusal.loop_unknown";
    case RefusalKind::KernelStale: return "refusal.kernel_stale";
    case RefusalKind::TableRewritten: return "refusal.table_rewritten";
    case RefusalKind::DiskWiped: return "refusal.disk_wiped";
    case RefusalKind::PartitionsDeleted: return "refusal.partitions_deleted";
    case RefusalKind::PartitionAdded: return "refusal.partition_added";
    case RefusalKind::PartitionResized: return "refusal.partition_resized";
    case RefusalKind::FsResizedAlone: return "refusal.fs_resized_alone";
    case RefusalKind::TableResizedAlone: return "refusal.table_resized_alone";
    case RefusalKind::TargetHeld: return "refusal.target_held";
    case RefusalKind::AreaTaken: return "refusal.area_taken";
    case RefusalKind::FsUnsupported: return "refusal.fs_unsupported";
    case RefusalKind::DaemonSilent: return "refusal.daemon_silent";
    case RefusalKind::ConnectionNotTaken: return "refusal.connection_not_taken";
    case RefusalKind::BatchFailed: return "refusal.batch_failed";
    case RefusalKind::InstallFailed: return "error.install_failed";
    case RefusalKind::RestartFailed: return "refusal.restart_failed";
    case RefusalKind::SystemUnmeasured: return "refusal.system_unmeasured";
    case RefusalKind::RootSizeUnread: return "refusal.root_size_unread";
    case RefusalKind::KernelUnread: return "refusal.kernel_unread";
    case RefusalKind::UseUnknown: return "refusal.use_unknown";
    case RefusalKind::NotAllowed:
    case RefusalKind::Other: return std::nullopt;
    }
    return std::nullopt;
}

bool DaemonError::changed_nothing() const {
    using K = ipc::RefusalKind;
    return !reasons.empty() && std::all_of(reasons.begin(), reasons.end(), [](const ipc::Refusal& r) {
        switch (r.kind) {
        case K::Mounted:
        case K::InUse:
        case K::HeldBy:
        case K::HeldOpen:
        case K::LoopBacking:
        case K::LoopUnknown:
        case K::KernelUnread:
        case K::UseUnknown:
        case K::DiskLocked:
        case K::Unidentified:
        case K::RunningSystem:
        case K::RunningBoot:
        case K::Swap:
        case K::SwapFile:
        case K::ChangeRefused:
        case K::NoEsp:
        case K::NotAllowed:
        case K::Busy:
        case K::NoDaemon:
        case K::ConnectionNotTaken:
        // Refused on the table as read, before any write.
        case K::TableOverlap:
        case K::TablePastEnd:
        case K::TableInverted:
        case K::TableSectorSize:
        case K::TableBackupPastEnd: return true;
        default: return false;
        }
    });
}

// Each request a caller may be refused has its own sentence of what the
// user may not do.
std::optional<std::string> not_allowed_key(std::string_view request) {
    const auto* row = ipc::find_request(request);
    if (!row || row->askers != ipc::Askers::RootAndSeat) return std::nullopt;
    return "refusal.not_allowed_" + std::string(request);
}

std::vector<std::string_view> refusable_requests() {
    std::vector<std::string_view> names;
    for (const ipc::RequestRow& row : ipc::REQUESTS)
        if (row.askers == ipc::Askers::RootAndSeat) names.push_back(row.name);
    return names;
}

std::string daemon_error_text(const DaemonError& e, FailedWork work) {
    if (e.reasons.empty()) return e.text;
    const bool untouched = std::any_of(e.reasons.begin(), e.reasons.end(),
                                       [](const ipc::Refusal& r) { return r.kind == RefusalKind::Untouched; });
    // The user's sentences first; the system's own texts only after them,
    // each as a detail on a line of its own.
    std::string out;
    std::vector<std::string> details;
    for (std::size_t i = 0; i < e.reasons.size(); ++i) {
        Words words = reason_text(e.reasons[i], work, untouched, e.reasons.size() == 1 ? e.text : std::string());
        if (i) out += '\n';
        out += words.line;
        for (auto& d : words.details) details.push_back(std::move(d));
    }
    for (const std::string& detail : details)
        out += "\n" + i18n::translate_with("refusal.detail", {{"detail", detail}});
    return out;
}

namespace {

// The place an install wrote as the user chose it: the disk by its row,
// a partition chosen also by its own.
std::string target_words(const InstallTarget& target, const std::vector<DiskRow>& rows) {
    const std::string disk = disk_words(target.disk.string(), rows);
    const auto* p = target.mode.get<ipc::TargetMode::Partition>();
    if (!p) return disk;
    for (const DiskRow& row : rows)
        if (base::same_path(row.path, target.disk.string()))
            for (const PartitionRow& part : row.partitions)
                if (!part.free && part.number == p->number) return row.label + " \u2014 " + part.label;
    return disk;
}

// A node an install's failure names, as the user knows it. The root an
// install checks is always one it made or the partition chosen (the rows
// still show the disk as it was before the install): either way the
// target as the user chose it. Without a target, a disk by its row.
std::string node_words(const std::string& node, const InstallTarget& target, const std::vector<DiskRow>& rows) {
    return target.disk.empty() ? disk_words(node, rows) : target_words(target, rows);
}

} // namespace

std::optional<std::uint64_t> told_system_need(const DaemonError& e) {
    for (const ipc::Refusal& r : e.reasons) {
        if (r.kind != RefusalKind::RootTooSmall) continue;
        const std::string value = r.value("need");
        double gb = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), gb);
        if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(gb) || gb <= 0 || gb > 1e9)
            return std::nullopt;
        // The daemon rounds to a tenth of a GB: the need may lie up to half
        // of one above what it says, and a target within that would be
        // refused again. Just below that half, the need still reads as the
        // daemon's figure.
        const auto tenths = static_cast<std::uint64_t>(std::llround(gb * 10));
        return tenths * 100'000'000 + 50'000'000 - 10;
    }
    return std::nullopt;
}

std::string install_error_text(const DaemonError& e, const InstallTarget& target, const std::vector<DiskRow>& rows) {
    DaemonError named = e;
    for (ipc::Refusal& r : named.reasons)
        if (r.kind == RefusalKind::RootTooSmall)
            for (auto& [name, value] : r.values)
                if (name == "node") value = node_words(value, target, rows);
    std::string text = daemon_error_text(named, FailedWork::Install);
    if (!e.cancelled() || e.reasons.size() > 1) return text;
    // The install had begun writing: what it wrote is no system, and the
    // user is told which place that is before choosing anything.
    const std::string disk = target.disk.empty() ? std::string() : disk_words(target.disk.string(), rows);
    std::string left;
    if (disk.empty()) left = i18n::translate("error.install_incomplete");
    else if (const auto* p = target.mode.get<ipc::TargetMode::Partition>())
        left =
            i18n::translate_with("error.cancelled_partition", {{"number", std::to_string(p->number)}, {"disk", disk}});
    else if (target.mode.get<ipc::TargetMode::FreeSpace>())
        left = i18n::translate_with("error.cancelled_free_space", {{"disk", disk}});
    else left = i18n::translate_with("error.cancelled_disk", {{"disk", disk}});
    return text + "\n" + left;
}

} // namespace app
