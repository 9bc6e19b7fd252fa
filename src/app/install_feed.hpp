#pragma once
// The daemon's events about an install, read on the toolkit's loop: the
// connection the request was written on is a source of the loop's reactor,
// read without blocking as its lines come. Nothing here keeps the install's
// status: each event goes to the owner as it comes (the wizard turns it into
// a message, and its state is the one record of the install on this side).

#include "app/msg.hpp"
#include "ipc/protocol.hpp"

#include <base/fd.hpp>

#include <zem/shell/event_loop.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {

class InstallFeed {
public:
    using OnEvent = std::function<void(ipc::Event)>;

    // Makes `conn` (the request written on it) a source of `reactor`. Every
    // event goes to `on_event` until the daemon's Done or Failed, the last
    // one handed on. A connection that ends before that, carries what is no
    // event, or stays silent past `silence` ends with a Failed that says so
    // (the connection lost: with the refusal that names it). The owner may
    // drop the feed at any time, also from inside `on_event`.
    [[nodiscard]] static std::expected<std::unique_ptr<InstallFeed>, std::string>
    attach(zem::event_loop::Reactor& reactor, base::Fd conn, std::chrono::milliseconds silence, OnEvent on_event);
    ~InstallFeed();
    InstallFeed(const InstallFeed&) = delete;
    InstallFeed& operator=(const InstallFeed&) = delete;

    // The last event was handed on; the connection is closed.
    bool ended() const;

    struct State;

private:
    explicit InstallFeed(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// What the daemon's first answer to "which install runs" says: Running, the
// one to follow (its record not made: the caller keeps it); Failed "busy",
// one runs that may not be followed now; anything else, none runs (Done) or
// the daemon does not know the question.
std::optional<FoundInstall> running_install(const ipc::Event& first);

} // namespace app
