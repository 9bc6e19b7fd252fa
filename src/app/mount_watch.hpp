#pragma once
// The mount table watched from the loop: a partition mounted or unmounted
// by anyone (another program, a user at a terminal) changes what the disk
// page may offer, and the page must notice without the user's doing.

#include <base/event_loop.hpp>
#include <base/fd.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace app {

class MountWatch {
public:
    // Calls `changed` on the loop each time the kernel reports a change of
    // the mount table that `mountinfo` ("/proc/self/mountinfo") lists.
    static std::expected<std::unique_ptr<MountWatch>, std::string>
    attach(base::event_loop::Reactor& reactor, const std::string& mountinfo, std::function<void()> changed);
    ~MountWatch();
    MountWatch(const MountWatch&) = delete;
    MountWatch& operator=(const MountWatch&) = delete;

private:
    struct State;
    explicit MountWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace app
