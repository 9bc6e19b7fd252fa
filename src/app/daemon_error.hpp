#pragma once
// The daemon's failures as the wizard holds them: what each failure is
// (`ipc::Refusal`, one per failure: a batch's several refusals, an install's
// failure and what it left) as the daemon said it beside its English text,
// or as the wizard's own side made it. Only the wizard turns them into
// sentences, from the kind and values; the text as it came is what the log
// keeps, and what is shown of a failure no one said a kind of.

#include "app/disk_rows.hpp"
#include "ipc/protocol.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct DaemonError {
    std::string text;                       // as it came, for the log
    std::vector<ipc::Refusal> reasons = {}; // what it is; none from an older daemon

    DaemonError() = default;
    // A failure that came as text only, from an older daemon. Explicit: the
    // wizard can word only a kind, so its own side never makes one of text.
    explicit DaemonError(std::string t) : text(std::move(t)) {}
    explicit DaemonError(const char* t) : DaemonError(std::string(t)) {}
    DaemonError(std::string t, std::vector<ipc::Refusal> r) : text(std::move(t)), reasons(std::move(r)) {}
    // A failure of the back end in this process, or one the wizard's side
    // makes up ("no-daemon", "daemon-silent").
    DaemonError(const ipc::Failure& f) : text(f.text()), reasons{f.reason} {}
    bool operator==(const DaemonError&) const = default;

    // Whether the failure is one of kind `k` alone (a busy daemon, a
    // cancelled install).
    bool is(ipc::RefusalKind k) const { return reasons.size() == 1 && reasons.front().kind == k; }
    // Whether it is an install the user cancelled, with or without the
    // word that it had written nothing yet.
    bool cancelled() const {
        using K = ipc::RefusalKind;
        return !reasons.empty() && reasons.front().kind == K::Cancelled &&
               std::all_of(reasons.begin() + 1, reasons.end(),
                           [](const ipc::Refusal& r) { return r.kind == K::Untouched; });
    }
    // Whether it is one of the daemon's states alone ("busy", "not-pending",
    // "cancelled", "no-daemon"), which the log needs not keep.
    bool is_state() const {
        using K = ipc::RefusalKind;
        return is(K::Busy) || is(K::NotPending) || cancelled() || is(K::NoDaemon);
    }
    // Whether the failure says that nothing was changed: every reason is one
    // the daemon gives before it writes (a device in use, a disk another
    // program holds, a request it would not take) or the wizard's side
    // makes up when no daemon answered. One without reasons may have come
    // after a write.
    bool changed_nothing() const;
};

// Which work failed: a failure with no words of its own reads differently
// when an install stopped half-way.
enum class FailedWork { Other, Install };

// The catalogue's key that words a kind; nothing for Other (its text is its
// words) and NotAllowed (worded per request, `not_allowed_key`).
std::optional<std::string_view> refusal_key(ipc::RefusalKind k);
// The key for a caller refused `request`; nothing for a request without one.
std::optional<std::string> not_allowed_key(std::string_view request);
// The requests a caller may be refused (those of root and the seat's user
// in the table of requests), each with its own key.
std::vector<std::string_view> refusable_requests();

// The failure in the user's language: each reason worded on a line of its
// own, one without a kind as it came (inside the install's own sentence for
// an install). Without reasons, the text as it came.
std::string daemon_error_text(const DaemonError& error, FailedWork work = FailedWork::Other);

// Where an install was writing: its disk (empty where the daemon did not
// say) and how it used it.
struct InstallTarget {
    std::filesystem::path disk;
    ipc::TargetMode mode;
};

// An install's failure in the user's language (`daemon_error_text`), the
// nodes it names called as the user knows them (a disk or partition by its
// row, one the install made itself by the target chosen); a
// cancel that came after the install began writing also names the target
// it left incomplete (its disk as `rows` name it, `disk_words`), and what
// the user may do about it.
std::string install_error_text(const DaemonError& error, const InstallTarget& target, const std::vector<DiskRow>& rows);

// The bytes the running system needs on its root as the daemon measured it,
// where the failure is a root too small for it (rounded up to what the
// daemon's figure may stand for); nothing otherwise.
std::optional<std::uint64_t> told_system_need(const DaemonError& error);

} // namespace app
