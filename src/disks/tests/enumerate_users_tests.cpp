// Listing loop disks as a user who may not open them.

#include <base/units.hpp>
#include "disks/disks.hpp"
#include "support/own_disks.hpp"
#include "tools.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace enumerate_users_tests {

using namespace disks_test;
using base::MIB;
using support::LoopDisk;

// A user who may not open the disk lists its partitions from sysfs, with
// at most the blkid cache's type: each is marked as not read, so that
// nothing is said of its contents that this user could not see.
TEST(EnumerateLoop, PartitionsThisUserCannotReadAreMarkedUnread) {
    if (auto why = LoopDisk::unavailable()) GTEST_SKIP() << *why;
    auto disk = LoopDisk::create(64 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    sfdisk_script(disk->path(), "label: gpt\nstart=2048, size=20480\nstart=22528, size=20480\n");
    ASSERT_TRUE(disk->refresh());
    ASSERT_EQ(run_command({"mkfs.ext4", "-q", disk->part(1)}).exit_code, 0);
    ASSERT_EQ(::chmod(disk->path().c_str(), 0600), 0);
    for (std::uint32_t n : {1u, 2u}) ASSERT_EQ(::chmod(disk->part(n).c_str(), 0600), 0);

    // Each partition of the disk as "number:unread" lines, listed as `uid`.
    auto listing = [&](uid_t uid) {
        const support::OwnDisks view({disk->path()});
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            if (uid != 0 &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
                ::_exit(2);
            std::string text;
            for (const auto& d : disks::enumerate())
                if (d.path == disk->path())
                    for (const auto& p : d.partitions)
                        if (!p.free) text += std::to_string(p.number) + ":" + (p.unread ? "unread" : "read") + "\n";
            (void)!::write(out[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(out[1]);
        std::string text;
        char buf[256];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return text;
    };
    EXPECT_EQ(listing(0), "1:read\n2:read\n");
    EXPECT_EQ(listing(65534), "1:unread\n2:unread\n");
}

} // namespace enumerate_users_tests
