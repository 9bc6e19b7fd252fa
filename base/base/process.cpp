#include <base/process.hpp>

#include <base/error.hpp>
#include <base/files.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace base {

namespace {

// The guard's group, once `guard_programs` has started it: every program
// not asking for a group of its own joins it. The record and /proc paths
// stay as they were set for the rest of the process's life.
std::atomic<pid_t> GUARD_GROUP{0};
std::string GUARD_RECORD, GUARD_PROC;
std::mutex RECORD_MUTEX; // one line at a time into the record

// What the guard and a starting process read of /proc/<pid>/stat. Written
// with system calls alone and no allocation: the guard runs it in a child
// forked from a process that may have threads.
struct StatFields {
    char state = 0;
    pid_t pgrp = 0;
    unsigned long long start = 0;
};

// Appends the decimal digits of `n` at `out` (room for 20); returns the end.
char* put_number(char* out, unsigned long long n) {
    char digits[24];
    int len = 0;
    do {
        digits[len++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0) *out++ = digits[--len];
    return out;
}

bool read_stat(const char* proc, pid_t pid, StatFields& f) {
    char path[512];
    std::size_t plen = 0;
    while (proc[plen] && plen < 400) ++plen;
    if (proc[plen]) return false;
    for (std::size_t i = 0; i < plen; ++i) path[i] = proc[i];
    char* end = path + plen;
    *end++ = '/';
    end = put_number(end, static_cast<unsigned long long>(pid));
    for (const char* t = "/stat"; *t; ++t) *end++ = *t;
    *end = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof buf - 1) break;
    }
    ::close(fd);
    // The name in parentheses may hold anything, blanks and ')' too: the
    // fields start after the last ')'.
    std::size_t at = got;
    while (at > 0 && buf[at - 1] != ')') --at;
    if (at == 0) return false;
    // Fields from the third (state) on; the start time is the 22nd.
    int field = 2;
    unsigned long long value = 0;
    bool in_value = false;
    for (std::size_t i = at; i <= got; ++i) {
        const char c = i < got ? buf[i] : ' ';
        if (c == ' ' || c == '\n') {
            if (!in_value) continue;
            if (field == 5) f.pgrp = static_cast<pid_t>(value);
            if (field == 22) {
                f.start = value;
                return true;
            }
            in_value = false;
            value = 0;
            continue;
        }
        if (!in_value) {
            in_value = true;
            ++field;
            if (field == 3) {
                f.state = c;
                continue;
            }
        }
        if (field == 3) continue;
        if (c >= '0' && c <= '9') value = value * 10 + static_cast<unsigned long long>(c - '0');
        else if (field == 5 || field == 22) return false; // others may be negative (-1: no terminal)
    }
    return false;
}

// Calls `on_line(pid, start)` for each "<pid> <start>" line of the record.
template <class F>
void for_each_listed(const char* record, F on_line) {
    const int fd = ::open(record, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    // The groups it names are killed: only a record that no one but this
    // process's own user could have written or swapped in is read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        ::close(fd);
        return;
    }
    char buf[4096];
    unsigned long long numbers[2] = {0, 0};
    int field = 0;
    bool bad = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n') {
                if (!bad && field == 1 && numbers[0] > 0) on_line(static_cast<pid_t>(numbers[0]), numbers[1]);
                numbers[0] = numbers[1] = 0;
                field = 0;
                bad = false;
            } else if (c == ' ') {
                if (field == 1) bad = true;
                field = 1;
            } else if (c >= '0' && c <= '9' && numbers[field] < 1'000'000'000'000'000ULL) {
                numbers[field] = numbers[field] * 10 + static_cast<unsigned long long>(c - '0');
            } else {
                bad = true;
            }
        }
    }
    ::close(fd);
}

// Whether `pid` still leads the group it led when listed: the same process
// (its start time), in a group of its own number. Until it is reaped that
// number is no one else's, and neither is its group's.
bool still_leads(const char* proc, pid_t pid, unsigned long long start) {
    StatFields f;
    return read_stat(proc, pid, f) && f.start == start && f.pgrp == pid;
}

// The guard: waits for the end of its pipe, which comes when the process
// that started it ends, however; then kills what that process started.
[[noreturn]] void guard_main(int fd, const char* record, const char* proc) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "program-guard");
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Holds nothing of ours: no descriptor but the pipe, no directory.
    if (fd > 0) ::close_range(0, static_cast<unsigned>(fd - 1), 0);
    ::close_range(static_cast<unsigned>(fd + 1), ~0U, 0);
    if (::chdir("/") != 0) {}
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n > 0 || (n < 0 && errno == EINTR)) continue; // nobody writes; nothing to read
        break;
    }
    const pid_t self = ::getpid();
    for_each_listed(record, [&](pid_t pid, unsigned long long start) {
        if (pid != self && still_leads(proc, pid, start)) ::kill(-pid, SIGKILL);
    });
    ::kill(0, SIGKILL);
    ::_exit(0);
}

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
    char* const* env;
    pid_t parent;
    int stdin_fd; // -1: inherit
    int stdout_fd;
    int stderr_fd;
    bool own_group;
    pid_t join_group;  // >0: the process group to join
    bool death_signal; // SIGKILL when the starting thread ends
    int failure;       // set by the child when it cannot run the program
};

// The child runs on a stack the parent frees as soon as the child execs:
// AddressSanitizer's marks for the child's frames would outlive it.
__attribute__((no_sanitize("address"))) int run_child(void* arg) {
    ChildPlan& plan = *static_cast<ChildPlan*>(arg);
    if (plan.death_signal) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The starting thread may have ended before the request took hold.
        if (::getppid() != plan.parent) ::_exit(127);
    }
    // Joined before the program runs, so that nothing it forks is outside.
    if (plan.join_group > 0 && ::setpgid(0, plan.join_group) != 0) {
        plan.failure = errno;
        ::_exit(127);
    }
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
    ::execvpe(plan.args[0], plan.args, plan.env);
    if (plan.join_group > 0) plan.failure = errno;
    ::_exit(127);
}

// posix_spawn offers no way to ask for the parent-death signal, so a child
// that must end with us is cloned by hand. Not fork: copying the page tables
// of a big parent, and then faulting on each page it writes next, costs the
// wizard its start-up time. The child shares our memory until it execs
// (CLONE_VM), and we sleep until then (CLONE_VFORK), so it may run on a
// stack of ours that we free once clone returns.
int fork_exec(const std::vector<std::string>& argv, char* const* env, const SpawnOptions& options, pid_t join_group,
              Pipe& in, Pipe& out, Pipe& err, pid_t& pid) {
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
    plan.env = env;
    plan.parent = ::getpid();
    plan.stdin_fd = options.stdin_mode == ChildStdin::Pipe   ? in.read.get()
                    : options.stdin_mode == ChildStdin::File ? stdin_file.get()
                                                             : -1;
    plan.stdout_fd = out.write.get();
    plan.stderr_fd = options.discard_stderr ? null_out.get() : err.write.get();
    plan.own_group = options.own_group;
    plan.join_group = join_group;
    plan.death_signal = true;
    plan.failure = 0;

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
    // A program of the guard's group that could not be run is a failure to
    // start, as posix_spawn would tell it (the child has ended already: we
    // slept until then).
    if (plan.failure != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        pid = -1;
        return plan.failure;
    }
    return 0;
}

// Lists a group of its own that a program got while the guard stands, so
// that the guard (or a process starting after this one died) can end it.
int list_group(pid_t pid) {
    StatFields f;
    if (!read_stat(GUARD_PROC.c_str(), pid, f)) return errno ? errno : ESRCH;
    char line[64];
    char* end = put_number(line, static_cast<unsigned long long>(pid));
    *end++ = ' ';
    end = put_number(end, f.start);
    *end++ = '\n';
    std::lock_guard lock(RECORD_MUTEX);
    const int fd = ::open(GUARD_RECORD.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    const ssize_t n = ::write(fd, line, static_cast<std::size_t>(end - line));
    const int e = n == end - line ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return e;
}

// Every program's output is read: compared, parsed, or kept for the log
// and the daemon's English messages. It speaks the C locale whatever the
// language of the process that starts it, so that the same words mean the
// same thing in every language (a full disk is said one way). With LC_ALL
// at C, gettext also leaves LANGUAGE aside.
class CLocaleEnvironment {
public:
    explicit CLocaleEnvironment(const std::vector<std::string>& extra) {
        auto named = [](const char* var, std::string_view entry) {
            const auto eq = entry.find('=');
            return eq != std::string_view::npos && std::strncmp(var, entry.data(), eq + 1) == 0;
        };
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            if (named(*e, "LC_ALL=")) continue;
            if (std::none_of(extra.begin(), extra.end(), [&](const std::string& x) { return named(*e, x); }))
                vars_.push_back(*e);
        }
        for (const std::string& x : extra)
            if (x.find('=') != std::string::npos && !named(x.c_str(), "LC_ALL="))
                vars_.push_back(const_cast<char*>(x.c_str()));
        vars_.push_back(const_cast<char*>("LC_ALL=C"));
        vars_.push_back(nullptr);
    }
    char* const* get() const { return vars_.data(); }

private:
    std::vector<char*> vars_;
};

} // namespace

int spawn(const std::vector<std::string>& argv, const SpawnOptions& options, Child& child) {
    if (argv.empty()) return EINVAL;
    const CLocaleEnvironment env(options.env);
    const bool stdin_pipe = options.stdin_mode == ChildStdin::Pipe;

    Pipe in, out, err;
    if (int e = out.open()) return e;
    if (!options.discard_stderr) {
        if (int e = err.open()) return e;
    }
    if (stdin_pipe) {
        if (int e = in.open()) return e;
    }

    // While the guard stands, a program without a group of its own joins the
    // guard's, and ends with the thread that started it as well.
    const pid_t guard = options.own_group ? 0 : GUARD_GROUP.load();
    if (options.end_with_parent || guard > 0) {
        pid_t pid = -1;
        if (int e = fork_exec(argv, env.get(), options, guard, in, out, err, pid)) return e;
        child.pid = pid;
        child.out = std::move(out.read);
        child.err = std::move(err.read);
        if (stdin_pipe) child.in = std::move(in.write);
        return 0;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_pipe) posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    else if (options.stdin_mode == ChildStdin::File)
        posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    if (options.discard_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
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
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.get());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return rc;
    if (options.own_group && GUARD_GROUP.load() > 0) {
        if (int e = list_group(pid)) {
            ::kill(-pid, SIGKILL);
            int status = 0;
            (void)reap(pid, status);
            return e;
        }
    }

    child.pid = pid;
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    if (stdin_pipe) child.in = std::move(in.write);
    return 0;
}

std::expected<ProcessStamp, std::string> process_stamp(const std::string& proc, pid_t pid) {
    StatFields f;
    errno = 0;
    if (!read_stat(proc.c_str(), pid, f))
        return std::unexpected(proc + "/" + std::to_string(pid) + "/stat: " + errno_text(errno ? errno : EINVAL));
    return ProcessStamp{pid, f.start};
}

std::expected<ProcessStamp, std::string> guard_programs(const std::string& record, const std::string& proc) {
    if (GUARD_GROUP.load() > 0) return std::unexpected(std::string("the guard runs already"));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe: " + errno_text(errno));
    Fd read_end(fds[0]), write_end(fds[1]);
    // Set before the fork: the guard reads them from its copy of our memory.
    GUARD_RECORD = record;
    GUARD_PROC = proc;
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected("fork: " + errno_text(errno));
    if (pid == 0) guard_main(read_end.get(), GUARD_RECORD.c_str(), GUARD_PROC.c_str());
    read_end.reset();
    // Also done here, so that the group stands before any program joins it,
    // whichever of the two runs first.
    (void)::setpgid(pid, pid);
    auto fail = [&](std::string why) -> std::expected<ProcessStamp, std::string> {
        write_end.reset(); // the guard ends, killing its group
        int status = 0;
        (void)reap(pid, status);
        return std::unexpected(std::move(why));
    };
    auto stamp = process_stamp(proc, pid);
    if (!stamp) return fail(stamp.error());
    char line[64];
    char* end = put_number(line, static_cast<unsigned long long>(pid));
    *end++ = ' ';
    end = put_number(end, stamp->start);
    *end++ = '\n';
    WriteOptions only_ours;
    only_ours.mode = 0600;
    only_ours.force_mode = true;
    only_ours.no_follow = true;
    // Made afresh: a record someone else made or holds open is never
    // written through.
    only_ours.replace = true;
    if (auto w = write_file(record, std::string_view(line, static_cast<std::size_t>(end - line)), only_ours); !w)
        return fail(record + ": " + w.error().text);
    (void)write_end.release(); // kept open for as long as this process lives
    GUARD_GROUP.store(pid);
    return *stamp;
}

std::vector<pid_t> end_recorded_programs(const std::string& record, const std::string& proc,
                                         std::chrono::milliseconds limit) {
    std::vector<ProcessStamp> listed;
    for_each_listed(record.c_str(), [&](pid_t pid, unsigned long long start) {
        listed.push_back({pid, start});
        if (still_leads(proc.c_str(), pid, start)) ::kill(-pid, SIGKILL);
    });
    // Members die on their own time (a program inside a write finishes the
    // write first); the leaders may be gone already, killed by the guard.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::set<pid_t> left;
        if (DIR* dir = ::opendir(proc.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                char* rest = nullptr;
                const long n = std::strtol(e->d_name, &rest, 10);
                if (n <= 0 || !rest || *rest) continue;
                StatFields f;
                if (!read_stat(proc.c_str(), static_cast<pid_t>(n), f) || f.state == 'Z' || f.state == 'X') continue;
                for (const auto& l : listed)
                    if (f.pgrp == l.pid && f.start >= l.start) left.insert(l.pid);
            }
            ::closedir(dir);
        }
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) return {left.begin(), left.end()};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

} // namespace base
