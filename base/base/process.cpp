#include <base/process.hpp>

#include <base/error.hpp>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace base {

namespace {

struct Pipe {
    Fd read, write;
    int open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return 0;
    }
};

// What the child of fork_exec needs, worked out by the parent beforehand:
// from clone to exec the child shares our memory and may only make
// async-signal-safe calls, so it allocates nothing and touches nothing of
// ours but this.
struct ChildPlan {
    char* const* args;
    pid_t parent;
    int stdin_fd; // -1: inherit
    int stdout_fd;
    int stderr_fd;
    bool own_group;
};

// The child runs on a stack the parent frees as soon as the child execs:
// AddressSanitizer's marks for the child's frames would outlive it.
__attribute__((no_sanitize("address"))) int run_child(void* arg) {
    const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The starting thread may have ended before the request took hold.
    if (::getppid() != plan.parent) ::_exit(127);
    // Every signal is blocked on arrival (the parent saw to it). A handler of
    // ours run here would run on this small stack, in the parent's memory;
    // back to the defaults first, as exec would have it, then unblocked.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current;
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        const bool handled = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        if (handled || sig == SIGPIPE) ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (plan.stdin_fd >= 0) ::dup2(plan.stdin_fd, 0);
    ::dup2(plan.stdout_fd, 1);
    ::dup2(plan.stderr_fd, 2);
    ::close_range(3, ~0U, 0);
    if (plan.own_group) ::setpgid(0, 0);
    ::execvp(plan.args[0], plan.args);
    ::_exit(127);
}

// posix_spawn offers no way to ask for the parent-death signal, so a child
// that must end with us is cloned by hand. Not fork: copying the page tables
// of a big parent, and then faulting on each page it writes next, costs the
// wizard its start-up time. The child shares our memory until it execs
// (CLONE_VM), and we sleep until then (CLONE_VFORK), so it may run on a
// stack of ours that we free once clone returns.
int fork_exec(const std::vector<std::string>& argv, const SpawnOptions& options, Pipe& in, Pipe& out, Pipe& err,
              pid_t& pid) {
    Fd null_out, stdin_file;
    if (options.discard_stderr) {
        null_out.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (null_out.get() < 0) return errno;
    }
    if (options.stdin_mode == ChildStdin::File) {
        stdin_file.reset(::open(options.stdin_path.c_str(), O_RDONLY | O_CLOEXEC));
        if (stdin_file.get() < 0) return errno;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    ChildPlan plan{};
    plan.args = args.data();
    plan.parent = ::getpid();
    plan.stdin_fd = options.stdin_mode == ChildStdin::Pipe   ? in.read.get()
                    : options.stdin_mode == ChildStdin::File ? stdin_file.get()
                                                             : -1;
    plan.stdout_fd = out.write.get();
    plan.stderr_fd = options.discard_stderr ? null_out.get() : err.write.get();
    plan.own_group = options.own_group;

    // execvp's path buffer is bounded by PATH_MAX, but a script without a
    // #! line is handed to sh with an argument list built on the stack.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t args_bytes = (args.size() + 2) * sizeof(char*);
    const std::size_t stack_size = 64 * 1024 + (args_bytes + page - 1) / page * page;
    const std::size_t map_size = stack_size + page; // the lowest page a guard
    void* map = ::mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return errno;
    char* const low = static_cast<char*>(map);
    if (::mprotect(low, page, PROT_NONE) != 0) {
        int e = errno;
        ::munmap(map, map_size);
        return e;
    }

    // The child starts with our mask: all blocked until it has dropped our
    // handlers. Ours comes back once it has exec'd.
    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    pid = ::clone(run_child, low + map_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::munmap(map, map_size);
    if (pid < 0) return clone_errno;
    return 0;
}

} // namespace

int spawn(const std::vector<std::string>& argv, const SpawnOptions& options, Child& child) {
    if (argv.empty()) return EINVAL;
    const bool stdin_pipe = options.stdin_mode == ChildStdin::Pipe;

    Pipe in, out, err;
    if (int e = out.open()) return e;
    if (!options.discard_stderr) {
        if (int e = err.open()) return e;
    }
    if (stdin_pipe) {
        if (int e = in.open()) return e;
    }

    if (options.end_with_parent) {
        pid_t pid = -1;
        if (int e = fork_exec(argv, options, in, out, err, pid)) return e;
        child.pid = pid;
        child.out = std::move(out.read);
        child.err = std::move(err.read);
        if (stdin_pipe) child.in = std::move(in.write);
        return 0;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_pipe)
        posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    else if (options.stdin_mode == ChildStdin::File)
        posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    if (options.discard_stderr)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    // Descriptors a library opened without close-on-exec stay out as well.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // The parent may ignore SIGPIPE and some threads block signals; the
    // program gets the ordinary defaults back.
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.own_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return rc;

    child.pid = pid;
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    if (stdin_pipe) child.in = std::move(in.write);
    return 0;
}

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
        if (child.out.get() >= 0) { idx_out = n; fds[n++] = {child.out.get(), POLLIN, 0}; }
        if (child.err.get() >= 0) { idx_err = n; fds[n++] = {child.err.get(), POLLIN, 0}; }
        if (child.in.get() >= 0) { idx_in = n; fds[n++] = {child.in.get(), POLLOUT, 0}; }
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

int reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

} // namespace base
