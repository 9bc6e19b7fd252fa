#include "install/program_guard.hpp"

#include <base/files.hpp>
#include <base/process.hpp>
#include "platform/system_paths.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace install {

namespace {

// Killed programs end within moments; one in the middle of a write to a
// slow disk finishes that write first.
constexpr std::chrono::seconds PROGRAM_END_LIMIT{20};
// A program asked to end gets this long to write what it holds before it is
// killed.
constexpr std::chrono::seconds PROGRAM_GRACE{2};

std::string link_text(const std::string& path) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

bool at_or_below(const std::string& path, const std::string& root) {
    return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

std::string process_name(const std::string& proc, pid_t pid) {
    std::string name;
    if (auto text = base::read_file(proc + "/" + std::to_string(pid) + "/comm")) name = *text;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// The live programs running inside `root` that started at `since` or later,
// by number, with their start stamps. Exited ones (zombies) have neither a
// root nor a working directory to read, so they are not counted.
std::map<pid_t, unsigned long long> programs_in(const std::string& proc, const std::string& root,
                                                unsigned long long since) {
    std::map<pid_t, unsigned long long> found;
    const std::string own_namespace = link_text(proc + "/self/ns/mnt");
    const pid_t self = ::getpid();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char* rest = nullptr;
        const long n = std::strtol(name.c_str(), &rest, 10);
        if (n <= 0 || !rest || *rest || n == self) continue;
        const std::string dir = proc + "/" + name;
        // Paths read through another namespace's links would name other files.
        if (own_namespace.empty() || link_text(dir + "/ns/mnt") != own_namespace) continue;
        if (!at_or_below(link_text(dir + "/root"), root) && !at_or_below(link_text(dir + "/cwd"), root)) continue;
        auto stamp = base::process_stamp(proc, static_cast<pid_t>(n));
        if (stamp && stamp->start >= since) found[static_cast<pid_t>(n)] = stamp->start;
    }
    return found;
}

} // namespace

std::expected<void, std::string> guard_programs() {
    const auto& p = platform::paths();
    std::error_code ec;
    std::filesystem::create_directories(p.run_dir, ec);
    if (ec) return std::unexpected("mkdir " + p.run_dir + ": " + ec.message());
    const std::string record = p.program_record();
    const auto left = base::end_recorded_programs(record, p.proc, PROGRAM_END_LIMIT);
    if (!left.empty()) {
        std::string groups;
        for (pid_t g : left) groups += " " + std::to_string(g);
        std::fprintf(stderr, "daemon: programs of an earlier run are still running in process group(s)%s\n",
                     groups.c_str());
    }
    if (auto g = base::guard_programs(record, p.proc); !g) return std::unexpected("guard programs: " + g.error());
    return {};
}

unsigned long long thread_start_stamp() {
    auto stamp = base::process_stamp(platform::paths().proc, static_cast<pid_t>(::gettid()));
    return stamp ? stamp->start : 0;
}

std::expected<void, ipc::Failure> end_programs_in(const std::string& root, unsigned long long since) {
    const std::string& proc = platform::paths().proc;
    const auto start = std::chrono::steady_clock::now();
    std::map<pid_t, unsigned long long> asked; // sent SIGTERM
    for (;;) {
        const auto left = programs_in(proc, root, since);
        if (left.empty()) return {};
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= PROGRAM_END_LIMIT) {
            std::string names;
            for (const auto& [pid, started] : left)
                names += (names.empty() ? "" : ", ") + std::to_string(pid) + " (" + process_name(proc, pid) + ")";
            return std::unexpected(ipc::Failure(ipc::RefusalKind::ProgramsLeft, {root, names}));
        }
        for (const auto& [pid, started] : left) {
            const bool late = waited >= PROGRAM_GRACE;
            if (!late && asked.contains(pid) && asked[pid] == started) continue;
            // Signalled only while the number is still the program found.
            auto now = base::process_stamp(proc, pid);
            if (!now || now->start != started) continue;
            if (!late)
                std::fprintf(stderr, "install: ending %d (%s), still running in the target\n", int(pid),
                             process_name(proc, pid).c_str());
            ::kill(pid, late ? SIGKILL : SIGTERM);
            asked[pid] = started;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace install
