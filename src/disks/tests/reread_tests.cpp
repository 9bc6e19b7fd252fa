// Telling the kernel about a table, judged by what the kernel then has: a
// partition it keeps at another place than the table's, under the same
// number, is a re-read that failed, and partitions it has that cannot be
// read are never "none". The kernel's view is a sysfs the test shapes over
// the real one, as a kernel that kept an older partition would show it.

#include <base/units.hpp>
#include "disks/kernel.hpp"
#include "platform/system_paths.hpp"
#include "support/temp_dir.hpp"
#include "tools.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace reread_tests {

using base::MIB;
using support::LoopDisk;
namespace sfs = std::filesystem;

namespace {

std::string attr(const sfs::path& dir, const char* name) {
    std::string text;
    std::ifstream(dir / name) >> text;
    return text;
}

// A sysfs whose entry of `disk` links every real entry but its partition
// `n`, which `shape` writes as a directory of its own (from the real one);
// the real tree is back when it goes.
class ShapedSysfs {
public:
    ShapedSysfs(const LoopDisk& disk, std::uint32_t n,
                const std::function<void(const sfs::path&, const sfs::path&)>& shape)
        : saved_(platform::paths()) {
        const sfs::path sys = saved_.sys, view = dir_.path();
        for (const auto& e : sfs::directory_iterator(sys))
            if (e.path().filename() != "block") sfs::create_directory_symlink(e.path(), view / e.path().filename());
        const std::string name = sfs::path(disk.path()).filename().string();
        const sfs::path real = sfs::canonical(sys / "block" / name), mine = view / "block" / name;
        sfs::create_directories(mine);
        const std::string part = sfs::path(disk.part(n)).filename().string();
        for (const auto& e : sfs::directory_iterator(real))
            if (e.path().filename() != part) sfs::create_directory_symlink(e.path(), mine / e.path().filename());
        shape(real / part, mine / part);
        platform::SystemPaths p = saved_;
        p.sys = view.string();
        platform::set_paths(p);
    }
    ~ShapedSysfs() { platform::set_paths(saved_); }

private:
    support::TempDir dir_;
    platform::SystemPaths saved_;
};

void write(const sfs::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }

// The real entry's number, device and size, and a start that is `start`.
void entry(const sfs::path& real, const sfs::path& mine, const std::string& start, bool with_start = true) {
    sfs::create_directories(mine);
    for (const char* name : {"partition", "dev", "size"}) write(mine / name, attr(real, name));
    if (with_start) write(mine / "start", start);
}

} // namespace

// Each way the kernel's partition 2 may not be the table's: the re-read
// fails, naming the node or the entry; the same disk with its real view
// is done.
TEST(Reread, AKernelPartitionElsewhereOrUnreadIsAFailedReread) {
    REQUIRE_LOOP();
    auto d = LoopDisk::partitioned(64 * MIB, "label: gpt\nsize=8MiB\nsize=16MiB\nsize=16MiB\n");
    ASSERT_TRUE(d) << d.error();
    const auto done = disks::reread_partitions(d->path());
    ASSERT_TRUE(done) << done.error();

    struct Row {
        const char* name;
        std::function<void(const sfs::path&, const sfs::path&)> shape;
        std::string says;
    };
    const sfs::path p2 = sfs::canonical("/sys/class/block/" + sfs::path(d->part(2)).filename().string());
    const std::uint64_t start = std::stoull(attr(p2, "start")) * 512, size = std::stoull(attr(p2, "size")) * 512;
    const std::vector<Row> rows = {
        {"at another start",
         [](const sfs::path& r, const sfs::path& m) {
             entry(r, m, std::to_string(std::stoull(attr(r, "start")) + 2048));
         },
         d->part(2) + ": the kernel has it at byte " + std::to_string(start + MIB) + " with " + std::to_string(size) +
             " bytes, the partition table at byte " + std::to_string(start)},
        {"with another size",
         [](const sfs::path& r, const sfs::path& m) {
             entry(r, m, attr(r, "start"));
             write(m / "size", std::to_string(std::stoull(attr(r, "size")) / 2));
         },
         d->part(2) + ": the kernel has it at byte " + std::to_string(start) + " with " + std::to_string(size / 2) +
             " bytes"},
        {"without its start", [](const sfs::path& r, const sfs::path& m) { entry(r, m, "", false); },
         "/" + sfs::path(d->part(2)).filename().string() + "/start cannot be read"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ShapedSysfs view(*d, 2, row.shape);
        const auto r = disks::reread_partitions(d->path());
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(row.says), std::string::npos) << r.error();
    }
}

} // namespace reread_tests
