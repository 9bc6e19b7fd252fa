// Tables other partitioning tools made, awkward ones included, changed
// through the real daemon's batch: afterwards sfdisk, sgdisk and blkid read
// the table the daemon meant, and every partition the batch did not name
// keeps its bytes.
#include "disk_ops_fixtures.hpp"

#include <random>
#include "support/own_disks.hpp"

namespace disk_ops_tables_test {

using namespace disk_ops_fixtures;

namespace {

// A tool run over the disk; the error text, empty when it succeeded.
std::string run_ok(const std::vector<std::string>& argv, const std::string& input = {}) {
    auto r = run_command(argv, input);
    return r.exit_code == 0 ? std::string() : argv[0] + ": " + r.err + r.out;
}

// Random bytes over the first and the last MiB of [start, start + size).
std::string scribble(const std::string& dev, std::uint64_t start, std::uint64_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> block(MIB / 8);
    const int fd = ::open(dev.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "open " + dev;
    bool ok = true;
    for (std::uint64_t at : {start, start + size - MIB}) {
        for (auto& v : block) v = rng();
        ok = ok && ::pwrite(fd, block.data(), MIB, off_t(at)) == off_t(MIB);
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok ? std::string() : "write " + dev;
}

std::string bytes_of(const std::string& dev, std::uint64_t start, std::uint64_t size) {
    std::string out(size, '\0');
    const int fd = ::open(dev.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::pread(fd, out.data(), size, off_t(start)) != off_t(size)) out = "unreadable";
    if (fd >= 0) ::close(fd);
    return out;
}

// blkid's low-level probe of the table type.
std::string probed_table(const std::string& dev) {
    auto r = run_command({"blkid", "-p", "-o", "value", "-s", "PTTYPE", dev});
    return r.out.substr(0, r.out.find('\n'));
}

struct Table {
    std::string label;
    std::uint64_t sector = 512;
    std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> parts; // number, start, size (sectors)
    std::string warnings;                                                       // sfdisk's standard error
};

Table read_table(const std::string& dev) {
    Table t;
    auto r = run_command({"sfdisk", "--json", dev});
    t.warnings = r.err;
    if (r.exit_code != 0) return t;
    const auto json = nlohmann::json::parse(r.out)["partitiontable"];
    t.label = json["label"];
    t.sector = json["sectorsize"].get<std::uint64_t>();
    for (const auto& p : json["partitions"]) {
        const std::string node = p["node"];
        t.parts.emplace_back(std::stoul(node.substr(node.find_last_not_of("0123456789") + 1)),
                             p["start"].get<std::uint64_t>(), p["size"].get<std::uint64_t>());
    }
    return t;
}

// A table another tool left behind: how it is made, what a delete of
// `number` through the daemon must leave, as sfdisk and blkid read it.
struct Awkward {
    const char* what;
    std::uint64_t bytes;
    std::function<std::string(const LoopDisk&)> make;
    std::uint32_t number;
    const char* label; // sfdisk's and the listing's ("dos" is listed as "msdos")
};

const std::vector<Awkward>& awkward_tables() {
    static const std::vector<Awkward> cases = {
        // A plain MBR written over a GPT disk without wiping it (sfdisk
        // --wipe never, a restored MBR sector): the old primary GPT is still
        // at sector 1, its backup inside the MBR's last partition.
        {"a plain MBR over an old GPT", 96 * MIB,
         [](const LoopDisk& d) {
             if (auto e = run_ok({"sfdisk", "-q", d.path()}, "label: gpt\nstart=1MiB,size=30MiB\nstart=32MiB\n");
                 !e.empty())
                 return e;
             return run_ok({"sfdisk", "-q", "--wipe", "never", d.path()},
                           "label: dos\nstart=1MiB,size=40MiB\nstart=41MiB\n");
         },
         1, "dos"},
        // gdisk's hybrid MBR: the MBR mirrors GPT partitions 1 and 2.
        {"a hybrid MBR mirroring the partition deleted", 96 * MIB,
         [](const LoopDisk& d) {
             if (auto e = run_ok({"sgdisk", "-n", "1:1M:+20M", "-n", "2:0:+20M", "-n", "3:0:+20M", d.path()});
                 !e.empty())
                 return e;
             return run_ok({"sgdisk", "-h", "1:2", d.path()});
         },
         2, "gpt"},
        // An image grown after its GPT was made: the protective MBR still
        // covers the old size until a write puts it right.
        {"a GPT whose image grew", 64 * MIB,
         [](const LoopDisk& d) {
             if (auto e = run_ok({"sfdisk", "-q", d.path()}, "label: gpt\nsize=20MiB\nsize=20MiB\n"); !e.empty())
                 return e;
             if (auto e = run_ok({"truncate", "-s", "+32M", d.image()}); !e.empty()) return e;
             return run_ok({"losetup", "-c", d.path()});
         },
         2, "gpt"},
    };
    return cases;
}

} // namespace

TEST(DiskOpsDaemon, ADeleteOnTablesOtherToolsMadeLeavesATableTheyAgreeWith) {
    REQUIRE_LOOP();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    for (const auto& c : awkward_tables()) {
        SCOPED_TRACE(c.what);
        auto disk = LoopDisk::create(c.bytes);
        ASSERT_TRUE(disk) << disk.error();
        ASSERT_EQ(c.make(*disk), "");
        ASSERT_TRUE(disk->refresh());
        const std::string D = disk->path();
        const Table before = read_table(D);
        ASSERT_EQ(before.label, c.label) << before.warnings;

        // The listing reads the table the other tools read.
        std::optional<std::string> listed;
        if (const auto d = support::list_one(D)) listed = d->table;
        EXPECT_EQ(listed, std::string(c.label) == "dos" ? std::string("msdos") : std::string(c.label));

        std::map<std::uint32_t, std::string> kept;
        for (const auto& [n, start, size] : before.parts) {
            if (n == c.number) continue;
            ASSERT_EQ(scribble(D, start * before.sector, size * before.sector, n), "");
            kept[n] = bytes_of(D, start * before.sector, size * before.sector);
        }

        auto ex = support::exchange((*daemon)->socket_path(), batch_line({RemoteDiskOp::Delete{D, {c.number}}}));
        EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();

        const Table after = read_table(D);
        EXPECT_EQ(after.label, c.label);
        EXPECT_EQ(after.warnings, "");
        EXPECT_EQ(probed_table(D), c.label);
        auto want = before.parts;
        std::erase_if(want, [&](const auto& p) { return std::get<0>(p) == c.number; });
        EXPECT_EQ(after.parts, want);
        for (const auto& [n, start, size] : after.parts)
            EXPECT_TRUE(kept.count(n) && bytes_of(D, start * after.sector, size * after.sector) == kept[n])
                << "partition " << n << " changed";
        if (after.label == "gpt") {
            auto v = run_command({"sgdisk", "-v", D});
            EXPECT_NE(v.out.find("No problems found"), std::string::npos) << v.out << v.err;
        }
    }
}

// Free space listed inside an MBR extended partition that already holds
// logicals is space a logical can be added in: each gap takes a partition
// of its whole listed size, with its boot record in front of it, on 512-
// and 4096-byte sectors, and the kernel takes it (space between two
// logicals is not offered: a new logical goes at the chain's end, and a
// chain that turns back is one partx does not follow).
TEST(DiskOpsDaemon, EveryLogicalGapListedTakesAPartitionOfItsSize) {
    REQUIRE_LOOP();
    auto daemon = pending_daemon();
    if (!daemon) GTEST_SKIP() << daemon.error();
    struct Case {
        const char* what;
        std::uint32_t sector;
        const char* script;
    };
    const std::vector<Case> cases = {
        {"one logical at the container's start", 512,
         "label: dos\nstart=1MiB,size=20MiB\nstart=24MiB,size=80MiB,type=5\nstart=25MiB,size=10MiB\n"},
        {"two logicals with space between", 512,
         "label: dos\nstart=1MiB,size=20MiB\nstart=24MiB,size=80MiB,type=5\nstart=25MiB,size=10MiB\n"
         "start=50MiB,size=10MiB\n"},
        {"one logical, 4096-byte sectors", 4096,
         "label: dos\nstart=1MiB,size=20MiB\nstart=24MiB,size=80MiB,type=5\nstart=25MiB,size=10MiB\n"},
        {"two logicals, 4096-byte sectors", 4096,
         "label: dos\nstart=1MiB,size=20MiB\nstart=24MiB,size=80MiB,type=5\nstart=25MiB,size=10MiB\n"
         "start=50MiB,size=10MiB\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = LoopDisk::create(128 * MIB, c.sector);
        ASSERT_TRUE(disk) << disk.error();
        ASSERT_EQ(run_ok({"sfdisk", "-q", disk->path()}, c.script), "");
        ASSERT_TRUE(disk->refresh());
        const std::string D = disk->path();
        const Table before = read_table(D);
        ASSERT_EQ(before.sector, c.sector);
        std::map<std::uint32_t, std::string> kept;
        for (const auto& [n, start, size] : before.parts) {
            if (n == 2) continue; // the container
            ASSERT_EQ(scribble(D, start * c.sector, size * c.sector, n), "");
            kept[n] = bytes_of(D, start * c.sector, size * c.sector);
        }
        std::vector<disks::Partition> gaps;
        if (const auto d = support::list_one(D))
            for (const auto& p : d->partitions)
                if (p.free && p.logical) gaps.push_back(p);
        ASSERT_FALSE(gaps.empty());

        auto want = before.parts;
        for (const auto& g : gaps) {
            SCOPED_TRACE("gap at " + std::to_string(g.start));
            auto ex =
                support::exchange((*daemon)->socket_path(), batch_line({RemoteDiskOp::Create{D, g.start, g.size}}));
            EXPECT_EQ(ex.received, "{\"event\":\"done\"}\n") << (*daemon)->log();
            want.emplace_back(0, g.start / c.sector, g.size / c.sector);
        }
        const Table after = read_table(D);
        EXPECT_EQ(after.warnings, "");
        auto ranges = [](auto parts) {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
            for (const auto& [n, start, size] : parts) out.emplace_back(start, size);
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(ranges(after.parts), ranges(want));
        auto verify = run_command({"sfdisk", "--verify", D});
        EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
        for (const auto& [n, bytes] : kept) {
            const auto it = std::find_if(before.parts.begin(), before.parts.end(),
                                         [&](const auto& p) { return std::get<0>(p) == n; });
            EXPECT_EQ(bytes_of(D, std::get<1>(*it) * c.sector, std::get<2>(*it) * c.sector), bytes)
                << "partition " << n << " changed";
        }
    }
}

} // namespace disk_ops_tables_test
