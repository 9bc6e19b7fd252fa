// Installs a source tree of 150 MB, then of a little over 1 GB and of 4 GB, through the engine's real
// pipeline onto a loop disk, copies the same tree with a bare "rsync -aHAX"
// onto an identical, freshly formatted target and flushes that target alone,
// and prints both times and their ratio, on a quiet machine and on one whose
// other cores the bench keeps busy itself. Needs root and loop devices.
// Arguments name the trees to run ("small", "medium", "big"); none runs all.
//
// The engine's install is timed from the user's tap on Install, which may
// come right after the language is picked: the locale begun at that pick is
// started on the clock and waited for within it, as the user waits for it.
//
// The tree is a Debian root (the tests' debootstrap tree) padded with large
// and small files, on a tmpfs so that both copies read it at the same speed.
// It boots as an extlinux board, whose boot-loader step runs inside the copy
// (a logging stand-in for u-boot-update and update-initramfs there).

#include <base/units.hpp>
#include "install/engine.hpp"
#include "install/pipeline.hpp"
#include "install/scratch.hpp"
#include "platform/system_paths.hpp"
#include "support/debian_root.hpp"
#include "support/loop_disk.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <expected>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using base::MIB;

bool must(const support::CommandResult& r, const char* what) {
    if (r.exit_code == 0) return true;
    std::fprintf(stderr, "install_bench: %s failed: %s%s\n", what, r.out.c_str(), r.err.c_str());
    return false;
}

void write_file(const std::string& path, const std::string& text, sfs::perms mode = sfs::perms(0644)) {
    sfs::create_directories(sfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    sfs::permissions(path, mode);
}

// Fills `dir` with pseudo-random data: `big` files of `big_bytes` and
// `small` files of 8 KiB spread over subdirectories.
void pad(const std::string& dir, int big, std::uint64_t big_bytes, int small) {
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(MIB / 8);
    for (int i = 0; i < big; ++i) {
        const std::string path = dir + "/big/blob-" + std::to_string(i);
        sfs::create_directories(sfs::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        for (std::uint64_t done = 0; done < big_bytes; done += MIB) {
            for (auto& w : block) w = rng();
            out.write(reinterpret_cast<const char*>(block.data()), MIB);
        }
    }
    std::string small_data(8192, '\0');
    for (int i = 0; i < small; ++i) {
        for (auto& c : small_data) c = char(rng());
        const std::string path = dir + "/small/d" + std::to_string(i / 100) + "/f" + std::to_string(i);
        sfs::create_directories(sfs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << small_data;
    }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Untimed, before either side starts: what the last run, the padding or any
// other process left dirty is written out first, so that neither side pays
// for it (a previous round's last writes once made the next copy a fifth
// slower, whichever side it was).
void settle() { (void)support::run_command({"sync"}); }

// The engine's whole install onto a fresh loop disk; its time in seconds.
std::expected<double, int> engine_run(std::uint64_t disk_bytes) {
    auto disk = support::LoopDisk::create(disk_bytes);
    if (!disk) {
        std::fprintf(stderr, "install_bench: loop disk: %s\n", disk.error().c_str());
        return std::unexpected(1);
    }
    ipc::InstallPlan plan;
    plan.disk = disk->path();
    plan.mode = ipc::TargetMode::WholeDisk{};
    plan.locale = "en";
    plan.account = ipc::AccountSetup{"bench", "benchbox", "bench password"};
    auto handle = std::make_shared<install::InstallStatus>();
    install::MountList mounts;
    std::map<ipc::InstallPhase, Clock::time_point> phase_start;
    settle();
    // As in the wizard, the locale is begun when the language is picked;
    // here the user taps Install at once, so none of its time is hidden.
    const auto start = Clock::now();
    install::ScratchShelf shelf;
    (void)shelf.prepare(plan.locale);
    std::atomic<bool> running{true};
    std::thread watch([&] {
        while (running.load()) {
            auto s = handle->snapshot();
            phase_start.try_emplace(s.phase, Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto outcome = install::run_pipeline(plan, handle, mounts, &shelf);
    const auto end = Clock::now();
    running.store(false);
    watch.join();
    (void)install::unmount_all(mounts);
    if (!outcome) {
        std::fprintf(stderr, "install_bench: install failed: %s\n", outcome.error().text().c_str());
        return std::unexpected(1);
    }
    auto phase = [&](ipc::InstallPhase p, std::optional<ipc::InstallPhase> next) {
        auto a = phase_start.find(p);
        if (a == phase_start.end()) return 0.0;
        if (!next) return seconds(end - a->second);
        auto b = phase_start.find(*next);
        return b == phase_start.end() ? 0.0 : seconds(b->second - a->second);
    };
    using P = ipc::InstallPhase;
    std::printf("  engine: partition %.2f, format %.2f, copy %.2f, boot loader %.2f, finalize and sync %.2f s\n",
                phase(P::Partition, P::Format), phase(P::Format, P::Copy), phase(P::Copy, P::Bootloader),
                phase(P::Bootloader, P::Finalize), phase(P::Finalize, std::nullopt));
    return seconds(end - start);
}

// The same layout and file system on a fresh loop disk, then the bare copy
// and a flush of that file system alone (syncfs, as the engine flushes only
// its target: a machine-wide sync would also wait for every other process's
// dirty data and flatter the engine); the copy's time in seconds.
std::expected<double, int> bare_run(const std::string& source, const std::string& mount_point,
                                    std::uint64_t disk_bytes) {
    auto disk = support::LoopDisk::create(disk_bytes);
    if (!disk) {
        std::fprintf(stderr, "install_bench: loop disk: %s\n", disk.error().c_str());
        return std::unexpected(1);
    }
    // The engine's layout for an extlinux board: one root from 16 MiB on.
    if (!must(support::run_command({"sfdisk", "-q", disk->path()}, "label: gpt\nstart=32768,type=L\n"), "sfdisk"))
        return std::unexpected(1);
    if (!disk->refresh()) return std::unexpected(1);
    if (!must(support::run_command({"mkfs.ext4", "-F", "-q", "-L", "tavix-root", disk->part(1)}), "mkfs"))
        return std::unexpected(1);
    sfs::create_directories(mount_point);
    if (!must(support::run_command({"mount", disk->part(1), mount_point}), "mount")) return std::unexpected(1);
    settle();
    const auto start = Clock::now();
    bool copied = must(support::run_command({"rsync", "-aHAX", source + "/", mount_point + "/"}), "rsync");
    const auto mid = Clock::now();
    copied = copied && must(support::run_command({"sync", "-f", mount_point}), "syncfs");
    const auto end = Clock::now();
    std::printf("  bare: rsync %.2f, syncfs %.2f s\n", seconds(mid - start), seconds(end - mid));
    (void)support::run_command({"umount", mount_point});
    if (!copied) return std::unexpected(1);
    return seconds(end - start);
}

// The other work of a busy machine, started by the bench itself: a compile
// run over and over on each core the bench may use but one, so that the
// install has a core of its own and shares the rest. Ended with its
// processes when it goes.
class Load {
public:
    explicit Load(const std::string& dir) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return;
        std::vector<int> cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &mask)) cpus.push_back(c);
        const std::string source = dir + "/load.cpp";
        write_file(source, "#include <map>\n#include <regex>\n#include <string>\n#include <vector>\n"
                           "int main(int c, char** v) {\n"
                           "  std::map<std::string, std::vector<std::regex>> m;\n"
                           "  m[v[0]].emplace_back(v[c - 1]);\n"
                           "  return std::regex_match(v[0], m[v[0]].front());\n}\n");
        const std::string loop = "while :; do c++ -O2 -c -o /dev/null " + source + " || exit 1; done";
        for (std::size_t i = 1; i < cpus.size(); ++i) {
            const pid_t pid = ::fork();
            if (pid < 0) break;
            if (pid == 0) {
                ::setpgid(0, 0);
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpus[i], &one);
                (void)::sched_setaffinity(0, sizeof one, &one);
                ::execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::setpgid(pid, pid);
            groups_.push_back(pid);
        }
        if (cpus.size() > 1) std::printf("load: a compile looping on each of %zu cores\n", cpus.size() - 1);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    ~Load() {
        for (pid_t g : groups_) ::kill(-g, SIGKILL);
        for (pid_t g : groups_) {
            int status = 0;
            while (::waitpid(g, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    bool busy() const { return !groups_.empty(); }

private:
    std::vector<pid_t> groups_;
};

} // namespace

int main(int argc, char** argv) {
    if (auto why = support::LoopDisk::unavailable()) {
        std::fprintf(stderr, "install_bench: %s\n", why->c_str());
        return 1;
    }
    auto tree = support::debian_root();
    if (!tree) {
        std::fprintf(stderr, "install_bench: %s\n", tree.error().c_str());
        return 1;
    }
    if (auto r = support::enter_private_mounts(); !r) {
        std::fprintf(stderr, "install_bench: %s\n", r.error().c_str());
        return 1;
    }
    support::TempDir work;
    const std::string source = work / "source";
    sfs::create_directories(source);
    if (!must(support::run_command({"mount", "-t", "tmpfs", "-o", "size=5g,mode=0755", "tmpfs", source}), "tmpfs"))
        return 1;
    // Unmounted on every way out, before the scratch directory goes.
    struct Unmount {
        std::string path;
        ~Unmount() { (void)support::run_command({"umount", "-l", path}); }
    } unmount_source{source};
    if (auto r = support::copy_debian_root(source); !r) {
        std::fprintf(stderr, "install_bench: copy tree: %s\n", r.error().c_str());
        return 1;
    }
    write_file(source + "/boot/extlinux/extlinux.conf", "label tavix\n");
    write_file(source + "/var/lib/tavix-installer/install-pending", "");
    for (const char* n : {"u-boot-update", "update-initramfs"})
        write_file(source + "/usr/local/sbin/" + n,
                   std::string("#!/bin/sh\n# Stand-in: cannot run on this machine.\necho \"") + n +
                       " $*\" >> /var/log/tavix-standins.log\n",
                   sfs::perms(0755));
    platform::SystemPaths paths = platform::paths();
    paths.host_root = source;
    paths.target_root = work / "target";
    paths.scratch_root = work / "scratch";
    // As on a live medium, "/" is an overlay: no disk of its own whose U-Boot
    // area would be copied.
    write_file(work / "proc/self/mounts", "overlay / overlay rw 0 0\n");
    // The disk is opened once by path and reopened through its descriptor
    // under proc/self/fd, so this stand-in hands on the process's real ones.
    sfs::create_symlink("/proc/self/fd", work / "proc/self/fd");
    paths.proc = work / "proc";
    platform::set_paths(paths);

    // A small tree first (the engine's fixed steps show most there), then
    // one of a little over 1 GB and one of 4 GB (their time is the copy's).
    // Both sides of a size get disks of one size: formatting is part of the
    // engine's time, and a larger disk takes longer to format.
    struct Size {
        const char* name;
        int big, small;
        double goal;
        std::uint64_t disk_bytes;
        // Other work on the machine disturbs single runs: a few rounds, the
        // order of the two alternating, and the median of the ratios. Five
        // for the large trees: the copy of the same 4 GB tree varied by a
        // tenth from one round to the next here, as much as the goal's
        // margin, and three left the median to one round. Nine for the
        // small one, whose rounds are short: its ratio moved from 1.14 to
        // 1.35 between the rounds of one run.
        int rounds;
    };
    const std::vector<Size> sizes = {{"150 MB", 2, 1000, 1.3, 4096 * MIB, 9},
                                     {"1.2 GB", 48, 5000, 1.05, 4096 * MIB, 5},
                                     {"4 GB", 180, 20000, 1.05, 8192 * MIB, 5}};
    std::vector<std::string> wanted(argv + 1, argv + argc);
    const char* keys[] = {"small", "medium", "big"};
    bool met = true;
    int round_no = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Size& size = sizes[i];
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), keys[i]) == wanted.end()) continue;
        pad(source, size.big, 20 * MIB, size.small);
        auto du = support::run_command({"du", "-sb", source});
        std::printf("source tree (%s): %s bytes; the engine's install is timed from the language's pick on\n",
                    size.name, du.out.substr(0, du.out.find('\t')).c_str());
        for (const bool loaded : {false, true}) {
            std::optional<Load> load;
            if (loaded) {
                load.emplace(std::string(work.path()));
                if (!load->busy()) {
                    std::printf("%s loaded: skipped, the bench has a single core\n", size.name);
                    continue;
                }
            }
            const char* mode = loaded ? "loaded" : "quiet";
            auto uptime = support::run_command({"uptime"});
            std::printf("%s %s: %s", size.name, mode, uptime.out.c_str());
            const int rounds = size.rounds;
            std::vector<double> ratios;
            for (int round = 0; round < rounds; ++round, ++round_no) {
                double engine_s = 0, bare_s = 0;
                bool ok = true;
                auto run_engine = [&] {
                    auto r = engine_run(size.disk_bytes);
                    ok &= r.has_value();
                    if (r) engine_s = *r;
                };
                auto run_bare = [&] {
                    auto r = bare_run(source, work / ("bare-" + std::to_string(round_no)), size.disk_bytes);
                    ok &= r.has_value();
                    if (r) bare_s = *r;
                };
                if (round % 2 == 0) {
                    run_engine();
                    run_bare();
                } else {
                    run_bare();
                    run_engine();
                }
                if (!ok) return 1;
                ratios.push_back(engine_s / bare_s);
                std::printf("%s %s round %d: engine %.2f s, bare %.2f s, ratio %.3f\n", size.name, mode, round + 1,
                            engine_s, bare_s, engine_s / bare_s);
                std::fflush(stdout);
            }
            std::sort(ratios.begin(), ratios.end());
            const double ratio = ratios[rounds / 2];
            std::printf("ratio engine / bare at %s, %s (median of %d): %.3f (goal at most %.2f×)\n", size.name, mode,
                        rounds, ratio, size.goal);
            if (ratio > size.goal) {
                std::printf("goal missed: the engine's install of %s against the bare copy, %s\n", size.name, mode);
                met = false;
            }
        }
    }
    return met ? 0 : 1;
}
