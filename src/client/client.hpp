#pragma once
// The wizard's side of the daemon protocol (the wire itself is ipc/). Every operation opens its own
// connection, sends one request and (except cancelling) reads events until
// the answer. Nothing here does the daemon's work: where the daemon cannot
// be reached, the caller decides what to do instead.

#include "ipc/protocol.hpp"

#include <base/fd.hpp>

#include <expected>
#include <functional>
#include <string>

namespace client {

// A connection to the daemon's socket, or the system's error text.
[[nodiscard]] std::expected<base::Fd, std::string> connect_daemon();

// Asks the daemon to cancel the running install, without waiting for any
// answer; nothing happens when the daemon is unreachable.
void cancel_install();

// Stages the account for the next boot; only the daemon can.
[[nodiscard]] std::expected<void, std::string> stage_account(const std::string& username, const std::string& hostname,
                                               const std::string& password, bool encrypt);

// Sends one request and waits for its Done or Failed.
[[nodiscard]] std::expected<void, std::string> request(const ipc::Request& req);

// Whether this process runs as root (owner of /proc/self).
bool is_root();

// Sends the install on the connection (taken over) and hands every event of
// the daemon to `on_event` until its Done or Failed, which ends the exchange.
// A connection that breaks or carries something unreadable is the error.
[[nodiscard]] std::expected<void, std::string> run_install(int fd, const ipc::InstallPlan& plan,
                                             const std::function<void(const ipc::Event&)>& on_event);

} // namespace client
