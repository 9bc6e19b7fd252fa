// Every file-system kind the disk page lists, shrunk and grown through the
// real daemon on a loop disk: each file system checked afterwards by its
// own tool and its size read back by its own tool, against what the batch
// answered. A kind the batch has no tool for keeps its size when its
// partition grows, and is never shrunk.
#include "disk_ops_fixtures.hpp"

#include <regex>

namespace disk_ops_kinds_test {

using namespace disk_ops_fixtures;

namespace {

// The partition's size before, and the sizes asked for.
constexpr std::uint64_t BEFORE = 320 * MIB, SMALLER = 288 * MIB, LARGER = 400 * MIB;

std::optional<std::uint64_t> number_after(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
    return std::stoull(m[1]);
}

// The file system's size as its own tool reads it; nothing where it has
// none (a LUKS header fills whatever holds it).
std::optional<std::uint64_t> ext_size(const LoopDisk&, const std::string& node) { return ext_bytes(node); }
std::optional<std::uint64_t> fat_size(const LoopDisk& d, const std::string&) {
    return number_after(run_command({"fatresize", "--info", "-n", "1", d.path()}).out, R"(Cur size: (\d+))");
}
std::optional<std::uint64_t> ntfs_size(const LoopDisk&, const std::string& node) {
    return number_after(run_command({"ntfsresize", "--info", "--force", "--no-progress-bar", node}).out,
                        R"(Current volume size: (\d+) bytes)");
}
std::optional<std::uint64_t> btrfs_size(const LoopDisk&, const std::string& node) {
    return number_after(run_command({"btrfs", "inspect-internal", "dump-super", node}).out, R"(\ntotal_bytes\s+(\d+))");
}
std::optional<std::uint64_t> xfs_size(const LoopDisk&, const std::string& node) {
    auto out = run_command({"xfs_db", "-r", "-c", "sb 0", "-c", "p dblocks blocksize", node}).out;
    auto blocks = number_after(out, R"(dblocks = (\d+))"), size = number_after(out, R"(blocksize = (\d+))");
    if (!blocks || !size) return std::nullopt;
    return *blocks * *size;
}
std::optional<std::uint64_t> exfat_size(const LoopDisk&, const std::string& node) {
    auto out = run_command({"dump.exfat", node}).out;
    auto sectors = number_after(out, R"(Volume Length\(sectors\):\s+(\d+))");
    auto shift = number_after(out, R"(Sector Size Bits:\s+(\d+))");
    if (!sectors || !shift || *shift > 12) return std::nullopt;
    return *sectors << *shift;
}
// A version 1 swap header: its last usable page, counted from 0, after the
// 1024 bytes of boot bits and the version.
std::optional<std::uint64_t> swap_size(const LoopDisk&, const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::uint32_t last_page = 0;
    const bool read = ::pread(fd, &last_page, sizeof last_page, 1028) == sizeof last_page;
    ::close(fd);
    if (!read) return std::nullopt;
    return (std::uint64_t(last_page) + 1) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

struct Kind {
    const char* type; // as blkid names it, and as the wizard sends it
    std::vector<std::string> make;
    std::vector<std::string> check;
    std::optional<std::uint64_t> (*size)(const LoopDisk&, const std::string&);
    bool resized; // the batch resizes it with its partition
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"ext4", {"mkfs.ext4", "-q"}, {"e2fsck", "-f", "-n"}, ext_size, true},
        {"ext2", {"mkfs.ext2", "-q"}, {"e2fsck", "-f", "-n"}, ext_size, true},
        {"vfat", {"mkfs.vfat", "-F", "32"}, {"fsck.vfat", "-n"}, fat_size, true},
        {"ntfs", {"mkntfs", "-q", "-f", "-c", "4096"}, {"ntfsfix", "--no-action"}, ntfs_size, true},
        {"btrfs", {"mkfs.btrfs", "-q", "-f"}, {"btrfs", "check"}, btrfs_size, false},
        {"xfs", {"mkfs.xfs", "-q", "-f"}, {"xfs_repair", "-n"}, xfs_size, false},
        {"exfat", {"mkfs.exfat"}, {"fsck.exfat", "-n"}, exfat_size, false},
        {"swap", {"mkswap", "-L", "spare"}, {"swaplabel"}, swap_size, false},
        {"crypto_LUKS",
         {"cryptsetup", "luksFormat", "-q", "--type", "luks2", "--pbkdf", "pbkdf2", "--pbkdf-force-iterations", "1000",
          "--key-file", "-"},
         {"cryptsetup", "isLuks"},
         nullptr,
         false},
    };
    return all;
}

std::string type_of(const std::string& node) {
    auto r = run_command({"blkid", "-p", "-o", "value", "-s", "TYPE", node});
    return r.out.substr(0, r.out.find('\n'));
}

} // namespace

TEST(DiskOpsKinds, EachKindShrunkAndGrownAsTheBatchSays) {
    REQUIRE_LOOP();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    for (const Kind& k : kinds()) {
        if (run_command({"which", k.make.front(), k.check.front()}).exit_code != 0) {
            ADD_FAILURE() << k.type << ": its tools are not installed";
            continue;
        }
        for (const std::uint64_t to : {SMALLER, LARGER}) {
            const bool grow = to > BEFORE;
            SCOPED_TRACE(std::string(k.type) + (grow ? " grown" : " shrunk"));
            auto disk = LoopDisk::create(1024 * MIB);
            ASSERT_TRUE(disk) << disk.error();
            ASSERT_EQ(run_command({"sfdisk", "-q", disk->path()},
                                  "label: gpt\nstart=2048, size=" + std::to_string(BEFORE / 512) + "\n")
                          .exit_code,
                      0);
            ASSERT_TRUE(disk->refresh());
            const std::string P = disk->part(1);
            std::vector<std::string> make = k.make;
            make.push_back(P);
            auto made = run_command(make, "secret");
            ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
            ASSERT_EQ(type_of(P), k.type);
            const auto fs_before = k.size ? k.size(*disk, P) : std::nullopt;
            if (k.size) {
                ASSERT_TRUE(fs_before) << "its size cannot be read";
            }
            const std::string bytes_before = support::digest(P);

            auto ex = support::exchange((*daemon)->socket_path(), batch_line({resize(*disk, 1, BEFORE, to, k.type)}));
            std::vector<std::string> check = k.check;
            check.push_back(P);
            auto checked = run_command(check);
            EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
            EXPECT_EQ(type_of(P), k.type);
            const auto fs_after = k.size ? k.size(*disk, P) : std::nullopt;

            if (!grow && !k.resized) {
                // Never offered, and refused when asked: nothing changes.
                EXPECT_EQ(failure_of(ex.received).rfind("FS shrink unsupported for ", 0), 0u) << ex.received;
                EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, BEFORE}}));
                EXPECT_EQ(support::digest(P), bytes_before);
                continue;
            }
            EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
            EXPECT_EQ(sizes(*disk), (std::map<std::uint32_t, std::uint64_t>{{1, to}}));
            if (!k.size) continue;
            ASSERT_TRUE(fs_after);
            if (!k.resized) {
                // The partition grew around it; the file system kept its size.
                EXPECT_EQ(*fs_after, *fs_before);
            } else {
                EXPECT_LE(*fs_after, to);
                EXPECT_GT(*fs_after, to - 2 * MIB);
            }
        }
    }
}

} // namespace disk_ops_kinds_test
