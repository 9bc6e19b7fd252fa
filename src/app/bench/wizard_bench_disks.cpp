// The bench's own loop disks, and what a child says of its memory.

#include "app/bench/wizard_bench.hpp"

#include "platform/system_paths.hpp"
#include "support/command.hpp"
#include "support/compositors.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>

#include <unistd.h>

namespace wizard_bench {

void use_sys(const std::string& sys) {
    if (sys.empty()) return;
    platform::SystemPaths p = platform::paths();
    p.sys = sys;
    platform::set_paths(std::move(p));
}

namespace {

// One kind of file system a bench partition holds: the tool that makes it
// (with its options ahead of the device) and the least size it takes.
struct FsKindTool {
    std::vector<std::string> argv;
    std::uint64_t min_mib;
};

bool on_path(const std::string& tool) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    std::string::size_type at = 0;
    while (at <= path.size()) {
        const auto end = std::min(path.find(':', at), path.size());
        if (end > at && ::access((path.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// The kinds users' disks hold whose tools are installed here. XFS is left
// out: it takes at least 300 MiB, which a few thousand partitions of it
// would have to write.
std::vector<FsKindTool> installed_kinds() {
    const std::vector<FsKindTool> all = {
        {{"mkfs.ext4", "-q", "-F"}, 8},
        {{"mkfs.vfat"}, 8},
        {{"mkswap"}, 8},
        {{"mkfs.exfat"}, 8},
        {{"mkfs.ntfs", "-Q", "-F", "-q"}, 8},
        {{"mkfs.ext2", "-q", "-F"}, 8},
        {{"mkfs.btrfs", "-q", "-f"}, 120},
    };
    std::vector<FsKindTool> got;
    for (const FsKindTool& k : all)
        if (on_path(k.argv[0])) got.push_back(k);
    return got;
}

} // namespace

std::optional<BenchDisks> make_disks(const std::string& dir, int disks, int per_disk, std::string& why) {
    if (auto no = support::LoopDisk::unavailable()) {
        why = *no;
        return std::nullopt;
    }
    const std::vector<FsKindTool> kinds = installed_kinds();
    if (kinds.empty()) {
        why = "no mkfs tool is installed";
        return std::nullopt;
    }
    BenchDisks out;
    out.sys = dir + "/sys";
    std::filesystem::create_directories(out.sys + "/block");
    for (int d = 0; d < disks; ++d) {
        // Every partition holds a file system, and no two disks are alike:
        // each starts the kinds' turn at a place of its own and sizes its
        // partitions by its own turn, as disks that grew apart do.
        std::vector<const FsKindTool*> kind_of;
        // A GPT holds 128 entries unless told more.
        std::string script = per_disk > 128 ? "label: gpt\ntable-length: 256\n" : "label: gpt\n";
        std::uint64_t mib = 2;
        for (int n = 1; n <= per_disk; ++n) {
            const FsKindTool& k = kinds[std::size_t(n * 3 + d * 5 + n / 7) % kinds.size()];
            const std::uint64_t size = std::max<std::uint64_t>(k.min_mib, 8 + 4 * std::uint64_t((n + d) % 3));
            script += "size=" + std::to_string(size) + "MiB\n";
            mib += size;
            kind_of.push_back(&k);
        }
        auto disk = support::LoopDisk::partitioned(mib << 20, script);
        if (!disk) {
            why = disk.error();
            return std::nullopt;
        }
        // Formatted a few at a time: thousands of partitions one after the
        // other took minutes.
        constexpr int FORMATTERS = 4;
        std::vector<std::future<std::string>> formatters;
        for (int f = 0; f < FORMATTERS; ++f)
            formatters.push_back(std::async(std::launch::async, [&, f] {
                for (int n = 1 + f; n <= per_disk; n += FORMATTERS) {
                    std::vector<std::string> argv = kind_of[std::size_t(n - 1)]->argv;
                    if (argv[0] == "mkfs.ext4" || argv[0] == "mkfs.ext2")
                        argv.insert(argv.end(), {"-L", "data" + std::to_string(d) + "-" + std::to_string(n)});
                    argv.push_back(disk->part(std::uint32_t(n)));
                    auto r = support::run_command(argv);
                    if (r.exit_code != 0) return argv[0] + ": " + r.err;
                }
                return std::string();
            }));
        std::string failed;
        for (auto& f : formatters)
            if (std::string one = f.get(); !one.empty() && failed.empty()) failed = one;
        if (!failed.empty()) {
            why = failed;
            return std::nullopt;
        }
        out.partitions += per_disk;
        std::filesystem::create_directory_symlink("/sys/block/" + disk->name(), out.sys + "/block/" + disk->name());
        out.disks.push_back(std::move(*disk));
    }
    return out;
}

long peak_kib() {
    const std::string status = zem::test::read_file("/proc/self/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

} // namespace wizard_bench
