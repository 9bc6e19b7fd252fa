// The kernel marks a change of a mount namespace's table on its mountinfo
// file as an exceptional condition (EPOLLPRI with EPOLLERR), reported once
// per change to each open file: no reading, no polling by time.

#include "app/mount_watch.hpp"

#include <base/error.hpp>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/epoll.h>

namespace app {

struct MountWatch::State {
    base::event_loop::Reactor* reactor = nullptr;
    base::Fd file;
    std::optional<base::event_loop::SourceId> source;
    std::function<void()> changed;
    bool ended = false;
};

std::expected<std::unique_ptr<MountWatch>, std::string>
MountWatch::attach(base::event_loop::Reactor& reactor, const std::string& mountinfo, std::function<void()> changed) {
    const int fd = ::open(mountinfo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("open " + mountinfo + ": " + base::errno_text(errno));
    auto state = std::make_shared<State>();
    state->reactor = &reactor;
    state->file = base::Fd(fd);
    state->changed = std::move(changed);
    auto id = reactor.add_fd(state->file.get(), EPOLLPRI, [state](std::uint32_t events) -> base::event_loop::Status {
        if (!state->ended && (events & (EPOLLPRI | EPOLLERR)) != 0) state->changed();
        return {};
    });
    if (!id) return std::unexpected(id.error());
    state->source = *id;
    return std::unique_ptr<MountWatch>(new MountWatch(std::move(state)));
}

MountWatch::~MountWatch() {
    state_->ended = true;
    if (state_->source) state_->reactor->remove_source(*state_->source);
}

} // namespace app
