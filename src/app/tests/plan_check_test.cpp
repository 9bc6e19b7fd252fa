// The plan check over a made-up wizard state; the running root's disk comes
// from a fake /proc and /sys, the used space from the real df.

#include <base/units.hpp>
#include "i18n/translate.hpp"
#include "app/plan_check.hpp"
#include "install/preflight.hpp"
#include "platform/system_paths.hpp"
#include "support/loop_disk.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace plan_check_test {

using app::DiskRow;
using app::TargetSelection;
using app::WizardChoices;
namespace stdfs = std::filesystem;

namespace {

using base::MIB;
constexpr std::uint64_t GIB = 1 << 30;

// The running root is /dev/sda2, a partition of /dev/sda.
class LiveOnSda : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::paths();
        platform::SystemPaths p;
        p.proc = dir_.path() + "/proc";
        p.sys = dir_.path() + "/sys";
        stdfs::create_directories(p.proc + "/self");
        std::ofstream(p.proc + "/self/mounts") << "sysfs /sys sysfs rw 0 0\n/dev/sda2 / ext4 rw,relatime 0 0\n";
        stdfs::create_directories(p.sys + "/block/sda/sda2");
        std::ofstream(p.sys + "/block/sda/sda2/partition") << "2\n";
        stdfs::create_directories(p.sys + "/class/block");
        stdfs::create_directory_symlink(p.sys + "/block/sda/sda2", p.sys + "/class/block/sda2");
        platform::set_paths(p);
        i18n::set_locale("en");
    }
    void TearDown() override {
        platform::set_paths(saved_);
        i18n::set_locale("en");
    }
    support::TempDir dir_;
    platform::SystemPaths saved_;
};

// A partition or gap as listed: start, size, number (0 for a gap), free,
// logical.
struct Part {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint32_t number = 0;
    bool free = false;
    bool logical = false;
};

DiskRow disk_row(std::string path, std::optional<std::string> table, std::uint64_t size, std::vector<Part> parts) {
    DiskRow d;
    d.path = std::move(path);
    d.table = std::move(table);
    d.size = size;
    for (const Part& p : parts) {
        app::PartitionRow r;
        r.start = p.start;
        r.size = p.size;
        r.number = p.number;
        r.free = p.free;
        r.logical = p.logical;
        d.partitions.push_back(std::move(r));
    }
    return d;
}

WizardChoices choose(TargetSelection t, std::vector<DiskRow> disks = {}) {
    WizardChoices s;
    s.target = std::move(t);
    s.disks = std::move(disks);
    s.language = "de";
    return s;
}

std::string en(std::string_view key) { return std::string(*i18n::try_translate("en", key)); }

// The one-decimal GB form of the refusal's numbers.
std::string gb(std::uint64_t v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", double(v) / 1e9);
    return buf;
}

} // namespace

TEST_F(LiveOnSda, NothingSelected) {
    auto r = app::plan_check(choose({TargetSelection::None{}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), en("error.no_target"));
}

TEST_F(LiveOnSda, TheRunningDiskIsRefusedUnlessTesting) {
    for (const std::string disk : {"/dev/sda", "/dev/sda/", "/dev//sda"}) {
        auto r = app::plan_check(choose({TargetSelection::WholeDisk{disk}}));
        ASSERT_FALSE(r) << disk;
        EXPECT_EQ(r.error(), i18n::fill_placeholders(en("error.target_is_live"), {"disk"}, {disk}));
    }
    auto s = choose({TargetSelection::WholeDisk{"/dev/sda"}});
    s.test = true;
    auto r = app::plan_check(s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->test);
    EXPECT_EQ(r->disk, "/dev/sda");
    EXPECT_EQ(r->mode, ipc::TargetMode(ipc::TargetMode::WholeDisk{}));
    EXPECT_EQ(r->locale, "de");
    EXPECT_FALSE(r->account);
}

TEST_F(LiveOnSda, RefusalsFollowTheCurrentLanguage) {
    i18n::set_locale("de-AT");
    auto r = app::plan_check(choose({TargetSelection::WholeDisk{"/dev/sda"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), i18n::fill_placeholders(std::string(*i18n::try_translate("de", "error.target_is_live")),
                                                 {"disk"}, {"/dev/sda"}));
    EXPECT_NE(r.error(), i18n::fill_placeholders(en("error.target_is_live"), {"disk"}, {"/dev/sda"}));
}

TEST_F(LiveOnSda, FreeSpaceMustStillBeListed) {
    DiskRow row = disk_row("/dev/sdb", "gpt", 100 * GIB,
                           {{MIB, 10 * GIB, 1, false, false}, {10 * GIB + MIB, 80 * GIB, 0, true, false}});
    auto gone = app::plan_check(choose({TargetSelection::FreeSpace{5 * GIB, "/dev/sdb"}}, {row}));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), en("error.free_space_gone"));
    auto other_disk = app::plan_check(choose({TargetSelection::FreeSpace{10 * GIB + MIB, "/dev/sdc"}}, {row}));
    ASSERT_FALSE(other_disk);
    EXPECT_EQ(other_disk.error(), en("error.free_space_gone"));
    // A partition's start is not a gap.
    auto partition = app::plan_check(choose({TargetSelection::FreeSpace{MIB, "/dev/sdb"}}, {row}));
    ASSERT_FALSE(partition);

    auto s = choose({TargetSelection::FreeSpace{10 * GIB + MIB, "/dev/sdb/"}}, {row});
    s.account = {"ann", "box", "pw", "pw"};
    // A running system of a few GiB: how full this machine's own disk is
    // must not decide whether an 80 GiB gap is accepted.
    auto r = app::plan_check(s, 4 * GIB);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->mode, ipc::TargetMode(ipc::TargetMode::FreeSpace{10 * GIB + MIB, 80 * GIB}));
    ASSERT_TRUE(r->account);
    EXPECT_EQ(r->account->username, "ann");
    EXPECT_EQ(r->account->password, "pw");
}

// On a machine that starts through EFI, an install that keeps the disk's
// table is refused when the table as listed would keep no EFI system
// partition to start from (the chosen partition, formatted as the root, is
// none); a whole disk makes its own, a machine without EFI needs none, and
// a disk not listed is left to the daemon, which reads the table itself.
TEST_F(LiveOnSda, AnInstallKeepingNoEspIsRefusedWhereTheMachineStartsThroughEfi) {
    using TS = TargetSelection;
    struct Case {
        const char* name;
        bool efi;
        bool esp; // partition 1 of /dev/sdb is an ESP
        TS target;
        bool refused;
    };
    const TS p2{TS::Partition{2, "/dev/sdb"}}, gap{TS::FreeSpace{11 * GIB + MIB, "/dev/sdb"}};
    const std::vector<Case> cases = {
        {"partition, no esp", true, false, p2, true},
        {"free space, no esp", true, false, gap, true},
        {"encrypted into a partition, no esp", true, false, p2, true},
        {"partition beside an esp", true, true, p2, false},
        {"free space beside an esp", true, true, gap, false},
        {"the only esp chosen", true, true, {TS::Partition{1, "/dev/sdb"}}, true},
        {"whole disk, no esp", true, false, {TS::WholeDisk{"/dev/sdb"}}, false},
        {"partition, no esp, no efi", false, false, p2, false},
        {"free space, no esp, no efi", false, false, gap, false},
        {"partition of a disk not listed", true, false, {TS::Partition{2, "/dev/sdc"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        stdfs::remove_all(dir_.path() + "/sys/firmware", ec);
        if (c.efi) stdfs::create_directories(dir_.path() + "/sys/firmware/efi");
        DiskRow row = disk_row("/dev/sdb", "gpt", 100 * GIB,
                               {{MIB, 512 * MIB, 1, false, false},
                                {512 * MIB + MIB, 10 * GIB, 2, false, false},
                                {11 * GIB + MIB, 80 * GIB, 0, true, false}});
        row.partitions[0].esp = c.esp;
        auto s = choose(c.target, {row});
        s.encrypt = std::string_view(c.name).starts_with("encrypted");
        auto r = app::plan_check(s, std::nullopt);
        if (c.refused) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), i18n::fill_placeholders(en("error.no_esp"), {"disk"}, {"/dev/sdb"}));
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
}

// Encryption on MBR needs free primary slots, except inside the container.
TEST_F(LiveOnSda, MbrSlotsForEncryption) {
    const std::uint64_t big = 500 * GIB;
    DiskRow four = disk_row("/dev/sdb", "msdos", 2000 * GIB,
                            {{MIB, big, 1, false, false},
                             {big + MIB, big, 2, false, false},
                             {2 * big + MIB, big, 3, false, false},
                             {3 * big + MIB, big - 2 * MIB, 4, false, false}});
    // two primaries, an extended partition holding logical 5 and a gap
    DiskRow three = disk_row("/dev/sdc", "msdos", 2000 * GIB,
                             {{MIB, big, 1, false, false},
                              {big + MIB, big, 2, false, false},
                              {2 * big + 2 * MIB, big, 5, false, true},
                              {3 * big + 2 * MIB, 100 * GIB, 0, true, true},
                              {3 * big + 200 * GIB, 100 * GIB, 0, true, false}});
    DiskRow gpt = four;
    gpt.path = "/dev/sdd";
    gpt.table = "gpt";
    struct Case {
        std::string name;
        TargetSelection target;
        bool encrypt;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"four primaries, one chosen", {TargetSelection::Partition{2, "/dev/sdb"}}, true, true},
        {"four primaries, no encryption", {TargetSelection::Partition{2, "/dev/sdb"}}, false, false},
        {"four primaries, whole disk", {TargetSelection::WholeDisk{"/dev/sdb"}}, true, false},
        {"count three, partition", {TargetSelection::Partition{1, "/dev/sdc"}}, true, false},
        {"count three, gap outside the container",
         {TargetSelection::FreeSpace{3 * big + 200 * GIB, "/dev/sdc"}},
         true,
         true},
        {"gap inside the container", {TargetSelection::FreeSpace{3 * big + 2 * MIB, "/dev/sdc"}}, true, false},
        {"logical partition", {TargetSelection::Partition{5, "/dev/sdc"}}, true, false},
        {"GPT never counts slots", {TargetSelection::Partition{2, "/dev/sdd"}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = choose(c.target, {four, three, gpt});
        s.encrypt = c.encrypt;
        s.test = true;
        // A system of a few GiB: how much this machine holds must not decide
        // whether a 100 GiB gap is accepted.
        auto r = app::plan_check(s, 4 * GIB);
        if (c.refused) {
            ASSERT_FALSE(r);
            std::string disk = std::visit(
                [](const auto& t) -> std::string {
                    if constexpr (requires { t.disk; }) return t.disk;
                    return {};
                },
                c.target.kind);
            EXPECT_EQ(r.error(), i18n::fill_placeholders(en("error.mbr_full"), {"disk"}, {disk}));
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
}

// The size rule at its edges, for a system using 7 GB.
TEST_F(LiveOnSda, TargetSizeEdges) {
    const std::uint64_t used = 7'000'000'123;
    const std::uint64_t need = used + used / 10 + install::NEED_EXTRA; // 8.77 GB
    const std::uint64_t exact = install::WHOLE_DISK_RESERVE + need;
    const std::uint64_t enc = install::ENCRYPTION_RESERVE;
    struct Case {
        std::string name;
        TargetSelection target;
        std::uint64_t disk_size;
        bool encrypt;
        std::optional<std::uint64_t> have; // refused, showing this much available
    };
    DiskRow parts = disk_row("/dev/sdc", "gpt", 1000 * GIB,
                             {{MIB, need, 1, false, false},
                              {need + MIB, need - 1, 2, false, false},
                              {2 * need + MIB, need + enc, 0, true, false}});
    const std::vector<Case> cases = {
        {"exactly enough", {TargetSelection::WholeDisk{"/dev/sdb"}}, exact, false, std::nullopt},
        {"one byte short", {TargetSelection::WholeDisk{"/dev/sdb"}}, exact - 1, false, need - 1},
        {"encryption needs 800 MiB more", {TargetSelection::WholeDisk{"/dev/sdb"}}, exact, true, need - enc},
        {"encrypted, exactly enough", {TargetSelection::WholeDisk{"/dev/sdb"}}, exact + enc, true, std::nullopt},
        {"smaller than the reserve", {TargetSelection::WholeDisk{"/dev/sdb"}}, 100 * MIB, false, 0},
        {"encrypted below the reserves", {TargetSelection::WholeDisk{"/dev/sdb"}}, exact - need + 5, true, 0},
        {"partition of exactly the need", {TargetSelection::Partition{1, "/dev/sdc"}}, 0, false, std::nullopt},
        {"partition one byte short", {TargetSelection::Partition{2, "/dev/sdc"}}, 0, false, need - 1},
        {"partition not listed: no size check", {TargetSelection::Partition{7, "/dev/sdc"}}, 0, false, std::nullopt},
        {"gap with room for /boot", {TargetSelection::FreeSpace{2 * need + MIB, "/dev/sdc"}}, 0, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = choose(c.target, {disk_row("/dev/sdb", "gpt", c.disk_size, {}), parts});
        s.encrypt = c.encrypt;
        auto r = app::plan_check(s, used);
        if (c.have) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(),
                      i18n::fill_placeholders(en("error.target_too_small"), {"have", "need"}, {gb(*c.have), gb(need)}));
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
    // Unknown usage skips the size check.
    EXPECT_TRUE(app::plan_check(choose({TargetSelection::WholeDisk{"/dev/sdb"}}, {disk_row("/dev/sdb", "gpt", 1, {})}),
                                std::nullopt));
    auto shown =
        app::plan_check(choose({TargetSelection::WholeDisk{"/dev/sdb"}}, {disk_row("/dev/sdb", "gpt", 100 * MIB, {})}),
                        std::uint64_t(6'000'000'000));
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "The target has 0.0\u00a0GB but the system needs at least 7.7\u00a0GB.");
}

// The real df measures the running system.
TEST_F(LiveOnSda, TargetSizeAgainstTheRunningSystem) {
    auto used = install::df_field("/", "used");
    if (!used) GTEST_SKIP() << "df cannot measure / here";
    auto tiny =
        app::plan_check(choose({TargetSelection::WholeDisk{"/dev/sdb"}}, {disk_row("/dev/sdb", "gpt", 100 * MIB, {})}));
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().rfind("The target has 0.0\u00a0GB but", 0), 0u) << tiny.error();
    auto huge = app::plan_check(
        choose({TargetSelection::WholeDisk{"/dev/sdb"}}, {disk_row("/dev/sdb", "gpt", *used * 4 + 4 * GIB, {})}));
    EXPECT_TRUE(huge) << huge.error();
}

// A live root is an overlay whose upper layer is an empty tmpfs: the system
// is measured by the tree the copy reads (here a 3 GiB file of the lower
// layer), not by the file system that holds the overlay.
TEST_F(LiveOnSda, TheSystemOnAnOverlayIsMeasuredByItsTree) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an overlay needs root";
    const std::string lower = dir_.path() + "/lower", layers = dir_.path() + "/layers", live = dir_.path() + "/live";
    for (const auto& d : {lower, layers, live}) stdfs::create_directories(d);
    std::ofstream(lower + "/squashed") << "";
    ASSERT_EQ(::truncate((lower + "/squashed").c_str(), 3 * GIB), 0);
    ASSERT_EQ(::mount("tmpfs", layers.c_str(), "tmpfs", 0, "size=16m"), 0);
    stdfs::create_directories(layers + "/upper");
    stdfs::create_directories(layers + "/work");
    const std::string options = "lowerdir=" + lower + ",upperdir=" + layers + "/upper,workdir=" + layers + "/work";
    const bool mounted = ::mount("overlay", live.c_str(), "overlay", 0, options.c_str()) == 0;
    struct Unmount {
        std::vector<std::string> paths;
        ~Unmount() {
            for (const auto& p : paths) ::umount2(p.c_str(), MNT_DETACH);
        }
    } unmount{mounted ? std::vector<std::string>{live, layers} : std::vector<std::string>{layers}};
    if (!mounted) GTEST_SKIP() << "no overlay file system here";
    platform::SystemPaths p = platform::paths();
    p.host_root = live;
    platform::set_paths(p);

    const std::uint64_t used = 3 * GIB;
    const std::uint64_t need = used + used / 10 + GIB;
    const std::uint64_t disk = install::WHOLE_DISK_RESERVE + need - 1;
    auto r = app::plan_check(choose({TargetSelection::WholeDisk{"/dev/sdb"}}, {disk_row("/dev/sdb", "gpt", disk, {})}));
    ASSERT_FALSE(r) << "a 3 GB system passed for a disk with room for 2 GB";
    EXPECT_NE(r.error().find(gb(need)), std::string::npos) << r.error();
    EXPECT_TRUE(app::plan_check(choose({TargetSelection::WholeDisk{"/dev/sdb"}},
                                       {disk_row("/dev/sdb", "gpt", install::WHOLE_DISK_RESERVE + need + MIB, {})})));
}

// The plan names its disk by path and by the identity the chosen row had
// when listed, whatever the target mode; a row without one (not made from
// a listing) adds none.
TEST_F(LiveOnSda, ThePlanCarriesTheChosenDisksListedIdentity) {
    const ipc::DiskIdentity sdb_id{100 * GIB, 512, "gpt:5B9C1E2A-0D44-4E6B-9A51-7C3F2E8D1B06", "S1"};
    const ipc::DiskIdentity sdc_id{100 * GIB, 4096, "mbr:0e1f2a3b", std::nullopt};
    const std::vector<Part> parts = {{MIB, 20 * GIB, 1, false, false}, {20 * GIB + MIB, 80 * GIB, 0, true, false}};
    DiskRow sdb = disk_row("/dev/sdb", "gpt", 100 * GIB, parts);
    sdb.identity = sdb_id;
    DiskRow sdc = disk_row("/dev/sdc", "msdos", 100 * GIB, parts);
    sdc.identity = sdc_id;
    const std::vector<TargetSelection> targets = {
        TargetSelection{TargetSelection::WholeDisk{"/dev/sdc"}},
        TargetSelection{TargetSelection::Partition{1, "/dev/sdc"}},
        TargetSelection{TargetSelection::FreeSpace{20 * GIB + MIB, "/dev/sdc"}}};
    for (const auto& t : targets) {
        auto r = app::plan_check(choose(t, {sdb, sdc}), 4 * GIB);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->identity, sdc_id) << ipc::debug_string(r->mode);
    }
    sdc.identity.reset();
    auto r = app::plan_check(choose(targets[0], {sdb, sdc}), 4 * GIB);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->identity);
}

} // namespace plan_check_test
