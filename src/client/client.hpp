#pragma once
// The wizard's side of the daemon protocol (the wire itself is ipc/). Every operation opens its own
// connection, sends one request and (except cancelling) reads events until
// the answer. An install's events are not read here: the wizard reads them
// on its loop (app/install_feed.hpp). Nothing here does the daemon's work: where the daemon cannot
// be reached, the caller decides what to do instead.

#include "ipc/protocol.hpp"

#include <base/fd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace client {

// How long the wizard waits on the daemon before giving up with an error
// that says so. They bound the daemon's silence, never the work itself, and
// are far above what the work between two lines can take on a slow machine.
struct Deadlines {
    // Taking the connection. The daemon accepts at once, however many other
    // peers it holds; only a daemon that stopped leaves a connection waiting.
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    // An install's first event and each one after it. The daemon reports the
    // start at once and repeats the progress every few seconds while the
    // install runs, also through steps that move no fraction (a boot loader,
    // the initramfs, the last flush of a slow disk).
    std::chrono::milliseconds install_events{std::chrono::seconds(60)};
    // Finishing the configure scenario: a marker removed and one written.
    // Also what a cancel's connection may take to be written.
    std::chrono::milliseconds finish{std::chrono::seconds(60)};
    // The running system's language: its files written and its locale
    // generated, seconds on a fast machine, minutes on a slow card.
    std::chrono::milliseconds locale{std::chrono::minutes(30)};
    // The account staged for the next boot: with encryption the initramfs is
    // rebuilt, minutes on a slow machine.
    std::chrono::milliseconds account{std::chrono::minutes(30)};
    // A disk batch, answered once it ends: shrinking a large, full file
    // system moves its data and may take hours.
    std::chrono::milliseconds disk_batch{std::chrono::hours(12)};
};
// The deadlines in force (these by default); tests shorten them.
Deadlines deadlines();
void set_deadlines(const Deadlines& d);
// How long the wizard waits for the daemon's next line on `req`: the
// deadline its row in the table of requests names.
std::chrono::milliseconds answer_limit(const ipc::Request& req);

// A span as a refusal's values carry it ("10 s", "1 min", "12 h",
// "500 ms"), and its parts read back, so that the wizard words it in the
// user's language rather than passing the client's English units on.
std::string span_text(std::chrono::milliseconds span);
enum class SpanUnit { Hours, Minutes, Seconds, Milliseconds };
struct SpanParts {
    std::uint64_t count = 0;
    SpanUnit unit = SpanUnit::Seconds;
    bool operator==(const SpanParts&) const = default;
};
std::optional<SpanParts> span_parts(std::string_view text);

// Why no connection was made: the system's error text, or that the daemon
// did not take it in time (a daemon is there, but not answering).
struct ConnectError {
    std::string text;
    bool timed_out = false;
    std::string span = {}; // the time it was given, where it took none ("10 s")

    // What the wizard words: no daemon, or one that took no connection.
    ipc::Failure failure() const;
};

// A connection to the daemon's socket.
[[nodiscard]] std::expected<base::Fd, ConnectError> connect_daemon();

// Asks the daemon to cancel the running install, without waiting for any
// answer; nothing happens when the daemon is unreachable.
void cancel_install();

// Stages the account for the next boot; only the daemon can.
[[nodiscard]] std::expected<void, std::string> stage_account(const std::string& username, const std::string& hostname,
                                                             const std::string& password, bool encrypt);

// Sends one request and waits for its Done or Failed, within the request's
// deadline.
[[nodiscard]] std::expected<void, std::string> request(const ipc::Request& req);
// The same on a connection made already (closed when the exchange ends).
[[nodiscard]] std::expected<void, std::string> request(base::Fd conn, const ipc::Request& req);
// The same, with the daemon's failure whole: its text and what each of its
// lines says. A failure of the connection is a text alone.
[[nodiscard]] std::expected<void, ipc::Event::Failed> request_failure(const ipc::Request& req);
[[nodiscard]] std::expected<void, ipc::Event::Failed> request_failure(base::Fd conn, const ipc::Request& req);

// What a reader of the daemon's events says when the connection ends
// before the answer (the daemon stopped or restarted: its work ended with
// it), and when the daemon was silent past `limit`.
inline constexpr std::string_view CONNECTION_LOST = "connection to the install daemon lost";
[[nodiscard]] ipc::Event::Failed connection_lost();
[[nodiscard]] ipc::Event::Failed silent_daemon(std::chrono::milliseconds limit);

// Whether this process runs as root (owner of /proc/self).
bool is_root();

} // namespace client
