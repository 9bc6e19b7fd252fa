// A started program's other half: what it writes drained while what it
// reads is fed, and how it ended worded. Apart from the starting and the
// guarding of programs (process.cpp), which need none of this.
#include <base/process.hpp>

#include <base/error.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace base {

Drained drain(Child& child, std::string_view input, bool keep_out) {
    Drained c;
    std::size_t written = 0;
    if (child.in.get() >= 0) {
        int flags = ::fcntl(child.in.get(), F_GETFL);
        ::fcntl(child.in.get(), F_SETFL, flags | O_NONBLOCK);
        if (input.empty()) child.in.reset();
    }
    char buf[8192];
    while (child.out.get() >= 0 || child.err.get() >= 0 || child.in.get() >= 0) {
        pollfd fds[3];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (child.out.get() >= 0) {
            idx_out = n;
            fds[n++] = {child.out.get(), POLLIN, 0};
        }
        if (child.err.get() >= 0) {
            idx_err = n;
            fds[n++] = {child.err.get(), POLLIN, 0};
        }
        if (child.in.get() >= 0) {
            idx_in = n;
            fds[n++] = {child.in.get(), POLLOUT, 0};
        }
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            c.io_error = errno;
            break;
        }
        auto read_one = [&](int idx, Fd& fd, std::string* sink) {
            if (idx < 0 || fds[idx].revents == 0) return;
            ssize_t r = ::read(fd.get(), buf, sizeof buf);
            if (r > 0) {
                if (sink) sink->append(buf, static_cast<std::size_t>(r));
            } else if (r == 0) {
                fd.reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                if (!c.io_error) c.io_error = errno;
                fd.reset();
            }
        };
        read_one(idx_out, child.out, keep_out ? &c.out : nullptr);
        read_one(idx_err, child.err, &c.err);
        if (idx_in >= 0 && fds[idx_in].revents != 0) {
            ssize_t w = ::write(child.in.get(), input.data() + written, input.size() - written);
            if (w > 0) {
                written += static_cast<std::size_t>(w);
                if (written == input.size()) child.in.reset();
            } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
                c.write_error = errno;
                child.in.reset();
            }
        }
    }
    child.in.reset();
    child.out.reset();
    child.err.reset();
    return c;
}

std::string wait_status_text(int status, bool named_signal) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (!WIFSIGNALED(status)) return "wait status: " + std::to_string(status);
    const int sig = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(sig);
    if (!named_signal) return text;
    if (const char* abbrev = sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
}

bool Captured::exited_ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::expected<Captured, std::string> capture(const std::vector<std::string>& argv, const std::string& stdin_path) {
    if (argv.empty()) return std::unexpected(std::string("empty command"));
    SpawnOptions options;
    options.stdin_path = stdin_path;
    Child child;
    if (int e = spawn(argv, options, child)) return std::unexpected(errno_text(e));
    Drained d = drain(child, {}, true);
    Captured c;
    c.out = std::move(d.out);
    c.err = std::move(d.err);
    (void)reap(child.pid, c.status);
    return c;
}

} // namespace base
