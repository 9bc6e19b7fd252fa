// The wizard against a daemon socket that answers as scripted: the install
// read on the wizard's loop (a reactor the test dispatches), every way the
// daemon can end it, and the account staging at the end of the configure
// scenario.

#include "app/pages/pages.hpp"
#include "app_fixture.hpp"
#include "client/client.hpp"
#include "i18n/translate.hpp"
#include "ipc/failure.hpp"
#include "platform/system_paths.hpp"
#include "support/files.hpp"
#include "support/scripted_daemon.hpp"
#include "support/temp_dir.hpp"
#include "support/view_probe.hpp"
#include "support/wait.hpp"

#include <base/process.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace daemon_paths_test {

namespace {

using app::Msg;
using app::Page;
using support::DaemonAnswer;
using namespace std::chrono_literals;

class DaemonPaths : public apptest::WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        platform::SystemPaths p;
        p.run_dir = tmp_ / "run";
        std::filesystem::create_directories(p.run_dir);
        guard_.emplace(p);
        auto r = zem::event_loop::Reactor::create();
        ASSERT_TRUE(r) << r.error();
        reactor_ = std::move(*r);
    }
    void TearDown() override {
        guard_.reset();
        WizardTest::TearDown();
    }

    // On the progress page with a real (not test) plan going to the daemon.
    app::InstallerApp installing() {
        auto a = make();
        a.set_reactor(*reactor_);
        fx->forward_install = true;
        fx->plan = [](const app::WizardChoices&) -> std::expected<ipc::InstallPlan, std::string> {
            ipc::InstallPlan p;
            p.disk = "/dev/tavix-none";
            p.mode = ipc::TargetMode::WholeDisk{};
            p.locale = "en";
            return p;
        };
        a.update(Msg::SelectDisk{0});
        a.begin_install();
        settle(a); // the plan check's worker
        return a;
    }

    // One turn of the loop: the daemon's connection read as far as it has
    // come, and the messages that made handed to the wizard.
    void turn(app::InstallerApp& a, std::chrono::milliseconds wait = 5ms) {
        ASSERT_TRUE(reactor_->dispatch(wait));
        fx->deliver(a);
    }

    // Turns the loop until the page leaves Progress.
    void poll_until_done(app::InstallerApp& a) {
        for (auto end = std::chrono::steady_clock::now() + support::WAIT_LIMIT;
             a.page == Page::Progress && std::chrono::steady_clock::now() < end;)
            turn(a);
    }

    std::string socket() { return platform::paths().daemon_socket(); }

    support::TempDir tmp_;
    std::optional<support::PathsGuard> guard_;
    // Declared last: the wizards the tests make go before it.
    std::unique_ptr<zem::event_loop::Reactor> reactor_;
};

TEST_F(DaemonPaths, ProgressThenDoneLeadsToFinish) {
    support::ScriptedDaemon d(socket(), {{{ipc::Event::Progress{ipc::InstallPhase::Copy, 0.5f}, ipc::Event::Done{}}}});
    auto a = installing();
    poll_until_done(a);
    EXPECT_EQ(a.page, Page::Finish);
    EXPECT_FALSE(a.shown_error());
    ASSERT_EQ(d.requests().size(), 1u);
    EXPECT_NE(d.requests()[0].find("tavix-none"), std::string::npos);
}

// The threads of this process, as the system counts them.
std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// The install the daemon runs is read on the wizard's loop: following it
// starts no thread, and nothing of it reaches the wizard but by turning
// the loop.
TEST_F(DaemonPaths, TheInstallIsFollowedOnTheLoopWithoutAThread) {
    support::ScriptedDaemon d(socket(),
                              {{{ipc::Event::Progress{ipc::InstallPhase::Copy, 0.5f}}, DaemonAnswer::End::Hang}});
    const std::size_t before = thread_count();
    auto a = installing();
    ASSERT_TRUE(support::wait_until([&] { return d.requests().size() == 1; }));
    EXPECT_EQ(thread_count(), before);
    // What was sent is not read while the loop does not turn.
    fx->deliver(a);
    EXPECT_EQ(a.install.phase, ipc::InstallPhase::Partition);
    for (auto end = std::chrono::steady_clock::now() + support::WAIT_LIMIT;
         a.install.phase != ipc::InstallPhase::Copy && std::chrono::steady_clock::now() < end;)
        turn(a);
    EXPECT_EQ(a.install.phase, ipc::InstallPhase::Copy);
    EXPECT_EQ(thread_count(), before);
}

// What the daemon posts is what the page shows, held once on this side:
// no record of the install beside the wizard's own state.
TEST_F(DaemonPaths, TheProgressPageShowsWhatTheDaemonPosted) {
    support::ScriptedDaemon d(socket(), {{{ipc::Event::Progress{ipc::InstallPhase::Format, 0.1f},
                                           ipc::Event::Progress{ipc::InstallPhase::Copy, 0.37f}},
                                          DaemonAnswer::End::Hang}});
    auto a = installing();
    for (auto end = std::chrono::steady_clock::now() + support::WAIT_LIMIT;
         a.install.fraction != 0.37f && std::chrono::steady_clock::now() < end;)
        turn(a);
    EXPECT_EQ(a.page, Page::Progress);
    EXPECT_EQ(a.install.phase, ipc::InstallPhase::Copy);
    EXPECT_FLOAT_EQ(a.install.fraction, 0.37f);
    EXPECT_FALSE(a.install.handle);
    const auto shown = support::texts(app::progress_page(a));
    EXPECT_NE(std::find(shown.begin(), shown.end(), "37%"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), i18n::translate("progress.phase_copy")), shown.end());
}

TEST_F(DaemonPaths, EveryWayTheDaemonEndsAnInstallShowsOnTheDiskPage) {
    struct Row {
        DaemonAnswer answer;
        std::string shown;
    };
    const std::vector<Row> rows = {
        {{{ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::Busy))}}, i18n::translate("error.install_busy")},
        {{{ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::NotPending))}}, i18n::translate("error.not_pending")},
        {{{ipc::Event::Progress{ipc::InstallPhase::Format, 0.2f},
           ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::Cancelled))}},
         apptest::cancelled_on("/dev/tavix-none")},
        // A daemon gone without its answer took the install with it: the
        // user hears that it stopped and left the disk incomplete.
        {{{}, DaemonAnswer::End::Drop}, i18n::translate("error.install_connection_lost")},
        {{{ipc::Event::Progress{ipc::InstallPhase::Copy, 0.3f}}, DaemonAnswer::End::Drop},
         i18n::translate("error.install_connection_lost")},
    };
    for (const Row& r : rows) {
        support::ScriptedDaemon d(socket(), {r.answer});
        auto a = installing();
        poll_until_done(a);
        EXPECT_EQ(a.page, Page::Disk) << r.shown;
        EXPECT_EQ(a.shown_error(), r.shown);
        EXPECT_FALSE(a.install.handle);
    }
}

TEST_F(DaemonPaths, HangingDaemonNeverBlocksTheLoop) {
    support::ScriptedDaemon d(socket(),
                              {{{ipc::Event::Progress{ipc::InstallPhase::Copy, 0.25f}}, DaemonAnswer::End::Hang}});
    auto a = installing();
    // A turn that waited on the daemon would wait for as long as it hangs
    // (until the test ends); a turn that does not wait is done in
    // microseconds. The bound lies far from both, so a loaded machine that
    // keeps this thread off the processor for a while cannot fail it.
    for (auto end = std::chrono::steady_clock::now() + 300ms; std::chrono::steady_clock::now() < end;) {
        const auto t0 = std::chrono::steady_clock::now();
        turn(a, 0ms);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(a.page, Page::Progress);
    // Cancelling reaches the daemon on a connection of its own.
    a.update(Msg::AskCancelInstall{});
    a.update(Msg::ConfirmCancelInstall{});
    EXPECT_EQ(a.page, Page::Progress);
}

TEST_F(DaemonPaths, StagingRefusedByTheDaemonStaysOnThePage) {
    support::ScriptedDaemon d(socket(), {{{ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::NotPending))}}});
    auto a = make({true, true, false});
    fx->forward_daemon = true;
    a.update(Msg::SetUsername{"ann"});
    a.update(Msg::SetPassword{"pw"});
    a.update(Msg::SetPasswordConfirm{"pw"});
    a.set_page(Page::DockTutorial, 3);
    a.update(Msg::Next{});
    fx->run_jobs();
    testing::internal::CaptureStderr();
    fx->deliver(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "installer: stage account: not-pending\n");
    EXPECT_EQ(a.finish.error, i18n::translate("error.not_pending"));
    EXPECT_EQ(a.page, Page::DockTutorial);
    ASSERT_EQ(d.requests().size(), 1u);
    EXPECT_NE(d.requests()[0].find("ann"), std::string::npos);
}

// Short deadlines for the client while a test lives.
class ShortDeadlines {
public:
    explicit ShortDeadlines(const client::Deadlines& d) : saved_(client::deadlines()) { client::set_deadlines(d); }
    ~ShortDeadlines() { client::set_deadlines(saved_); }
    ShortDeadlines(const ShortDeadlines&) = delete;
    ShortDeadlines& operator=(const ShortDeadlines&) = delete;

private:
    client::Deadlines saved_;
};

// A daemon that takes the request and then says nothing more fails the
// install with the reason once the deadline between its lines passes, and
// the wizard shows it on the disk page.
TEST_F(DaemonPaths, ADaemonThatFallsSilentFailsTheInstall) {
    client::Deadlines d;
    d.install_events = 700ms;
    ShortDeadlines deadlines(d);
    support::ScriptedDaemon daemon(socket(),
                                   {{{ipc::Event::Progress{ipc::InstallPhase::Copy, 0.25f}}, DaemonAnswer::End::Hang}});
    auto a = installing();
    poll_until_done(a);
    EXPECT_EQ(a.page, Page::Disk);
    // Said in the user's words, and what it leaves: the install's work may
    // have stopped half way, as when the connection is lost.
    EXPECT_EQ(a.shown_error(), i18n::translate_with("refusal.daemon_silent", {{"span", "700 ms"}}) + " " +
                                   i18n::translate("error.install_incomplete"));
    EXPECT_FALSE(a.install.handle);
}

// Each request waits for its answer within its own deadline, and a silent
// daemon's error names it. The request runs beside the test so that a
// client without a deadline fails the test instead of hanging it.
TEST_F(DaemonPaths, EveryRequestWaitsWithinItsDeadline) {
    client::Deadlines d;
    d.finish = 300ms;
    d.locale = 400ms;
    d.account = 500ms;
    d.disk_batch = 600ms;
    ShortDeadlines deadlines(d);
    struct Row {
        ipc::Request request;
        std::string error;
    };
    const std::vector<Row> rows = {
        {ipc::Request::FinishConfigure{}, "the install daemon has not answered for 300 ms"},
        {ipc::Request::ApplyLocale{"de"}, "the install daemon has not answered for 400 ms"},
        {ipc::Request::StageAccount{"ann", "box", "pw", true}, "the install daemon has not answered for 500 ms"},
        {ipc::Request::DiskOps{{ipc::RemoteDiskOp::Wipe{"/dev/tavix-none"}}},
         "the install daemon has not answered for 600 ms"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.error);
        auto daemon = std::make_unique<support::ScriptedDaemon>(
            socket(), std::vector<DaemonAnswer>{{{}, DaemonAnswer::End::Hang}});
        auto outcome = std::make_shared<std::optional<std::expected<void, std::string>>>();
        auto mutex = std::make_shared<std::mutex>();
        std::thread asking([&r, outcome, mutex] {
            auto got = client::request(r.request);
            std::lock_guard lock(*mutex);
            *outcome = std::move(got);
        });
        EXPECT_TRUE(support::wait_until([&] {
            std::lock_guard lock(*mutex);
            return outcome->has_value();
        }));
        daemon.reset(); // a hang ends here, answered or not
        asking.join();
        ASSERT_TRUE(outcome->has_value());
        ASSERT_FALSE((*outcome)->has_value());
        EXPECT_EQ((*outcome)->error(), r.error);
    }
}

// With no daemon, root would run the install in this process: the refusal
// only shows for a normal user. Run as one, the test checks it here; run as
// root, it starts itself again as nobody and holds that run's result.
TEST_F(DaemonPaths, NoDaemonAsANormalUser) {
    if (::geteuid() != 0) {
        for (const char* locale : {"en", "de"}) {
            i18n::set_locale(locale);
            auto a = installing();
            poll_until_done(a);
            EXPECT_EQ(a.page, Page::Disk);
            EXPECT_EQ(a.shown_error(), i18n::translate("error.no_daemon"));
        }
        return;
    }
    // A fresh process: after a change of user in place, /proc/self would
    // still belong to root and the client would take us for root.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    auto r = base::capture({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
                            "--gtest_filter=DaemonPaths.NoDaemonAsANormalUser"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->exited_ok()) << r->out << r->err;
    EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find("SKIPPED"), std::string::npos) << r->out;
}

} // namespace

} // namespace daemon_paths_test
