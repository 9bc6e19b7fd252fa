// The bench's own loop disks, and what a child says of its memory.

#include "app/bench/wizard_bench.hpp"

#include "platform/system_paths.hpp"
#include "support/command.hpp"
#include "support/compositors.hpp"

#include <cstdlib>
#include <filesystem>

namespace wizard_bench {

void use_sys(const std::string& sys) {
    if (sys.empty()) return;
    platform::SystemPaths p = platform::paths();
    p.sys = sys;
    platform::set_paths(std::move(p));
}

std::optional<BenchDisks> make_disks(const std::string& dir, int disks, int per_disk, std::string& why) {
    if (auto no = support::LoopDisk::unavailable()) {
        why = *no;
        return std::nullopt;
    }
    BenchDisks out;
    out.sys = dir + "/sys";
    std::filesystem::create_directories(out.sys + "/block");
    // A GPT holds 128 entries unless told more.
    std::string script = per_disk > 128 ? "label: gpt\ntable-length: 256\n" : "label: gpt\n";
    for (int i = 0; i < per_disk; ++i) script += "size=8MiB\n";
    for (int d = 0; d < disks; ++d) {
        auto disk = support::LoopDisk::partitioned(std::uint64_t(per_disk * 8 + 2) << 20, script);
        if (!disk) {
            why = disk.error();
            return std::nullopt;
        }
        for (int n = 1; n <= per_disk; ++n) {
            const std::string part = disk->part(std::uint32_t(n));
            std::vector<std::string> argv;
            switch (n > 10 ? 0 : n % 4) {
            case 1: argv = {"mkfs.ext4", "-q", "-L", "data" + std::to_string(n), part}; break;
            case 2: argv = {"mkfs.vfat", part}; break;
            case 3: argv = {"mkswap", part}; break;
            default: break; // left empty
            }
            if (!argv.empty()) {
                auto r = support::run_command(argv);
                if (r.exit_code != 0) {
                    why = argv[0] + ": " + r.err;
                    return std::nullopt;
                }
            }
            ++out.partitions;
        }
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
