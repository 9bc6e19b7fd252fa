#include "install/copy.hpp"

#include "install/progress.hpp"
#include "disks/disks.hpp"
#include <base/error.hpp>
#include <base/fd.hpp>
#include <base/process.hpp>
#include <base/sigpipe.hpp>
#include "platform/system_paths.hpp"
#include <base/utf8.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace install {

namespace {

constexpr const char* EXCLUDES[] = {"/dev/*",     "/proc/*", "/sys/*",   "/run/*",      "/tmp/*",
                                    "/var/tmp/*", "/mnt/*",  "/media/*", "/boot/efi/*", "/lost+found"};

using base::errno_text;

// Whether any process of group `pgid` is still alive (zombies do not count:
// they hold no files).
bool group_alive(pid_t pgid) {
    const std::string proc = platform::paths().proc;
    DIR* dir = ::opendir(proc.c_str());
    if (!dir) return ::kill(-pgid, 0) == 0;
    bool alive = false;
    while (dirent* ent = ::readdir(dir)) {
        if (ent->d_name[0] < '0' || ent->d_name[0] > '9') continue;
        std::ifstream in(proc + "/" + ent->d_name + "/stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    ::closedir(dir);
    return alive;
}

// Stops rsync and the processes it forked (they share its process group),
// so none of them is still writing into the target when it is unmounted.
void kill_rsync(pid_t pid) {
    (void)::kill(-pid, SIGKILL);
    (void)::kill(pid, SIGKILL);
}

void wait_group_gone(pid_t pgid) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 200 && group_alive(pgid); ++i) std::this_thread::sleep_for(50ms);
}

// Directories the copy creates empty (their pattern ends in "/*") and
// entries it leaves out altogether, as paths below the source.
bool excluded_contents(std::string_view rel) {
    for (const char* pattern : EXCLUDES) {
        std::string_view p = pattern;
        if (p.ends_with("/*") && rel == p.substr(1, p.size() - 3)) return true;
    }
    return false;
}

bool excluded_entry(std::string_view rel) {
    for (const char* pattern : EXCLUDES) {
        std::string_view p = pattern;
        if (!p.ends_with("/*") && rel == p.substr(1)) return true;
    }
    return false;
}

struct Walk {
    dev_t dev;
    std::set<std::pair<dev_t, ino_t>> linked;
    std::uint64_t bytes = 0;
};

std::uint64_t entry_bytes(const struct stat& st) {
    const std::uint64_t allocated = std::uint64_t(st.st_blocks) * 512;
    if (!S_ISREG(st.st_mode)) return allocated;
    const std::uint64_t written = (std::uint64_t(st.st_size) + 4095) / 4096 * 4096;
    return std::max(allocated, written);
}

// Adds the entries of the open directory `fd` (path `rel` below the source).
void walk_dir(base::Fd fd, const std::string& rel, Walk& w, int depth) {
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return;
    (void)fd.release(); // the stream owns it now
    while (dirent* ent = ::readdir(dir)) {
        const std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
        if (excluded_entry(path)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && !w.linked.insert({st.st_dev, st.st_ino}).second) continue;
        w.bytes += entry_bytes(st);
        // The copy does not cross into other file systems, nor into the
        // excluded directories; their directory itself is made.
        if (!S_ISDIR(st.st_mode) || st.st_dev != w.dev || excluded_contents(path) || depth > 256) continue;
        base::Fd sub(::openat(::dirfd(dir), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub) walk_dir(std::move(sub), path, w, depth + 1);
    }
    ::closedir(dir);
}

} // namespace

std::optional<std::uint64_t> system_bytes(const std::string& source) {
    base::Fd fd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    Walk w{st.st_dev, {}, entry_bytes(st)};
    walk_dir(std::move(fd), "", w, 0);
    return w.bytes;
}

Command rsync_command(const std::string& source, const std::string& target) {
    Command cmd{"rsync", "-aHAXx", "--numeric-ids", "--no-inc-recursive", "--info=progress2"};
    for (const char* pattern : EXCLUDES) {
        cmd.push_back("--exclude");
        cmd.push_back(pattern);
    }
    cmd.push_back(source.ends_with('/') ? source : source + "/");
    cmd.push_back(target + "/");
    return cmd;
}

std::optional<std::uint32_t> progress_percent(std::string_view line) {
    const auto pct = line.find('%');
    if (pct == std::string_view::npos) return std::nullopt;
    std::string_view before = line.substr(0, pct);
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!before.empty() && is_space(before.back())) before.remove_suffix(1);
    std::size_t begin = before.size();
    while (begin > 0 && !is_space(before[begin - 1])) --begin;
    auto n = disks::parse_unsigned(before.substr(begin));
    if (!n || *n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

float copy_fraction(std::uint32_t percent) {
    return progress::COPY.fraction + progress::COPY_SPAN * static_cast<float>(percent) / 100.0f;
}

std::string rsync_failure(std::optional<int> exit_code, std::string_view stderr_text) {
    std::vector<std::string_view> lines;
    std::string_view rest = stderr_text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    std::string tail;
    const std::size_t first = lines.size() > 5 ? lines.size() - 5 : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) tail += "\n";
        tail += lines[i];
    }
    const std::string code = exit_code ? "Some(" + std::to_string(*exit_code) + ")" : std::string("None");
    return "rsync failed (" + code + "): " + tail;
}

ipc::Failure rsync_signal_failure(int signal) {
    std::string name = std::to_string(signal);
    if (const char* abbrev = ::sigabbrev_np(signal)) name += std::string(" (SIG") + abbrev + ")";
    return ipc::Failure(ipc::RefusalKind::Signal, {"rsync", name});
}

std::optional<RsyncCause> rsync_cause(std::string_view stderr_text) {
    std::string_view rest = stderr_text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // "...: <the system's text> (<errno>)", as rsync reports a failed call.
        if (!line.ends_with(')')) continue;
        const auto open = line.rfind(" (");
        if (open == std::string_view::npos) continue;
        const std::string_view number = line.substr(open + 2, line.size() - open - 3);
        const auto error = disks::parse_unsigned(number);
        if (!error || *error > 4095) continue;
        // The writer of a pipe whose reader died first: what ended the
        // reader is the cause, if any line says it.
        if (*error == EPIPE) continue;
        const std::string_view before = line.substr(0, open);
        const auto colon = before.rfind(": ");
        if (colon == std::string_view::npos || colon + 2 >= before.size()) continue;
        return RsyncCause{std::string(before.substr(colon + 2)), static_cast<int>(*error)};
    }
    return std::nullopt;
}

TargetLook look_at_target(const std::string& point) {
    struct stat st {};
    if (::stat(point.c_str(), &st) != 0) return {TargetState::Gone, errno};
    struct statvfs vfs {};
    if (::statvfs(point.c_str(), &vfs) != 0) return {TargetState::Gone, errno};
    // A block device that left the system (a disk pulled out) is gone from
    // /sys while its file system stays mounted. Only where the kernel's
    // list of block devices can be read at all.
    const std::string blocks = platform::paths().sys + "/dev/block";
    const std::string entry = blocks + "/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    if (major(st.st_dev) != 0 && ::access(blocks.c_str(), F_OK) == 0 && ::access(entry.c_str(), F_OK) != 0 &&
        errno == ENOENT)
        return {TargetState::Gone, ENODEV};
    if (vfs.f_flag & ST_RDONLY) return {TargetState::ReadOnly, EROFS};
    if (vfs.f_files > 0 && vfs.f_ffree == 0) return {TargetState::Full, ENOSPC};
    // The copy runs as root and writes into the blocks kept for root: one
    // that reached them ran out of room, even where the file it failed on
    // was taken away again and left some free.
    if (vfs.f_bavail == 0) return {TargetState::Full, ENOSPC};
    // Without such a share, the free blocks statvfs counts still include
    // some no one may use (ext4 keeps them for its own metadata), so
    // root's room is measured by taking it: a file that is never linked,
    // given a little room. What is left below that holds no rest of a
    // system.
    constexpr off_t kRoom = 1 << 20;
    base::Fd probe(::open(point.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const int error = probe ? ::posix_fallocate(probe.get(), 0, kRoom) : errno;
    if (error == ENOSPC || error == EDQUOT) return {TargetState::Full, ENOSPC};
    if (error == EROFS) return {TargetState::ReadOnly, EROFS};
    return {};
}

ipc::Failure rsync_failure_reasons(const std::string& message, std::optional<int> exit_code,
                                   std::string_view stderr_text, const std::string& target) {
    const std::string code = exit_code ? std::to_string(*exit_code) : std::string();
    if (const auto cause = rsync_cause(stderr_text))
        return ipc::Failure(ipc::RefusalKind::CopyFailed, {message, cause->text, code, std::to_string(cause->error)});
    // rsync's receiver can die of a full target without a word (its sender
    // only says the pipe broke): the target itself says what happened.
    const TargetLook look = look_at_target(target);
    ipc::RefusalKind kind = ipc::RefusalKind::CopyError;
    switch (look.state) {
    case TargetState::Usable: return ipc::Failure(ipc::RefusalKind::CopyError, {message});
    case TargetState::Full: kind = ipc::RefusalKind::TargetFull; break;
    case TargetState::ReadOnly: kind = ipc::RefusalKind::TargetReadOnly; break;
    case TargetState::Gone: kind = ipc::RefusalKind::TargetGone; break;
    }
    return ipc::Failure(kind, {target, code, std::to_string(look.error), message});
}

std::string rsync_partial_failure(std::string_view stderr_text) {
    std::string_view first;
    std::string_view rest = stderr_text;
    while (!rest.empty() && first.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        first = line;
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    return "rsync failed (Some(23)): " + std::string(first);
}

std::expected<void, ipc::Failure> copy_system(const InstallHandle& handle) {
    const auto& paths = platform::paths();
    const Command cmd = rsync_command(paths.host_root, paths.target_root);
    base::ignore_sigpipe();

    base::SpawnOptions options;
    // rsync reads no input: its standard input is left as it is.
    options.stdin_mode = base::ChildStdin::Inherit;
    // A group of its own, so that a cancel reaches the receiver and generator
    // processes rsync forks as well.
    options.own_group = true;
    base::Child child;
    if (int e = base::spawn(cmd, options, child))
        return std::unexpected(ipc::Failure(ipc::RefusalKind::CopyError, {"spawn rsync: " + errno_text(e)}));
    const pid_t pid = child.pid;

    std::future<std::string> err_text = std::async(std::launch::async, [err = std::move(child.err)] {
        std::string text;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(err.get(), buf, sizeof buf);
            if (n > 0) text.append(buf, std::size_t(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        return text;
    });

    const int out_fd = child.out.get();
    std::string line;
    bool killed = false;
    char buf[8192];
    auto cancel_if_asked = [&] {
        if (!handle->cancel_requested()) return false;
        kill_rsync(pid);
        killed = true;
        return true;
    };
    while (!killed) {
        // The flag is also looked at while rsync is silent (a large file
        // with no progress line), so a cancel never waits for the next line.
        pollfd p{out_fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 250);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            cancel_if_asked();
            continue;
        }
        ssize_t n = ::read(out_fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(buf[i]);
            if (c != '\r' && c != '\n') {
                // Bytes stand for the characters of the same code.
                if (c < 0x80) {
                    line.push_back(char(c));
                } else {
                    line.push_back(char(0xC0 | (c >> 6)));
                    line.push_back(char(0x80 | (c & 0x3F)));
                }
                continue;
            }
            if (auto pct = progress_percent(line)) set_progress(handle, ipc::InstallPhase::Copy, copy_fraction(*pct));
            line.clear();
            if (cancel_if_asked()) break;
        }
    }
    child.out.reset();

    int status = 0;
    int wait_error = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            wait_error = errno;
            break;
        }
    }
    if (killed) wait_group_gone(pid);
    std::string errors;
    try {
        errors = err_text.get();
    } catch (...) {}
    if (wait_error)
        return std::unexpected(ipc::Failure(ipc::RefusalKind::CopyError, {"wait rsync: " + errno_text(wait_error)}));
    if (handle->cancel_requested()) {
        if (!killed) wait_group_gone(pid);
        return std::unexpected(ipc::Failure(ipc::RefusalKind::Cancelled));
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        // 24: files that vanished while the live system ran (logs, caches)
        // are not part of the copy. 23 is a copy with holes in it (a full
        // target, an unreadable file): its first error says which.
        if (code == 0 || code == 24) return {};
        if (code == 23) {
            const std::string text = base::utf8::lossy(errors);
            return std::unexpected(rsync_failure_reasons(rsync_partial_failure(text), code, text, paths.target_root));
        }
    }
    if (WIFSIGNALED(status)) {
        // Not rsync's own failure: something ended it (the OOM killer, a
        // user's kill). What it wrote last goes to the log; the user is
        // told which signal, which they can look up.
        const std::string tail = rsync_failure(std::nullopt, base::utf8::lossy(errors));
        std::fprintf(stderr, "install: %s\n", tail.c_str());
        return std::unexpected(rsync_signal_failure(WTERMSIG(status)));
    }
    // The last lines say only how rsync ended (a broken pipe); the cause,
    // a full target, may be lines before them: the failure names it.
    const std::string text = base::utf8::lossy(errors);
    const std::optional<int> code = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    return std::unexpected(rsync_failure_reasons(rsync_failure(code, text), code, text, paths.target_root));
}

} // namespace install
