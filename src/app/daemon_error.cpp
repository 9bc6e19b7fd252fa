#include "app/daemon_error.hpp"

#include "i18n/translate.hpp"

#include <algorithm>

namespace app {

namespace {

using ipc::RefusalKind;

// The catalogue's sentence for each kind that has one.
std::optional<std::string_view> key_of(RefusalKind k) {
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
    case RefusalKind::DiskLocked: return "refusal.disk_locked";
    case RefusalKind::NotAllowed: return "refusal.not_allowed";
    case RefusalKind::TooLate: return "refusal.too_late";
    case RefusalKind::Untouched: return "refusal.untouched";
    case RefusalKind::Signal: return "refusal.signal";
    case RefusalKind::Unidentified: return "refusal.unidentified";
    case RefusalKind::ResizeInterrupted: return "refusal.resize_interrupted";
    case RefusalKind::CopyFailed: return "refusal.copy_failed";
    case RefusalKind::ConnectionLost: return "error.install_connection_lost";
    case RefusalKind::Other: return std::nullopt;
    }
    return std::nullopt;
}

// The requests a refusal of the caller names, each with its own sentence
// of what the user may not do.
constexpr std::string_view REFUSED_REQUESTS[] = {"install",       "disk_ops",         "cancel_install",
                                                 "stage_account", "finish_configure", "apply_locale"};

std::string reason_text(const ipc::Refusal& r, std::string_view line, FailedWork work, bool untouched) {
    if (r.kind == RefusalKind::NotAllowed) {
        const std::string request = r.value("request");
        for (std::string_view known : REFUSED_REQUESTS)
            if (request == known) return i18n::translate("refusal.not_allowed_" + request);
        return std::string(line);
    }
    // A full target is the one cause of a failed copy said in words of
    // the user's language; any other is the system's own text.
    if (r.kind == RefusalKind::CopyFailed && r.value("cause") == "No space left on device")
        return i18n::translate("refusal.copy_no_space");
    if (auto key = key_of(r.kind)) {
        std::vector<i18n::Placeholder> values;
        for (const auto& [name, value] : r.values) values.push_back({name, value});
        return i18n::translate_with(*key, values);
    }
    // An install that failed before writing says so on a line of its own;
    // the disk is not said to be left incomplete.
    if (work == FailedWork::Install)
        return i18n::translate_with(untouched ? "error.install_stopped" : "error.install_failed", {{"detail", line}});
    return std::string(line);
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string_view::npos ? nl : nl - at));
        if (nl == std::string_view::npos) return out;
        at = nl + 1;
    }
}

} // namespace

DaemonError parse_daemon_error(std::string text) { return DaemonError(std::move(text)); }

std::string daemon_error_text(const DaemonError& e, FailedWork work) {
    if (e.kind) {
        switch (*e.kind) {
        case DaemonFailure::Busy: return i18n::translate("error.install_busy");
        case DaemonFailure::NotPending: return i18n::translate("error.not_pending");
        case DaemonFailure::Cancelled: return i18n::translate("error.cancelled");
        case DaemonFailure::NoDaemon: return i18n::translate("error.no_daemon");
        }
    }
    const auto lines = lines_of(e.text);
    // Reasons that do not stand one to one beside the lines say nothing
    // sure about any of them.
    if (e.reasons.size() != lines.size()) return e.text;
    const bool untouched = std::any_of(e.reasons.begin(), e.reasons.end(),
                                       [](const ipc::Refusal& r) { return r.kind == RefusalKind::Untouched; });
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += reason_text(e.reasons[i], lines[i], work, untouched);
    }
    return out;
}

} // namespace app
