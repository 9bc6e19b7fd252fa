// What one listing costs the disks it lists: the bytes it reads from them,
// the page cache it leaves them, the threads it runs on; and the generation
// that tells a holder of a listing whether another could differ.

#include <base/units.hpp>
#include "disks/disks.hpp"
#include "platform/system_paths.hpp"
#include "support/temp_dir.hpp"
#include "tools.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace listing_reads_tests {

using namespace disks_test;
using base::MIB;
using support::LoopDisk;
namespace sfs = std::filesystem;

// A sysfs tree whose block directory holds only the disks a test links in,
// and a uevent number the test sets; the real tree is back when it goes.
class OwnSysfs {
public:
    OwnSysfs() : saved_(platform::paths()) {
        sfs::create_directories(dir_ / "block");
        sfs::create_directories(dir_ / "kernel");
        set_seqnum("100");
        platform::SystemPaths p = saved_;
        p.sys = dir_.path();
        platform::set_paths(p);
    }
    ~OwnSysfs() { platform::set_paths(saved_); }
    void add(const LoopDisk& d) const {
        sfs::create_directory_symlink("/sys/block/" + d.name(), dir_ / ("block/" + d.name()));
    }
    void set_seqnum(const std::string& n) const { std::ofstream(dir_ / "kernel/uevent_seqnum") << n << "\n"; }
    void drop_seqnum() const { sfs::remove(dir_ / "kernel/uevent_seqnum"); }

private:
    support::TempDir dir_;
    platform::SystemPaths saved_;
};

// The sectors this process has had read from storage. Not the device's own
// counters: a test beside this one that lists every disk of the machine
// reads the same device, and those reads are not this listing's.
std::uint64_t sectors_read() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        if (key == "read_bytes:") return value / 512;
    return 0;
}

// A disk of four small partitions, each formatted.
std::expected<LoopDisk, std::string> formatted_disk() {
    auto disk = LoopDisk::partitioned(40 * MIB, "label: gpt\nsize=8MiB\nsize=8MiB\nsize=8MiB\nsize=8MiB\n");
    if (!disk) return disk;
    const std::vector<std::vector<std::string>> tools{
        {"mkfs.ext4", "-q", "-F"}, {"mkfs.vfat"}, {"mkswap"}, {"mkfs.ext4", "-q", "-F"}};
    for (std::uint32_t n = 1; n <= tools.size(); ++n) {
        auto argv = tools[n - 1];
        argv.push_back(disk->part(n));
        if (auto r = run_command(argv); r.exit_code != 0) return std::unexpected(argv[0] + ": " + r.err);
    }
    return disk;
}

// The pages of [offset, offset + len) of the disk node's page cache that are
// resident.
std::size_t resident_pages(int fd, std::uint64_t offset, std::uint64_t len) {
    void* map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, off_t(offset));
    if (map == MAP_FAILED) return 0;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((len + page - 1) / page);
    std::size_t n = 0;
    if (::mincore(map, len, in.data()) == 0)
        for (unsigned char c : in) n += c & 1;
    ::munmap(map, len);
    return n;
}

// Each listing reads every partition's head and tail from the device once,
// and never drops the disk's cached pages to do it: a cache another reader
// filled stays filled, and a second listing costs the device what the first
// did.
TEST(ListingReads, EachPartitionIsReadOnceAndTheCacheIsLeftAlone) {
    REQUIRE_LOOP();
    auto disk = formatted_disk();
    ASSERT_TRUE(disk) << disk.error();
    OwnSysfs sys;
    sys.add(*disk);

    // Another reader of the disk node fills its cache.
    const int fd = ::open(disk->path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<char> all(disk->bytes());
    ASSERT_EQ(::pread(fd, all.data(), all.size(), 0), ssize_t(all.size()));
    const std::size_t cached = resident_pages(fd, 0, disk->bytes());
    ASSERT_GT(cached, 0u);

    // The head (256 KiB) and tail (128 KiB) of each of the four partitions.
    const std::uint64_t window_sectors = 4 * (384 * 1024 / 512);
    for (int listing = 1; listing <= 2; ++listing) {
        SCOPED_TRACE(listing);
        const std::uint64_t before = sectors_read();
        const auto found = disks::enumerate();
        const std::uint64_t read = sectors_read() - before;
        ASSERT_EQ(found.size(), 1u);
        std::vector<std::string> types;
        for (const auto& p : found[0].partitions)
            if (!p.free) types.push_back(p.fs.value_or("-"));
        EXPECT_EQ(types, (std::vector<std::string>{"ext4", "vfat", "swap", "ext4"}));
        EXPECT_EQ(read, window_sectors);
        EXPECT_EQ(resident_pages(fd, 0, disk->bytes()), cached);
    }
    ::close(fd);
}

// A listing takes a thread per disk, and no more than the processors this
// process may run on, whatever the machine has.
TEST(ListingThreads, FollowTheProcessorsThisProcessMayUse) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    struct Case {
        std::size_t allowed, disks, threads;
    };
    const Case cases[] = {{1, 12, 1}, {2, 12, 2}, {2, 1, 1}, {2, 0, 1}, {6, 12, 6}, {6, 3, 3}};
    for (const Case& c : cases) {
        if (c.allowed > cpus.size()) continue;
        SCOPED_TRACE(testing::Message() << c.allowed << " processors, " << c.disks << " disks");
        std::size_t threads = 0;
        // On a thread of its own, held to the first processors it may use.
        std::thread t([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < c.allowed; ++i) CPU_SET(cpus[i], &some);
            if (::sched_setaffinity(0, sizeof some, &some) == 0) threads = disks::listing_threads(c.disks);
        });
        t.join();
        EXPECT_EQ(threads, c.threads);
    }
}

// The generation stays while only reads happen, and moves with a write to
// any partition, a disk added, or a kernel event; with no event number to
// read it cannot tell, and says nothing.
TEST(ListingGeneration, MovesWithWhatCanChangeAListing) {
    REQUIRE_LOOP();
    auto disk = formatted_disk();
    ASSERT_TRUE(disk) << disk.error();
    OwnSysfs sys;
    sys.add(*disk);

    auto first = disks::listing_generation();
    ASSERT_TRUE(first);
    (void)disks::enumerate();
    (void)disks::enumerate();
    EXPECT_EQ(disks::listing_generation(), first) << "a listing reads only";

    ASSERT_EQ(run_command({"mkfs.vfat", disk->part(4)}).exit_code, 0);
    auto written = disks::listing_generation();
    ASSERT_TRUE(written);
    EXPECT_NE(*written, *first) << "a partition written through its own node";

    auto other = LoopDisk::create(8 * MIB);
    ASSERT_TRUE(other) << other.error();
    sys.add(*other);
    auto added = disks::listing_generation();
    ASSERT_TRUE(added);
    EXPECT_NE(*added, *written) << "a disk added";

    sys.set_seqnum("101");
    auto event = disks::listing_generation();
    ASSERT_TRUE(event);
    EXPECT_NE(*event, *added) << "a kernel event";

    sys.drop_seqnum();
    EXPECT_FALSE(disks::listing_generation());
}

} // namespace listing_reads_tests
