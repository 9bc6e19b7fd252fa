// What the platform marked on a partition, as the listing reads it from the
// table other tools wrote: the GPT entry's attribute bits (required, bit 0;
// read-only, bit 60) and the EFI system partition's type, on GPT and MBR.

#include <base/units.hpp>
#include "disks/disks.hpp"
#include "tools.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <tuple>
#include <vector>
#include "support/own_disks.hpp"

namespace platform_marks_tests {

using namespace disks_test;
using base::MIB;
using support::LoopDisk;

namespace {

// Number, required, read-only, ESP of each partition (no gaps).
using Marks = std::tuple<std::uint32_t, bool, bool, bool>;

std::vector<Marks> marks_of(const std::string& path) {
    std::vector<Marks> out;
    if (const auto d = support::list_one(path))
        for (const auto& p : d->partitions)
            if (!p.free) out.emplace_back(p.number, p.platform_required, p.platform_read_only, p.esp);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// The neighbours of the two bits (legacy BIOS bootable, bit 2; hidden,
// bit 62; no drive letter, bit 63) are no mark, and an ESP is one by its
// type alone.
TEST(PlatformMarks, ListedFromTheTablesOtherToolsWrote) {
    if (auto why = LoopDisk::unavailable()) GTEST_SKIP() << *why;
    auto gpt = LoopDisk::create(64 * MIB);
    ASSERT_TRUE(gpt) << gpt.error();
    auto r =
        run_command({"sgdisk",  "-n", "1:1M:+8M", "-t", "1:ef00",  "-n", "2:0:+8M",  "-n", "3:0:+8M",  "-n",
                     "4:0:+8M", "-n", "5:0:+8M",  "-t", "5:ef00",  "-A", "1:set:0",  "-A", "2:set:60", "-A",
                     "3:set:0", "-A", "3:set:60", "-A", "4:set:2", "-A", "4:set:62", "-A", "4:set:63", gpt->path()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(gpt->refresh());
    EXPECT_EQ(marks_of(gpt->path()), (std::vector<Marks>{{1, true, false, true},
                                                         {2, false, true, false},
                                                         {3, true, true, false},
                                                         {4, false, false, false},
                                                         {5, false, false, true}}));

    // An MBR has no such bits; its ESP is type 0xEF, a primary (1) or a
    // logical (5, inside the container at 3, after the primary 4).
    auto mbr = LoopDisk::create(64 * MIB);
    ASSERT_TRUE(mbr) << mbr.error();
    sfdisk_script(mbr->path(), "label: dos\nsize=8MiB, type=ef\nsize=8MiB, type=83\nsize=30MiB, type=5\n"
                               "size=8MiB, type=83\nsize=8MiB, type=ef\n");
    ASSERT_TRUE(mbr->refresh());
    EXPECT_EQ(
        marks_of(mbr->path()),
        (std::vector<Marks>{
            {1, false, false, true}, {2, false, false, false}, {4, false, false, false}, {5, false, false, true}}));
}

} // namespace platform_marks_tests
