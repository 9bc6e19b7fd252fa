// The disk listing's time as the disks grow: loop disks of fifty partitions
// each (most holding a file system), a sysfs tree whose block directory
// lists only them, and `disks::enumerate` timed over 100, 300, 1000 and 3000
// partitions. A listing that grows faster than its partitions shows here as
// a ratio well above the partitions' own. Needs root and loop devices.

#include <base/units.hpp>
#include "disks/disks.hpp"
#include "platform/system_paths.hpp"
#include "support/command.hpp"
#include "support/loop_disk.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace sfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int PER_DISK = 50;
constexpr std::uint64_t PART_MIB = 4;
constexpr int ROUNDS = 5;
// The listing at 3000 partitions against 300: ten times the partitions,
// within twelve times the time, and under a second and a half.
constexpr double GROWTH_GOAL = 12.0;
constexpr double LARGEST_GOAL_MS = 1500.0;

std::uint64_t disk_bytes() { return (PER_DISK * PART_MIB + 2) * base::MIB; }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One disk formatted as every bench disk is: ext4, FAT, swap and an empty
// partition in turn. The others are byte copies of it, written through
// their own device, which is much faster than formatting each.
std::expected<support::LoopDisk, std::string> template_disk() {
    std::string script = "label: gpt\n";
    for (int i = 0; i < PER_DISK; ++i) script += "size=" + std::to_string(PART_MIB) + "MiB\n";
    auto disk = support::LoopDisk::partitioned(disk_bytes(), script);
    if (!disk) return disk;
    for (int n = 1; n <= PER_DISK; ++n) {
        const std::string part = disk->part(std::uint32_t(n));
        std::vector<std::string> argv;
        switch (n % 4) {
        case 1: argv = {"mkfs.ext4", "-q", "-L", "data" + std::to_string(n), part}; break;
        case 2: argv = {"mkfs.vfat", part}; break;
        case 3: argv = {"mkswap", part}; break;
        default: break;
        }
        if (argv.empty()) continue;
        if (auto r = support::run_command(argv); r.exit_code != 0) return std::unexpected(argv[0] + ": " + r.err);
    }
    return disk;
}

std::expected<support::LoopDisk, std::string> copy_of(const support::LoopDisk& from) {
    auto disk = support::LoopDisk::create(disk_bytes());
    if (!disk) return disk;
    auto r = support::run_command(
        {"dd", "if=" + from.path(), "of=" + disk->path(), "bs=4M", "conv=sparse,fsync", "status=none"});
    if (r.exit_code != 0) return std::unexpected("dd: " + r.err);
    if (auto nodes = disk->refresh(); !nodes) return std::unexpected(nodes.error());
    return disk;
}

} // namespace

int main(int argc, char** argv) {
    // A smaller largest listing for a quick look (a profile): the goals need all four.
    const int largest = argc > 1 ? std::atoi(argv[1]) : 3000;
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

    auto first = template_disk();
    if (!first) {
        std::fprintf(stderr, "listing_bench: %s\n", first.error().c_str());
        return 1;
    }
    std::vector<support::LoopDisk> disks;
    auto add = [&](support::LoopDisk d) {
        sfs::create_directory_symlink("/sys/block/" + d.name(), sys + "/block/" + d.name());
        disks.push_back(std::move(d));
    };
    add(std::move(*first));

    std::vector<std::pair<int, double>> figures;
    for (int partitions : {100, 300, 1000, 3000}) {
        if (partitions > largest) break;
        const int want = (partitions + PER_DISK - 1) / PER_DISK;
        while (int(disks.size()) < want) {
            auto d = copy_of(disks.front());
            if (!d) {
                std::fprintf(stderr, "listing_bench: %s\n", d.error().c_str());
                return 1;
            }
            add(std::move(*d));
        }
        std::vector<double> times;
        std::size_t listed = 0;
        for (int i = 0; i < ROUNDS; ++i) {
            const auto t0 = Clock::now();
            const auto found = disks::enumerate();
            times.push_back(ms(Clock::now() - t0));
            listed = 0;
            for (const auto& d : found)
                for (const auto& p : d.partitions) listed += !p.free;
        }
        const double m = median(times);
        figures.emplace_back(int(listed), m);
        std::printf("[disks][bench] listing %zu partitions on %zu disks: %.1f ms (median of %d)\n", listed,
                    disks.size(), m, ROUNDS);
        std::fflush(stdout);
    }
    if (figures.size() < 4) return 0;
    const double at_300 = figures[1].second, at_3000 = figures[3].second;
    const double growth = at_3000 / at_300;
    std::printf("[disks][bench] listing %d against %d partitions: %.2f× (goal at most %.0f×)\n", figures[3].first,
                figures[1].first, growth, GROWTH_GOAL);
    std::printf("[disks][bench] listing %d partitions: %.1f ms (goal under %.0f ms)\n", figures[3].first, at_3000,
                LARGEST_GOAL_MS);
    bool ok = true;
    if (growth > GROWTH_GOAL) {
        std::printf("goal missed: the listing grows faster than its partitions\n");
        ok = false;
    }
    if (at_3000 > LARGEST_GOAL_MS) {
        std::printf("goal missed: the listing of %d partitions\n", figures[3].first);
        ok = false;
    }
    return ok ? 0 : 1;
}
