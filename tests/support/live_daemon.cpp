#include "support/live_daemon.hpp"

#include "support/wait.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace support {

namespace {

using namespace std::chrono_literals;

// Runs in the new namespace (unshare -m --propagation private): builds the
// live root and starts the daemon chrooted into it.
constexpr const char* SETUP = R"(set -e
W=$1 TREE=$2 LAYERS=$3 STANDINS=$4 EXE=$5 PRIVATE_MAPPER=$6
mount -t tmpfs -o mode=0755 tmpfs "$W"
mkdir "$W/u" "$W/w" "$W/r"
R=$W/r
mount -t overlay overlay -o "lowerdir=$LAYERS$TREE,upperdir=$W/u,workdir=$W/w" "$R"
mkdir -p "$R/proc" "$R/sys" "$R/dev" "$R/run"
mount -t proc proc "$R/proc"
mount --rbind /sys "$R/sys"
mount --rbind /dev "$R/dev"
# A machine without device-mapper has no /dev/mapper until something makes
# it. $R/dev is the host's /dev bound in, so the directory lands there, as
# the device-mapper driver would make it; what the daemon's stand-ins put
# in it stays in this namespace's tmpfs.
if [ "$PRIVATE_MAPPER" = yes ]; then
  mkdir -p "$R/dev/mapper"
  mount -t tmpfs tmpfs "$R/dev/mapper"
fi
# A tree of another architecture (the AArch64 one) has no loader for the
# host's programs, the daemon's and those it runs: the host's loader and
# libraries are bound in. Mount points: the system copy stays on one file
# system, so only the empty directories come along.
if [ ! -e "$R/lib64/ld-linux-x86-64.so.2" ]; then
  mkdir -p "$R/lib64" "$R/usr/lib/x86_64-linux-gnu"
  mount --bind /lib64 "$R/lib64"
  mount --bind /usr/lib/x86_64-linux-gnu "$R/usr/lib/x86_64-linux-gnu"
fi
mount -t tmpfs -o mode=0755 tmpfs "$R/run"
# The install mounts its targets under /run: shared, so that a wizard
# started in a namespace of its own while an install runs (a slave of this
# one) sees them go when the daemon unmounts them, as a wizard beside a
# real daemon does, and holds no copy of them that keeps the disk in use.
mount --make-shared "$R/run"
mkdir "$R/run/host-root" "$R/run/standins"
mount --rbind / "$R/run/host-root"
mount --bind "$STANDINS" "$R/run/standins"
H=/run/host-root
exec chroot "$R" /usr/bin/env -i \
  PATH=/run/standins:$H/usr/local/sbin:$H/usr/local/bin:$H/usr/sbin:$H/usr/bin:$H/sbin:$H/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LD_LIBRARY_PATH=$H/usr/lib/x86_64-linux-gnu:$H/lib/x86_64-linux-gnu \
  "$H$EXE" daemon
)";

// Starts the daemon again in the namespace (nsenter), as SETUP did.
constexpr const char* RESTART = R"(set -e
R=$1 EXE=$2
H=/run/host-root
exec chroot "$R" /usr/bin/env -i \
  PATH=/run/standins:$H/usr/local/sbin:$H/usr/local/bin:$H/usr/sbin:$H/usr/bin:$H/sbin:$H/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LD_LIBRARY_PATH=$H/usr/lib/x86_64-linux-gnu:$H/lib/x86_64-linux-gnu \
  "$H$EXE" daemon
)";

// Runs in the daemon's mount namespace (nsenter), with the host's root.
constexpr const char* ENTER = R"(set -e
R=$1
shift
mountpoint -q "$R/tmp" || mount --bind /tmp "$R/tmp"
H=/run/host-root
exec chroot "$R" /usr/bin/env \
  PATH=/run/standins:$H/usr/local/sbin:$H/usr/local/bin:$H/usr/sbin:$H/usr/bin:$H/sbin:$H/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LD_LIBRARY_PATH=$H/usr/lib/x86_64-linux-gnu:$H/lib/x86_64-linux-gnu \
  "$@"
)";

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Starts `args` with standard input on /dev/null and both outputs appended
// to the log; the pid, or the error.
std::expected<pid_t, std::string> spawn_logged(const std::vector<std::string>& args, const std::string& log_path) {
    int log_fd = ::open(log_path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) return std::unexpected(std::string("open log: ") + std::strerror(errno));
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, log_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, log_fd, 2);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(log_fd);
    if (rc != 0) return std::unexpected("spawn " + args[0] + ": " + std::strerror(rc));
    return pid;
}

// Fields of /proc/<pid>/stat after the name: state, parent.
bool stat_of(pid_t pid, char& state, pid_t& parent) {
    const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    return static_cast<bool>(fields >> state >> parent);
}

} // namespace

std::expected<std::unique_ptr<LiveDaemon>, std::string>
LiveDaemon::start(const std::string& exe, const std::string& tree, const std::vector<std::string>& layers,
                  const std::string& standins, bool private_mapper) {
    if (::geteuid() != 0) return std::unexpected(std::string("a private mount namespace needs root"));
    std::unique_ptr<LiveDaemon> d(new LiveDaemon());
    char work[] = "/tmp/tavix-live-XXXXXX";
    if (!::mkdtemp(work)) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
    d->work_ = work;
    d->log_path_ = d->work_ + ".log";
    d->standins_ = standins;
    int log_fd = ::open(d->log_path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) return std::unexpected(std::string("open log: ") + std::strerror(errno));
    std::string lower;
    for (const auto& l : layers) lower += l + ":";
    ::close(log_fd);
    const std::string abs_exe = std::filesystem::absolute(exe).string();
    d->exe_ = abs_exe;
    auto pid = spawn_logged({"unshare", "-m", "--propagation", "private", "/bin/sh", "-c", SETUP, "live-daemon",
                             d->work_, tree, lower, standins, abs_exe, private_mapper ? "yes" : "no"},
                            d->log_path_);
    if (!pid) return std::unexpected(pid.error());
    d->pid_ = *pid;
    if (!d->wait_for_log("listening on", std::chrono::seconds(60)))
        return std::unexpected("daemon did not start: " + d->log());
    return d;
}

LiveDaemon::~LiveDaemon() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (namespace_fd_ >= 0) {
        // What a killed daemon left (when the test failed) must not hold the
        // test's disks; the namespace goes with the last of them.
        reaped_ = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (auto left = strangers(); !left.empty() && std::chrono::steady_clock::now() < deadline;
             left = strangers()) {
            for (const auto& s : left) ::kill(std::stoi(s), SIGKILL);
            std::this_thread::sleep_for(100ms);
        }
        ::close(namespace_fd_);
    }
    std::error_code ec;
    // The udevadm stand-in's by-uuid links live in the host's /dev.
    std::istringstream links(read_all(standins_ + "/udev-links"));
    for (std::string link; std::getline(links, link);)
        if (link.starts_with("/dev/disk/by-uuid/") && std::filesystem::is_symlink(link, ec))
            std::filesystem::remove(link, ec);
    std::filesystem::remove(standins_ + "/udev-links", ec);
    // The tmpfs was only mounted in the daemon's namespace: an empty directory here.
    std::filesystem::remove(work_, ec);
    std::filesystem::remove(log_path_, ec);
}

void LiveDaemon::kill_daemon() {
    if (namespace_fd_ < 0)
        namespace_fd_ = ::open(("/proc/" + std::to_string(pid_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
    }
}

std::expected<void, std::string> LiveDaemon::restart() {
    if (namespace_fd_ < 0) return std::unexpected(std::string("the daemon's namespace was not kept"));
    const std::size_t seen = count_of(log(), "listening on");
    const std::string ns = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(namespace_fd_);
    auto pid = spawn_logged(
        {"nsenter", "--mount=" + ns, "--", "/bin/sh", "-c", RESTART, "live-restart", work_ + "/r", exe_}, log_path_);
    if (!pid) return std::unexpected(pid.error());
    pid_ = *pid;
    reaped_ = false;
    if (!wait_for_listening(seen, std::chrono::seconds(60)))
        return std::unexpected("the daemon did not start again: " + log());
    return {};
}

bool LiveDaemon::wait_for_listening(std::size_t seen, std::chrono::milliseconds limit) {
    return wait_while_running([&] { return count_of(log(), "listening on") > seen; }, limit);
}

bool LiveDaemon::wait_while_running(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
    bool gone = false;
    const bool seen = support::wait_until(
        [&] {
            if (done()) return true;
            int status;
            gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
            return gone;
        },
        limit);
    if (gone) reaped_ = true;
    return seen && !gone;
}

std::vector<std::string> LiveDaemon::strangers() const {
    std::vector<std::string> out;
    struct stat ns {};
    if (namespace_fd_ < 0 || ::fstat(namespace_fd_, &ns) != 0) return out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        struct stat st {};
        if (::stat(("/proc/" + name + "/ns/mnt").c_str(), &st) != 0 || st.st_ino != ns.st_ino || st.st_dev != ns.st_dev)
            continue;
        char state = 0;
        pid_t parent = 0;
        if (!stat_of(pid, state, parent) || state == 'Z' || state == 'X') continue;
        // The running daemon and what it started are no strangers.
        bool ours = false;
        for (pid_t p = pid; p > 1 && !ours;) {
            if (p == pid_ && !reaped_) ours = true;
            char s = 0;
            if (!stat_of(p, s, p)) break;
        }
        if (ours) continue;
        std::string cmdline = read_all("/proc/" + name + "/cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        const std::string comm = read_all("/proc/" + name + "/comm");
        out.push_back(name + " (" + comm.substr(0, comm.find('\n')) +
                      ") cwd=" + std::filesystem::read_symlink("/proc/" + name + "/cwd", ec).string() +
                      " root=" + std::filesystem::read_symlink("/proc/" + name + "/root", ec).string() + " " + cmdline);
    }
    return out;
}

platform::SystemPaths LiveDaemon::client_paths() const {
    platform::SystemPaths p;
    p.run_dir = root() + "/run/tavix-installer";
    return p;
}

std::vector<std::string> LiveDaemon::enter_command(const std::vector<std::string>& argv) const {
    std::vector<std::string> cmd{"nsenter", "--target", std::to_string(pid_), "--mount",   "--", "/bin/sh",
                                 "-c",      ENTER,      "live-enter",         work_ + "/r"};
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return cmd;
}

std::string LiveDaemon::mounts() const { return read_all("/proc/" + std::to_string(pid_) + "/mounts"); }

std::string LiveDaemon::log() const { return read_all(log_path_); }

bool LiveDaemon::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
    return wait_while_running([&] { return log().find(text) != std::string::npos; }, limit);
}

} // namespace support
