// Followers of the running install from several users: this process serves
// a socket of its own with the daemon's loop, so that peers of other uids
// (setpriv) reach it with their own credentials, while the install is one
// the test holds.
#include "daemon/server.hpp"
#include "daemon_in_process.hpp"
#include "ipc/failure.hpp"
#include "app/real_effects.hpp"
#include "other_users.hpp"
#include "platform/system_paths.hpp"
#include "support/install_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace followers_test {

namespace {

using namespace other_users;
using ipc::InstallPhase;

using daemon_in_process::InProcess;

daemon_server::Daemon& test_daemon() { return InProcess::get().daemon(); }

pid_t spawn_here(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

class Followers : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "peers of other users need root";
        // Who sits at the seat is logind's record under /run/systemd, as
        // sd-login reads it: this process's own.
        if (auto run = private_run(); !run.empty()) GTEST_SKIP() << run;
        saved_ = platform::paths();
        auto p = saved_;
        ::chmod(dir_.path().c_str(), 0755);
        p.state_dir = dir_.path() + "/state";
        p.run_dir = dir_.path() + "/run";
        std::filesystem::create_directories(p.state_dir);
        std::filesystem::create_directories(p.run_dir);
        std::ofstream(p.state_dir + "/install-pending");
        platform::set_paths(p);
        // The wizard's client finds the daemon where the paths say.
        socket_ = InProcess::get().socket();
        std::filesystem::create_symlink(socket_, p.daemon_socket());
        running_->update([](install::InstallSnapshot& s) {
            s.phase = InstallPhase::Copy;
            s.fraction = 0.25f;
        });
    }
    void TearDown() override {
        if (IsSkipped()) return;
        running_->update([](install::InstallSnapshot& s) { s.error = "cancelled"; });
        support::wait_until([] { return !test_daemon().busy(); });
        platform::set_paths(saved_);
    }
    // Starts the install as root, its caller gone at once: it runs on.
    void start_install() {
        InProcess::get().set_starter([running = running_](ipc::InstallPlan) { return running; });
        const int fd = support_connect();
        ipc::InstallPlan plan;
        plan.disk = "/dev/tavix-none";
        plan.locale = "en";
        plan.mode = ipc::TargetMode::Partition{2};
        ASSERT_TRUE(ipc::write_line(fd, ipc::Request::Install{plan}).has_value());
        ASSERT_TRUE(support::wait_until([] { return test_daemon().busy(); }));
        ::close(fd);
    }
    int support_connect() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
    std::unique_ptr<OtherPeer> peer(uid_t uid, int count, const std::string& out) {
        return std::make_unique<OtherPeer>(spawn_here, uid, socket_, R"({"cmd":"follow_install"})", count, true,
                                           dir_.path() + "/" + out);
    }

    support::TempDir dir_;
    platform::SystemPaths saved_;
    std::string socket_;
    install::InstallHandle running_ = std::make_shared<install::InstallStatus>();
};

std::string running(const std::string& disk, ipc::TargetMode mode) {
    return *ipc::encode(ipc::Event::Running{disk, mode, InstallPhase::Copy, 0.25f, "en"}) + "\n";
}

// Refused as busy, naming the install as the work that keeps it out.
const std::string BUSY = *ipc::encode(ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::Busy, {"install"}))) + "\n";

// Another user holding follower places that it never reads learns that an
// install runs and how far, not its disk; it cannot take the places root
// and the seat's user have, and a wizard refused as busy says an install
// runs instead of taking the daemon for idle.
TEST_F(Followers, PlacesAreBoundedPerUserAndKeptForRootAndTheSeat) {
    start_install();
    const std::string hidden = running("", ipc::TargetMode::WholeDisk{});
    const std::string shown = running("/dev/tavix-none", ipc::TargetMode::Partition{2});

    auto holder = peer(NOBODY, static_cast<int>(daemon_server::OTHER_FOLLOWERS) + 1, "nobody");
    std::string expected;
    for (std::size_t i = 0; i < daemon_server::OTHER_FOLLOWERS; ++i) expected += hidden;
    EXPECT_EQ(holder->received(), expected + BUSY);
    // The places for other users are taken...
    EXPECT_EQ(peer(SOMEONE, 1, "someone")->received(), BUSY);
    // ...but the seat's user keeps one...
    seat_user("/run/systemd", SOMEONE);
    EXPECT_EQ(peer(SOMEONE, 1, "seated")->received(), shown);
    // ...and so does root's wizard.
    auto found = support::find_daemon_install();
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->busy);
    EXPECT_EQ(found->disk, "/dev/tavix-none");

    // Root's own places are bounded too: a wizard refused as busy knows
    // that an install runs.
    std::vector<int> held;
    for (std::size_t i = 1; i < daemon_server::MAX_FOLLOWERS; ++i) {
        held.push_back(support_connect());
        ASSERT_TRUE(ipc::write_line(held.back(), ipc::Request::FollowInstall{}).has_value());
    }
    ASSERT_TRUE(support::wait_until([&] {
        char c;
        return std::all_of(held.begin(), held.end(),
                           [&](int fd) { return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1; });
    }));
    auto refused = support::find_daemon_install();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->busy);
    EXPECT_FALSE(refused->handle);
    for (int fd : held) ::close(fd);
}

// The end of the install, told to a follower of another user as it comes
// and again once kept: that it failed, and why only where the why names
// nothing (a cancel, nothing written); root hears all of it. It is kept only
// when no caller that may change things heard it (another user's hearing it
// does not count), and told once: the first such caller that follows later
// takes it, another user leaves it there. The kept record of it, which names
// the disk, is root's alone.
TEST_F(Followers, AnotherUserHearsThatTheInstallFailedNotWhereOrHow) {
    struct Case {
        const char* name;
        std::string error;
        std::vector<ipc::Refusal> reasons;
        std::optional<ipc::Event> told_to_others; // none: what root hears
    };
    const std::vector<Case> cases = {
        {"a mount failed",
         "mount of /dev/tavix-none2 on /mnt/target failed: no such device",
         {ipc::make_refusal(ipc::RefusalKind::MountFailed, {"/dev/tavix-none2", "/mnt/target", "no such device"})},
         ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::InstallFailed))},
        {"a text alone",
         "rsync failed on /dev/tavix-none2",
         {},
         ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::InstallFailed))},
        {"failed before a write",
         "open /dev/tavix-none: No such file or directory\nnothing was written to the disk",
         {ipc::make_refusal(ipc::RefusalKind::PrepareFailed,
                            {"/dev/tavix-none", "open /dev/tavix-none: No such file or directory"}),
          ipc::make_refusal(ipc::RefusalKind::Untouched, {})},
         ipc::Event::Failed::of(std::vector<ipc::Failure>{ipc::Failure(ipc::RefusalKind::InstallFailed),
                                                          ipc::Failure(ipc::RefusalKind::Untouched)})},
        {"cancelled", "cancelled", {ipc::make_refusal(ipc::RefusalKind::Cancelled, {})}, std::nullopt},
    };
    const std::string hidden = running("", ipc::TargetMode::WholeDisk{});
    const std::string shown = running("/dev/tavix-none", ipc::TargetMode::Partition{2});
    const std::string none = *ipc::encode(ipc::Event::Done{}) + "\n";
    const std::string kept = platform::paths().marker("last-install");
    auto follow = [&](uid_t uid, const std::string& out) {
        return std::make_unique<OtherPeer>(spawn_here, uid, socket_, R"({"cmd":"follow_install"})", 1, false,
                                           dir_.path() + "/" + out);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An install has failed as the case says, with root following it or
        // not: what each follower heard of it as it came.
        auto fail = [&](bool root_follows) {
            running_ = std::make_shared<install::InstallStatus>();
            running_->update([](install::InstallSnapshot& s) {
                s.phase = InstallPhase::Copy;
                s.fraction = 0.25f;
            });
            start_install();
            auto other = follow(NOBODY, "other");
            auto root = root_follows ? follow(0, "root") : nullptr;
            EXPECT_TRUE(support::wait_until([&] {
                return other->so_far() == hidden && (!root || root->so_far() == shown);
            })) << other->so_far()
                << (root ? root->so_far() : "");
            running_->update([&](install::InstallSnapshot& s) {
                s.error = c.error;
                s.reasons = c.reasons;
            });
            std::pair<std::string, std::string> heard{other->received(), root ? root->received() : ""};
            EXPECT_TRUE(support::wait_until([] { return !test_daemon().busy(); }));
            return heard;
        };
        // An install's failure always carries a reason: its text, without one.
        const auto reasons =
            c.reasons.empty() ? std::vector{ipc::make_refusal(ipc::RefusalKind::Other, {c.error})} : c.reasons;
        const std::string all = *ipc::encode(ipc::Event::Failed{c.error, reasons}) + "\n";
        const std::string told = c.told_to_others ? *ipc::encode(*c.told_to_others) + "\n" : all;

        // Root heard it as it came: nothing is kept for later.
        const auto heard = fail(true);
        EXPECT_EQ(heard.first, hidden + told);
        EXPECT_EQ(heard.second, shown + all);
        EXPECT_FALSE(std::filesystem::exists(kept));
        EXPECT_EQ(follow(NOBODY, "other-later")->received(), none);
        EXPECT_EQ(follow(0, "root-later")->received(), none);

        // Only another user heard it: kept, and told the same way to another
        // user as often as one asks; root hears all of it, once.
        EXPECT_EQ(fail(false).first, hidden + told);
        EXPECT_EQ(follow(NOBODY, "other-later")->received(), hidden + told);
        EXPECT_EQ(follow(NOBODY, "other-again")->received(), hidden + told);
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(follow(0, "root-later")->received(), shown + all);
        EXPECT_EQ(follow(0, "root-again")->received(), none);
        EXPECT_EQ(follow(NOBODY, "other-last")->received(), none);
        EXPECT_FALSE(std::filesystem::exists(kept));
    }
}

} // namespace

} // namespace followers_test
