#pragma once
// The one table of the daemon's requests: what each is called on the wire,
// who may ask it, whether its runs wait for each other, how long the wizard
// waits for its answer and which marker it needs. The daemon's dispatch and
// policy, the wizard's client and the wizard's words of a refusal all read
// it, so that a request is added here, once, beside its kind in `Request`.

#include "ipc/protocol.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <variant>

namespace ipc {

// Who the daemon answers. The socket is open to every local user; the
// requests that change a disk, the install, the account, the language or
// the configure state are answered only for root and the user of the
// active local session on the machine's seat.
enum class Askers {
    Everyone,
    RootAndSeat,
};

// Which of the wizard's deadlines (`client::Deadlines`, named alike) bounds
// its wait for the daemon's next line.
enum class AnswerLimit {
    Finish,        // a marker or two written: short
    Locale,        // the running system's locale generated
    Account,       // the account staged, the initramfs rebuilt with encryption
    DiskBatch,     // a batch of partition edits, a shrink moving data included
    InstallEvents, // each line of an install's progress, repeated while it runs
};

struct RequestRow {
    std::string_view name; // the "cmd" of its line, and how logs and refusals name it
    Askers askers;
    // Its runs rewrite the same files of the running system: they are
    // queued in the daemon, one at a time, and a full queue is "busy" with
    // the request's name as the work.
    bool serial;
    AnswerLimit limit;
    // The daemon serves it only while one of these markers is present
    // (else "not-pending"); none listed: in any state.
    std::array<std::string_view, 2> markers;
};

// In the order of `Request::Kind`'s alternatives, whose index is the row's.
inline constexpr RequestRow REQUESTS[] = {
    {"install", Askers::RootAndSeat, false, AnswerLimit::InstallEvents, {"install-pending"}},
    // Honoured or refused as too late by the install itself.
    {"cancel_install", Askers::RootAndSeat, false, AnswerLimit::Finish, {}},
    {"disk_ops", Askers::RootAndSeat, false, AnswerLimit::DiskBatch, {"install-pending"}},
    // On the installer medium ("install-pending") the language is prepared
    // for the install instead of applied to the running system.
    {"apply_locale", Askers::RootAndSeat, true, AnswerLimit::Locale, {"configure-pending", "install-pending"}},
    {"stage_account", Askers::RootAndSeat, true, AnswerLimit::Account, {"configure-pending"}},
    // Refused as "not-pending" while the image's own user is still there.
    {"finish_configure", Askers::RootAndSeat, false, AnswerLimit::Finish, {}},
    // The disk and why an install failed only for root and the seat's user.
    {"follow_install", Askers::Everyone, false, AnswerLimit::InstallEvents, {}},
};
inline constexpr std::size_t REQUEST_KINDS = std::size(REQUESTS);
static_assert(REQUEST_KINDS == std::variant_size_v<Request::Kind>, "every kind of Request has one row, in its order");

constexpr const RequestRow& request_row(const Request& r) { return REQUESTS[r.kind.index()]; }

// The row of the request the wire calls `name`; nothing for a name no
// request has (a newer peer's).
constexpr const RequestRow* find_request(std::string_view name) {
    for (const RequestRow& row : REQUESTS)
        if (row.name == name) return &row;
    return nullptr;
}

} // namespace ipc
