// A whole install through the real daemon whose caller left before its end,
// on a loop disk: the daemon keeps the end for the wizard that missed it,
// across a restart of the daemon, tells it once, and only while it is still
// true of the disk: a disk wiped since holds no installed system.
#include "install_e2e_fixture.hpp"
#include "install/disk_identity.hpp"
#include "support/daemon_process.hpp"

namespace install_e2e_kept_end_test {

using namespace install_e2e;

namespace {

const std::string FOLLOW = "{\"cmd\":\"follow_install\"}\n";
const std::string DONE = "{\"event\":\"done\"}\n";

TEST_F(InstallEndToEnd, AFinishedInstallsEndIsToldOnceAndOnlyWhileTheDiskHoldsIt) {
    auto disk = support::LoopDisk::create(2560 * MIB);
    ASSERT_TRUE(disk) << disk.error();
    const std::string standins = dir_.path() + "/standins";
    support::write_live_standins(standins);
    auto started = support::LiveDaemon::start(TAVIX_INSTALLER_EXE, tree_, {make_layer(Live{})}, standins);
    ASSERT_TRUE(started) << started.error();
    support::LiveDaemon& daemon = **started;
    // In the daemon's root, which a restart gives another path.
    auto kept_path = [&] { return daemon.root() + platform::SystemPaths{}.marker("last-install"); };
    auto follow = [&] { return support::exchange(daemon.client_paths().daemon_socket(), FOLLOW).received; };

    // The wizard that asked for the install is gone before it ends (closed,
    // killed): no one heard the end.
    {
        const int fd = support::connect_unix(daemon.client_paths().daemon_socket());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(ipc::write_line(fd, ipc::Request::Install{plan_for(*disk, ipc::TargetMode::WholeDisk{}, false)}));
        ::close(fd);
    }
    ASSERT_TRUE(daemon.wait_for_log("daemon: install finished", 240s)) << daemon.log();
    ASSERT_TRUE(support::wait_until([&] { return sfs::exists(kept_path()); })) << daemon.log();
    const std::string kept = read_file(kept_path());
    // Where it stood, its end, when, and the disk as the install left it.
    std::vector<std::string> lines;
    for (std::istringstream in(kept); std::getline(in, lines.emplace_back());) {}
    lines.pop_back();
    ASSERT_EQ(lines.size(), 4u) << kept;
    const std::string running = *ipc::encode(ipc::Event::Running{disk->path(), ipc::TargetMode::WholeDisk{},
                                                                 InstallPhase::Finalize, 1.0f, "de"}) +
                                "\n";
    EXPECT_EQ(lines[0] + "\n" + lines[1] + "\n", running + DONE);
    auto identity = ipc::decode_identity(lines[3]);
    ASSERT_TRUE(identity) << identity.error();
    EXPECT_EQ(*identity, install::read_disk_identity(disk->path()));
    ASSERT_TRUE(identity->table && identity->table->starts_with("gpt:")) << lines[3];

    // A daemon started again (as after a crash) still has it, for the first
    // wizard that asks; the next one opens on the disks.
    daemon.kill_daemon();
    ASSERT_TRUE(daemon.restart());
    EXPECT_EQ(follow(), running + DONE);
    EXPECT_EQ(follow(), DONE);
    EXPECT_FALSE(sfs::exists(kept_path()));

    // The same end kept, but the disk wiped since: nothing is installed
    // there any more, so it is not told, and it goes.
    write_file(kept_path(), kept, sfs::perms(0600));
    auto wiped = support::run_command({"wipefs", "-a", disk->path()});
    ASSERT_EQ(wiped.exit_code, 0) << wiped.err;
    EXPECT_EQ(follow(), DONE);
    EXPECT_FALSE(sfs::exists(kept_path()));
    EXPECT_TRUE(daemon.wait_for_log("daemon: the last install's end no longer holds and is forgotten: " + disk->path() +
                                    ": partition table was replaced\n"))
        << daemon.log();
}

} // namespace

} // namespace install_e2e_kept_end_test
