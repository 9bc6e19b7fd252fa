// The disk listing's time as the disks grow, on disks like users' own: loop
// disks of 250 partitions each, every partition formatted on its own with
// one of several file systems (ext4, FAT, swap, exFAT, NTFS, LUKS, btrfs and
// XFS where their tools are installed), a sysfs tree whose block directory
// lists only them, and `disks::enumerate` timed over one, four and twelve
// disks (3000 partitions); then the largest listing again while every
// processor this process may use but one runs a load of its own, as a
// compile beside the wizard would. Nothing is kept between runs: every run
// formats its disks afresh. Needs root and loop devices.

#include "disks/disks.hpp"
#include "platform/system_paths.hpp"
#include "support/command.hpp"
#include "support/loop_disk.hpp"
#include "support/temp_dir.hpp"

#include <base/units.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int PER_DISK = 250;
constexpr int ROUNDS = 5;
// Twelve times the partitions of one disk within fourteen and a half times
// its time, 3000 partitions under a second and a half, and no more than half
// as long again beside a busy machine.
constexpr double GROWTH_GOAL = 14.5;
constexpr double LARGEST_GOAL_MS = 1500.0;
constexpr double LOADED_GOAL = 1.5;

bool installed(const char* tool) {
    return support::run_command({"sh", "-c", std::string("command -v ") + tool}).exit_code == 0;
}

struct Kind {
    std::string name;
    std::uint64_t mib;             // the partition's size: each kind's smallest, near enough
    std::vector<std::string> argv; // the partition's node is appended
};

// The kinds in the order the partitions take them: the small, common ones
// fill most partitions, the large ones (sparse, so cheap) come now and then.
std::vector<Kind> layout(const std::string& key_file) {
    std::vector<Kind> small{
        {"ext4", 6, {"mkfs.ext4", "-q", "-F", "-L", "data"}},
        {"vfat", 6, {"mkfs.vfat"}},
        {"swap", 6, {"mkswap"}},
    };
    if (installed("mkfs.exfat")) small.push_back({"exfat", 6, {"mkfs.exfat"}});
    if (installed("mkfs.ntfs")) small.push_back({"ntfs", 6, {"mkfs.ntfs", "-Q", "-F", "-q"}});
    std::vector<Kind> rare;
    if (installed("cryptsetup"))
        rare.push_back({"crypto_LUKS",
                        6,
                        {"cryptsetup", "luksFormat", "--batch-mode", "--type", "luks1", "--pbkdf-force-iterations",
                         "1000", "--key-file", key_file}});
    if (installed("mkfs.btrfs")) rare.push_back({"btrfs", 128, {"mkfs.btrfs", "-q", "-f"}});
    if (installed("mkfs.xfs")) rare.push_back({"xfs", 320, {"mkfs.xfs", "-q", "-f"}});
    std::vector<Kind> out;
    for (int i = 0; i < PER_DISK; ++i) {
        // Every tenth partition one of the rarer kinds, in turn.
        if (!rare.empty() && i % 10 == 9) out.push_back(rare[(i / 10) % rare.size()]);
        else out.push_back(small[std::size_t(i - i / 10) % small.size()]);
    }
    return out;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
}

// Runs `jobs` on as many threads as this process has processors; the first
// error, if any.
std::optional<std::string> in_parallel(std::vector<std::vector<std::string>> jobs) {
    std::atomic<std::size_t> next{0};
    std::mutex m;
    std::optional<std::string> error;
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            auto r = support::run_command(jobs[i]);
            if (r.exit_code != 0) {
                std::lock_guard lock(m);
                if (!error) error = jobs[i][0] + " " + jobs[i].back() + ": " + r.err;
            }
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t n = std::max<std::size_t>(1, allowed_cpus().size()); n > 0; --n) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    return error;
}

// One disk, its partitions formatted as `kinds` says.
std::expected<support::LoopDisk, std::string> formatted_disk(const std::vector<Kind>& kinds,
                                                             std::map<std::string, int>& count) {
    std::string script = "label: gpt\ntable-length: " + std::to_string(PER_DISK) + "\n";
    std::uint64_t mib = 2;
    for (const auto& k : kinds) {
        script += "size=" + std::to_string(k.mib) + "MiB\n";
        mib += k.mib;
    }
    auto disk = support::LoopDisk::partitioned(mib * base::MIB, script);
    if (!disk) return disk;
    std::vector<std::vector<std::string>> jobs;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        auto argv = kinds[i].argv;
        argv.push_back(disk->part(std::uint32_t(i + 1)));
        jobs.push_back(std::move(argv));
        ++count[kinds[i].name];
    }
    if (auto e = in_parallel(std::move(jobs))) return std::unexpected(*e);
    return disk;
}

// A compile's kind of load on processor `cpu`: arithmetic over a buffer,
// and the buffer written to a file of its own and synced now and then.
pid_t busy_on(int cpu, const std::string& file) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    (void)sched_setaffinity(0, sizeof set, &set);
    std::vector<std::uint64_t> buf(1 << 17);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::uint64_t x = std::uint64_t(cpu) + 1;
    for (unsigned round = 0;; ++round) {
        for (auto& v : buf) v = x = x * 6364136223846793005ull + 1442695040888963407ull;
        if (fd >= 0) {
            (void)::pwrite(fd, buf.data(), buf.size() * sizeof buf[0], off_t(round % 64) * off_t(sizeof buf[0]) << 17);
            if (round % 16 == 0) (void)::fdatasync(fd);
        }
    }
}

// The median listing time and the partitions it listed.
std::pair<double, std::size_t> time_listing() {
    std::vector<double> times;
    std::size_t listed = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        const auto t0 = Clock::now();
        const auto found = disks::enumerate();
        times.push_back(ms(Clock::now() - t0));
        listed = 0;
        for (const auto& d : found)
            for (const auto& p : d.partitions) listed += !p.free && p.fs;
    }
    return {median(times), listed};
}

} // namespace

int main(int argc, char** argv) {
    // Fewer disks for a quick look (a profile): the goals need all twelve.
    const int largest = argc > 1 ? std::atoi(argv[1]) : 12;
    if (auto why = support::LoopDisk::unavailable()) {
        std::fprintf(stderr, "listing_bench: %s\n", why->c_str());
        return 1;
    }
    support::TempDir work;
    const std::string sys = work / "sys";
    sfs::create_directories(sys + "/block");
    platform::SystemPaths paths = platform::paths();
    paths.sys = sys;
    platform::set_paths(paths);
    const std::string key = work / "key";
    if (support::run_command({"sh", "-c", "printf bench > " + key}).exit_code != 0) return 1;

    const std::vector<Kind> kinds = layout(key);
    std::map<std::string, int> count;
    std::vector<support::LoopDisk> disks;
    std::vector<std::pair<std::size_t, double>> figures;
    const auto made = Clock::now();
    // Every disk is made first, and its writes are on the disk before any
    // listing is timed: no formatting runs beside the listings.
    while (int(disks.size()) < std::min(largest, 12)) {
        auto d = formatted_disk(kinds, count);
        if (!d) {
            std::fprintf(stderr, "listing_bench: %s\n", d.error().c_str());
            return 1;
        }
        disks.push_back(std::move(*d));
    }
    ::sync();
    std::string mix;
    for (const auto& [name, n] : count) mix += (mix.empty() ? "" : ", ") + name + " " + std::to_string(n);
    std::printf("[disks][bench] formatted: %s (made in %.0f s)\n", mix.c_str(), ms(Clock::now() - made) / 1000);
    std::size_t shown = 0;
    for (std::size_t want : {1u, 4u, 12u}) {
        if (want > disks.size()) break;
        for (; shown < want; ++shown)
            sfs::create_directory_symlink("/sys/block/" + disks[shown].name(), sys + "/block/" + disks[shown].name());
        const auto [m, listed] = time_listing();
        figures.emplace_back(listed, m);
        std::printf("[disks][bench] listing %zu formatted partitions on %zu disks: %.1f ms (median of %d)\n", listed,
                    shown, m, ROUNDS);
        std::fflush(stdout);
    }
    if (figures.size() < 3) return 0;

    // The same listing beside a busy machine.
    const std::vector<int> cpus = allowed_cpus();
    std::vector<pid_t> load;
    for (std::size_t i = 1; i < cpus.size(); ++i)
        if (const pid_t pid = busy_on(cpus[i], work / ("load" + std::to_string(i))); pid > 0) load.push_back(pid);
    const double loaded = time_listing().first;
    for (pid_t pid : load) ::kill(pid, SIGKILL);
    for (pid_t pid : load) ::waitpid(pid, nullptr, 0);

    const double at_one = figures[0].second, at_all = figures[2].second;
    const double growth = at_all / at_one;
    const double slower = loaded / at_all;
    std::printf("[disks][bench] listing %zu against %zu partitions: %.2f× (goal at most %.1f×)\n", figures[2].first,
                figures[0].first, growth, GROWTH_GOAL);
    std::printf("[disks][bench] listing %zu partitions: %.1f ms (goal under %.0f ms)\n", figures[2].first, at_all,
                LARGEST_GOAL_MS);
    std::printf("[disks][bench] listing %zu partitions with %zu of %zu processors busy: %.1f ms, %.2f× the quiet "
                "figure (goal at most %.1f×)\n",
                figures[2].first, load.size(), cpus.size(), loaded, slower, LOADED_GOAL);
    bool ok = true;
    if (growth > GROWTH_GOAL) {
        std::printf("goal missed: the listing grows faster than its partitions\n");
        ok = false;
    }
    if (at_all > LARGEST_GOAL_MS) {
        std::printf("goal missed: the listing of %zu partitions\n", figures[2].first);
        ok = false;
    }
    if (slower > LOADED_GOAL) {
        std::printf("goal missed: the listing beside a busy machine\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
