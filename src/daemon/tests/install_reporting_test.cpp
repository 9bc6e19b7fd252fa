// The daemon's loop in this process, with an engine that runs the simulated
// install (or one the test holds): long-running installs, busy refusals and
// the progress stream reaching the client's handle.
#include "daemon/server.hpp"
#include "daemon_in_process.hpp"
#include "install/copy.hpp"
#include "ipc/failure.hpp"
#include "app/real_effects.hpp"
#include "platform/system_paths.hpp"
#include "support/install_reader.hpp"
#include "support/daemon_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace install_reporting_test {

namespace {

using namespace std::chrono_literals;
using ipc::InstallPhase;

using daemon_in_process::InProcess;

daemon_server::Daemon& test_daemon() { return InProcess::get().daemon(); }

install::EngineRun simulated(ipc::InstallPlan plan) {
    plan.test = true;
    return install::start_engine_run(std::move(plan));
}

ipc::InstallPlan plan() {
    ipc::InstallPlan p;
    p.disk = "/dev/tavix-none";
    p.locale = "en";
    return p;
}

// A new connection to the daemon's loop.
int serve() { return InProcess::get().connect(); }

// A connection whose install request, the next one read, runs `status`.
int serve_install(install::InstallHandle status) {
    InProcess::get().set_starter([status](ipc::InstallPlan) { return status; });
    return serve();
}

// Writes one request on a new connection and reads everything until close.
std::string ask(const ipc::Request& req) {
    int fd = serve();
    EXPECT_TRUE(ipc::write_line(fd, req).has_value());
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
}

using support::wait_until;

class InstallReporting : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::paths();
        auto p = saved_;
        p.state_dir = dir_.path();
        platform::set_paths(p);
        std::ofstream(dir_ / "install-pending");
        InProcess::get().set_starter(simulated);
    }
    void TearDown() override {
        // Leave no simulated install running into the next test.
        (void)ask(ipc::Request::CancelInstall{});
        wait_until([] { return !test_daemon().busy(); });
        platform::set_paths(saved_);
    }
    support::TempDir dir_;
    platform::SystemPaths saved_;
};

// Refused as busy, naming the install as the work that keeps it out.
const std::string BUSY = *ipc::encode(ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::Busy, {"install"}))) + "\n";

TEST_F(InstallReporting, SecondInstallIsBusyEvenAfterTheFirstClientLeft) {
    testing::internal::CaptureStderr();
    int first = serve();
    auto handle = std::make_shared<install::InstallStatus>();
    std::thread reader([first, handle] { support::follow_daemon_install(base::Fd(first), plan(), handle); });
    ASSERT_TRUE(wait_until([&] { return handle->snapshot().fraction > 0.0f; }));

    EXPECT_EQ(ask(ipc::Request::Install{plan()}), BUSY);
    // Nor are partition tables edited under the running install.
    EXPECT_EQ(ask(ipc::Request::DiskOps{{ipc::RemoteDiskOp::Wipe{"/dev/tavix-none"}}}), BUSY);

    // The wizard goes away; the install goes on and keeps the daemon busy.
    ::shutdown(first, SHUT_RDWR);
    reader.join();
    EXPECT_EQ(handle->snapshot().error, "connection to the install daemon lost");
    EXPECT_EQ(ask(ipc::Request::Install{plan()}), BUSY);

    // Cancelling ends it; then the daemon takes a new install.
    EXPECT_EQ(ask(ipc::Request::CancelInstall{}), "{\"event\":\"done\"}\n");
    ASSERT_TRUE(wait_until([] { return !test_daemon().busy(); }));
    auto next = std::make_shared<install::InstallStatus>();
    int second = serve();
    std::thread([second, next] { support::follow_daemon_install(base::Fd(second), plan(), next); }).detach();
    ASSERT_TRUE(wait_until([&] { return next->snapshot().fraction > 0.0f; }));
    EXPECT_FALSE(next->snapshot().error.has_value());
    EXPECT_EQ(ask(ipc::Request::CancelInstall{}), "{\"event\":\"done\"}\n");
    ASSERT_TRUE(wait_until([&] { return next->snapshot().error.has_value(); }));
    EXPECT_EQ(next->snapshot().error, "cancelled");

    ASSERT_TRUE(wait_until([] { return !test_daemon().busy(); }));
    const std::string log = testing::internal::GetCapturedStderr();
    // The first install kept running after its wizard left: one failed write
    // is logged, nothing more is sent, and its end is still logged.
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("daemon: lost the answer to install from process "), 1u) << log;
    EXPECT_EQ(count("write to daemon"), 0u) << log;
    EXPECT_EQ(count("daemon: install requested: WholeDisk on \"/dev/tavix-none\"\n"), 2u) << log;
    EXPECT_EQ(count("daemon: install failed: cancelled\n"), 2u) << log;
}

// A cancel with no install running is answered and forgotten: the next
// install is not the one it meant, and runs past its first cancel point.
TEST_F(InstallReporting, ACancelWithNoneRunningIsForgotten) {
    ASSERT_TRUE(wait_until([] { return !test_daemon().busy(); }));
    EXPECT_EQ(ask(ipc::Request::CancelInstall{}), "{\"event\":\"done\"}\n");
    int fd = serve();
    auto handle = std::make_shared<install::InstallStatus>();
    std::thread reader([fd, handle] { support::follow_daemon_install(base::Fd(fd), plan(), handle); });
    EXPECT_TRUE(wait_until([&] {
        auto s = handle->snapshot();
        return s.phase == InstallPhase::Format || s.error.has_value();
    }));
    EXPECT_FALSE(handle->snapshot().error.has_value());
    EXPECT_EQ(ask(ipc::Request::CancelInstall{}), "{\"event\":\"done\"}\n");
    reader.join();
    EXPECT_EQ(handle->snapshot().error, "cancelled");
}

TEST_F(InstallReporting, ProgressOfASimulatedRunReachesTheClientHandle) {
    int fd = serve();
    auto handle = std::make_shared<install::InstallStatus>();
    std::thread([fd, handle] { support::follow_daemon_install(base::Fd(fd), plan(), handle); }).detach();

    struct Step {
        InstallPhase phase;
        float fraction;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> seen;
    install::InstallSnapshot end;
    ASSERT_TRUE(wait_until(
        [&] {
            end = handle->snapshot();
            Step s{end.phase, end.fraction};
            if (seen.empty() || !(seen.back() == s)) seen.push_back(s);
            return end.done || end.error.has_value();
        },
        30s));
    EXPECT_TRUE(end.done);
    EXPECT_FALSE(end.error.has_value());
    // The daemon polls every 200 ms, more often than the script moves on, so
    // normally every step arrives; on a loaded machine one may be skipped,
    // but what arrives comes in the script's order and with its values.
    std::vector<Step> want{
        {InstallPhase::Partition, 0.01f}, {InstallPhase::Format, 0.05f}, {InstallPhase::Copy, 0.10f}};
    // rsync's percentage in steps, read as the real copy reads it.
    for (unsigned p = 5; p <= 100; p += 5) want.push_back({InstallPhase::Copy, install::copy_fraction(p)});
    want.push_back({InstallPhase::Bootloader, 0.90f});
    want.push_back({InstallPhase::Finalize, 0.96f});
    want.push_back({InstallPhase::Finalize, 1.0f});
    ASSERT_FALSE(seen.empty());
    if (seen.front() == Step{InstallPhase::Partition, 0.0f}) seen.erase(seen.begin());
    std::size_t at = 0;
    for (const Step& s : seen) {
        while (at < want.size() && !(want[at] == s)) ++at;
        ASSERT_LT(at, want.size()) << "unexpected or out-of-order step " << static_cast<int>(s.phase) << " "
                                   << s.fraction;
    }
    for (const Step& must : {want[0], want[1], want[want.size() - 3], want[want.size() - 2], want.back()})
        EXPECT_NE(std::find(seen.begin(), seen.end(), must), seen.end()) << must.fraction;
    EXPECT_GE(seen.size(), want.size() - 2);
}

} // namespace

namespace {

// A step that moves nothing for a long while (a boot loader, the initramfs,
// the last flush of a slow disk) still lets the wizard hear from the daemon:
// the same progress again, at least every PROGRESS_REPEAT.
TEST_F(InstallReporting, AStepThatMovesNothingStillRepeatsItsProgress) {
    auto stuck = std::make_shared<install::InstallStatus>();
    stuck->update([](install::InstallSnapshot& s) {
        s.phase = InstallPhase::Bootloader;
        s.fraction = 0.85f;
    });
    const int conn = serve_install(stuck);
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(ipc::write_line(conn, ipc::Request::Install{plan()}).has_value());
    const std::string line = R"({"event":"progress","phase":"Bootloader","fraction":0.85})"
                             "\n";
    std::string got;
    const bool repeated = wait_until(
        [&] {
            char buf[512];
            const ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            return got == line + line;
        },
        daemon_server::PROGRESS_REPEAT * 4);
    EXPECT_TRUE(repeated) << got;
    stuck->update([](install::InstallSnapshot& s) { s.error = "cancelled"; });
    EXPECT_TRUE(wait_until([] { return !test_daemon().busy(); }));
    ::close(conn);
}

// A caller that asks which install runs hears its target and where it
// stands, then its progress and its end, as the caller that started it
// does; with none running, Done alone. Only a few follow at once: one more
// is refused as busy, and a cancel still gets through.
TEST_F(InstallReporting, FollowersHearTheRunningInstallToItsEnd) {
    EXPECT_EQ(ask(ipc::Request::FollowInstall{}), "{\"event\":\"done\"}\n");

    testing::internal::CaptureStderr();
    auto running = std::make_shared<install::InstallStatus>();
    running->update([](install::InstallSnapshot& s) {
        s.phase = InstallPhase::Copy;
        s.fraction = 0.25f;
    });
    const int conn = serve_install(running);
    ASSERT_GE(conn, 0);
    ipc::InstallPlan on_partition = plan();
    on_partition.mode = ipc::TargetMode::Partition{2};
    ASSERT_TRUE(ipc::write_line(conn, ipc::Request::Install{on_partition}).has_value());
    // The wizard that started it goes away; the install goes on.
    ASSERT_TRUE(wait_until([] { return test_daemon().busy(); }));
    ::close(conn);

    std::vector<int> followers;
    for (std::size_t i = 0; i < daemon_server::MAX_FOLLOWERS; ++i) {
        followers.push_back(serve());
        ASSERT_TRUE(ipc::write_line(followers.back(), ipc::Request::FollowInstall{}).has_value());
    }
    auto lines_of = [](int fd, std::size_t count) {
        std::string got;
        wait_until([&] {
            char buf[512];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            return static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) >= count;
        });
        return got;
    };
    // With the install's language, which a following wizard shows.
    const std::string RUNNING = R"({"event":"running","disk":"/dev/tavix-none","mode":{"Partition":2},)"
                                R"("phase":"Copy","fraction":0.25,"locale":"en"})"
                                "\n";
    for (int fd : followers) EXPECT_EQ(lines_of(fd, 1), RUNNING);
    EXPECT_EQ(ask(ipc::Request::FollowInstall{}), BUSY);
    EXPECT_EQ(ask(ipc::Request::CancelInstall{}), "{\"event\":\"done\"}\n");

    running->update([](install::InstallSnapshot& s) { s.fraction = 0.5f; });
    for (int fd : followers)
        EXPECT_EQ(lines_of(fd, 1), R"({"event":"progress","phase":"Copy","fraction":0.5})"
                                   "\n");
    running->update([](install::InstallSnapshot& s) {
        s.error = "cancelled";
        s.reasons = {ipc::make_refusal(ipc::RefusalKind::Cancelled, {})};
    });
    for (int fd : followers) {
        EXPECT_EQ(lines_of(fd, 1),
                  *ipc::encode(ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::Cancelled))) + "\n");
        ::close(fd);
    }
    ASSERT_TRUE(wait_until([] { return !test_daemon().busy(); }));
    // Its followers (root's) heard how it ended: a caller that follows once
    // it has ended hears that none runs, and nothing of it is kept.
    EXPECT_EQ(ask(ipc::Request::FollowInstall{}), "{\"event\":\"done\"}\n");
    EXPECT_FALSE(std::filesystem::exists(platform::paths().marker("last-install")));
    const std::string log = testing::internal::GetCapturedStderr();
    // The end is logged once, by the install's own caller.
    EXPECT_NE(log.find("daemon: install failed: cancelled\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("daemon: install failed: cancelled\n"), log.rfind("daemon: install failed: cancelled\n")) << log;
}

// A follower hears each change as the engine makes it, not at the next turn
// of a poll: a round of change and line, one after the other, takes no beat.
// Had the daemon looked every 200 ms, each round would wait for the next
// look, and these rounds together would take some two seconds.
TEST_F(InstallReporting, AFollowerHearsEachChangeAsItIsMade) {
    auto running = std::make_shared<install::InstallStatus>();
    running->update([](install::InstallSnapshot& s) {
        s.phase = InstallPhase::Copy;
        s.fraction = 0.25f;
    });
    const int conn = serve_install(running);
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(ipc::write_line(conn, ipc::Request::Install{plan()}).has_value());
    ASSERT_TRUE(wait_until([] { return test_daemon().busy(); }));
    const int follower = serve();
    ASSERT_TRUE(ipc::write_line(follower, ipc::Request::FollowInstall{}).has_value());
    ipc::EventReader events(follower);
    auto first = events.next();
    ASSERT_TRUE(first && *first && (*first)->get<ipc::Event::Running>());

    constexpr int rounds = 10;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= rounds; ++i) {
        const float fraction = 0.25f + 0.05f * static_cast<float>(i);
        running->update([&](install::InstallSnapshot& s) { s.fraction = fraction; });
        auto ev = events.next();
        ASSERT_TRUE(ev && *ev);
        const auto* p = (*ev)->get<ipc::Event::Progress>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->fraction, fraction);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    running->update([](install::InstallSnapshot& s) {
        s.error = "cancelled";
        s.reasons = {ipc::make_refusal(ipc::RefusalKind::Cancelled, {})};
    });
    ASSERT_TRUE(wait_until([] { return !test_daemon().busy(); }));
    ::close(follower);
    ::close(conn);
}

// From its boot loader on the install takes no cancel: a cancel asked then
// is answered so, and the install goes on to its end.
TEST_F(InstallReporting, ACancelPastTheBootLoaderIsRefused) {
    const int conn = serve();
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(ipc::write_line(conn, ipc::Request::Install{plan()}).has_value());
    ipc::EventReader events(conn);
    for (;;) {
        auto ev = events.next();
        ASSERT_TRUE(ev && *ev) << (ev ? "end of stream" : ev.error());
        const auto* p = (*ev)->get<ipc::Event::Progress>();
        ASSERT_TRUE(p);
        if (p->phase == InstallPhase::Finalize) break;
    }
    const ipc::Refusal late = ipc::make_refusal(ipc::RefusalKind::TooLate, {});
    EXPECT_EQ(ask(ipc::Request::CancelInstall{}),
              *ipc::encode(ipc::Event::Failed{ipc::refusal_text(late), {late}}) + "\n");
    for (;;) {
        auto ev = events.next();
        ASSERT_TRUE(ev && *ev);
        if ((*ev)->get<ipc::Event::Progress>()) continue;
        EXPECT_TRUE((*ev)->get<ipc::Event::Done>());
        break;
    }
    ::close(conn);
    // Once it has ended, a cancel is only remembered, as when none ran.
    ASSERT_TRUE(wait_until([] { return !test_daemon().busy(); }));
    EXPECT_EQ(ask(ipc::Request::CancelInstall{}), "{\"event\":\"done\"}\n");
}

} // namespace

} // namespace install_reporting_test
