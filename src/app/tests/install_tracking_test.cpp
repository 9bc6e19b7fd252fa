// Following an install through its handle: progress, the end, the failures.

#include "install_tracking_fixture.hpp"
#include "app/pages/disk_page.hpp"
#include "install/preflight.hpp"
#include "support/view_probe.hpp"
#include "support/wait.hpp"

#include <base/work_pool.hpp>
#include <zem/shell/app.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace install_tracking_test {

namespace {

// The progress record tells the loop of its changes with a message, at
// most one waiting at a time however often the engine writes: the page
// reads the record when it comes, so nothing is lost and nothing floods.
TEST_F(Tracking, ChangesComeAsOneMessageWaitingAtATime) {
    auto a = on_progress();
    EXPECT_FALSE(a.poll_interval()) << "a timer polls the install";
    for (int i = 1; i <= 50; ++i) write([i](install::InstallSnapshot& s) { s.fraction = i / 100.0f; });
    auto sent = fx->take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].is<Msg::InstallChanged>());
    a.update(sent[0]);
    EXPECT_FLOAT_EQ(a.install.fraction, 0.5f);
    write([](install::InstallSnapshot& s) { s.fraction = 0.6f; });
    fx->deliver(a);
    EXPECT_FLOAT_EQ(a.install.fraction, 0.6f);
    EXPECT_TRUE(fx->take_sent().empty());
}

TEST_F(Tracking, ProgressIsCopiedAndDoneLeadsToFinish) {
    auto a = on_progress();
    write([](install::InstallSnapshot& s) {
        s.phase = ipc::InstallPhase::Copy;
        s.fraction = 0.4f;
    });
    fx->deliver(a);
    EXPECT_EQ(a.install.phase, ipc::InstallPhase::Copy);
    EXPECT_FLOAT_EQ(a.install.fraction, 0.4f);
    EXPECT_EQ(a.page, Page::Progress);

    a.update(Msg::AskCancelInstall{});
    EXPECT_TRUE(a.dialog_is<app::CancelInstallConfirm>());
    std::weak_ptr<install::InstallStatus> held = fx->last_handle;
    write([](install::InstallSnapshot& s) { s.done = true; });
    fx->last_handle.reset();
    fx->deliver(a);
    EXPECT_EQ(a.page, Page::Finish);
    EXPECT_TRUE(held.expired()); // released
    EXPECT_EQ(a.install.phase, std::nullopt);
    EXPECT_FALSE(a.dialog_is<app::CancelInstallConfirm>());
}

TEST_F(Tracking, FailuresShowTheirTextOnTheDiskPage) {
    struct Row {
        std::string locale, sent;
        std::string key; // empty: shown as it came
    };
    const std::vector<Row> rows = {
        {"en", "busy", "error.install_busy"},
        {"de", "busy", "error.install_busy"},
        {"en", "not-pending", "error.not_pending"},
        {"de", "cancelled", "error.cancelled"},
        {"en", "no-daemon", "error.no_daemon"},
        {"en", "Busy", ""},
        {"en", "connection to the install daemon lost", ""},
    };
    for (const Row& r : rows) {
        i18n::set_locale(r.locale);
        auto a = on_progress();
        write([&](install::InstallSnapshot& s) {
            s.error = r.sent;
            // The daemon says what its states are beside their words.
            if (auto kind = ipc::refusal_kind(r.sent); kind && !r.key.empty())
                s.reasons = {ipc::make_refusal(*kind, {})};
            s.done = true; // the error wins
        });
        fx->clear();
        fx->deliver(a);
        EXPECT_EQ(a.page, Page::Disk) << r.sent;
        // A cancel also says what it left of the disk the plan named.
        const std::string shown = r.key == "error.cancelled" ? apptest::cancelled_on(apptest::SDA_ROW)
                                  : r.key.empty()            ? r.sent
                                                             : i18n::translate(r.key);
        EXPECT_EQ(a.shown_error(), shown) << r.sent;
        if (!r.key.empty()) {
            EXPECT_NE(*a.shown_error(), r.sent);
        }
        EXPECT_EQ(a.install.phase, std::nullopt);
        EXPECT_FALSE(a.install.handle);
        // Probing every disk takes a while: never on the loop.
        EXPECT_EQ(fx->calls, std::vector<std::string>{"spawn"});
    }
}

// A cancel that came once the install had begun writing names the place it
// left incomplete, in the user's language, and what to do with it: its disk
// as the disk page's row names it, by its path where no row lists it; one
// that came before any write says that nothing was written, and where the
// daemon did not name the disk (a caller that may not learn it) the disk is
// still said to be incomplete.
TEST_F(Tracking, ACancelSaysWhatItLeftOfTheTarget) {
    using ipc::RefusalKind;
    using ipc::TargetMode;
    struct Row {
        const char* name;
        bool untouched;
        std::string disk;
        TargetMode mode;
        std::string after; // the line after "error.cancelled"
    };
    i18n::set_locale("de");
    std::vector<app::DiskRow> listed(2);
    listed[0].label = "SATA Samsung SSD 870";
    listed[0].path = "/dev/sda";
    listed[1].label = "USB (/dev/sdb)";
    listed[1].path = "/dev/sdb";
    const std::vector<Row> rows = {
        {"a partition of a listed disk", false, "/dev/sda", TargetMode::Partition{2},
         i18n::translate_with("error.cancelled_partition", {{"number", "2"}, {"disk", "SATA Samsung SSD 870"}})},
        {"free space of a disk not listed", false, "/dev/nvme0n1", TargetMode::FreeSpace{1 << 20, 8ull << 30},
         i18n::translate_with("error.cancelled_free_space", {{"disk", "/dev/nvme0n1"}})},
        {"a whole disk named by kind and path", false, "/dev/sdb", TargetMode::WholeDisk{},
         i18n::translate_with("error.cancelled_disk", {{"disk", "USB (/dev/sdb)"}})},
        {"a disk not named", false, "", TargetMode::WholeDisk{}, i18n::translate("error.install_incomplete")},
        {"nothing written yet", true, "/dev/sda", TargetMode::Partition{2}, i18n::translate("refusal.untouched")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<ipc::Refusal> reasons{ipc::make_refusal(RefusalKind::Cancelled, {})};
        if (r.untouched) reasons.push_back(ipc::make_refusal(RefusalKind::Untouched, {}));
        EXPECT_EQ(app::install_error_text(app::DaemonError("cancelled", reasons), {r.disk, r.mode}, listed),
                  i18n::translate("error.cancelled") + "\n" + r.after);
    }
    // The wizard names the target its own plan wrote to, as its row does.
    auto a = on_progress();
    const std::string label = a.disk.rows.at(0).label;
    ASSERT_NE(label, "/dev/sda");
    write([](install::InstallSnapshot& s) {
        s.error = "cancelled";
        s.reasons = {ipc::make_refusal(RefusalKind::Cancelled, {})};
    });
    fx->deliver(a);
    EXPECT_EQ(a.page, Page::Disk);
    EXPECT_EQ(a.shown_error(), i18n::translate("error.cancelled") + "\n" +
                                   i18n::translate_with("error.cancelled_disk", {{"disk", label}}));
    i18n::set_locale("en");
}

// What the daemon says of a failure is worded in the user's language, the
// daemon's own text kept for the log; a line with no kind of its own is an
// install that stopped half-way, and so is a daemon that went away.
TEST_F(Tracking, FailuresWithReasonsAreWordedInTheUsersLanguage) {
    using ipc::RefusalKind;
    const std::string mounted = "/dev/sda1 is mounted at /mnt/data; unmount it first";
    const std::string io = "copy: rsync: write failed on \"/target/usr\": Input/output error (5)";
    const std::string lost = "connection to the install daemon lost";
    const std::string full = "mkdir /run/tavix-install/root: No space left on device";
    const std::string wrong_fs = "mount exited with exit status: 32: mount: /run/tavix-install/root: wrong fs type";
    struct Row {
        const char* name;
        std::string sent;
        std::vector<ipc::Refusal> reasons;
        std::string want;
    };
    i18n::set_locale("de");
    const std::vector<Row> rows = {
        {"mounted",
         mounted,
         {ipc::make_refusal(RefusalKind::Mounted, {"/dev/sda1", "/mnt/data"})},
         "/dev/sda1 wird verwendet: Es ist unter /mnt/data eingehängt. Hänge es zuerst aus; es wurde nichts "
         "geändert."},
        {"an I/O error",
         io,
         {ipc::make_refusal(RefusalKind::Other, {io})},
         "Die Installation wurde angehalten. Der Datenträger ist unvollständig; installiere erneut, bevor du neu "
         "startest.\nEinzelheiten: " +
             io},
        // A step that failed in a program's words says what the install
        // was doing; the program's words stand beside, as they came.
        {"a mount of the target",
         wrong_fs,
         {ipc::make_refusal(RefusalKind::MountFailed, {"/dev/sda2", "/run/tavix-install/root", wrong_fs})},
         "/dev/sda2 konnte nicht unter /run/tavix-install/root eingehängt werden. Der Datenträger ist "
         "unvollständig; installiere erneut, bevor du neu startest.\nEinzelheiten: " +
             wrong_fs},
        {"the daemon went away",
         lost,
         {ipc::make_refusal(RefusalKind::ConnectionLost, {})},
         "Die Verbindung zum Installationsdienst ist abgebrochen. Die Installation wurde angehalten und der "
         "Datenträger ist unvollständig; installiere erneut, bevor du neu startest."},
        // Nothing written: the disk is not said to be left incomplete.
        {"failed before the first write",
         full + "\nnothing was written to the disk",
         {ipc::make_refusal(RefusalKind::Other, {full}), ipc::make_refusal(RefusalKind::Untouched, {})},
         "Die Installation wurde angehalten.\nAuf den Datenträger wurde nichts geschrieben.\nEinzelheiten: " + full},
        {"the copy ended by a signal",
         "rsync was ended by signal 9 (SIGKILL)",
         {ipc::make_refusal(RefusalKind::Signal, {"rsync", "9 (SIGKILL)"})},
         "rsync wurde durch das Signal 9 (SIGKILL) beendet. Der Datenträger ist unvollständig; installiere erneut, "
         "bevor du neu startest."},
        {"another user's install",
         "only root and the user of the active local session may ask install",
         {ipc::make_refusal(RefusalKind::NotAllowed, {"install"})},
         "Nur ein Administrator oder die Person an diesem Computer darf ein System installieren."},
        // Without reasons (an older daemon) the text is shown as it came,
        // never read for a kind.
        {"no reasons", mounted + "\nmore", {}, mounted + "\nmore"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto a = on_progress();
        write([&](install::InstallSnapshot& s) {
            s.error = r.sent;
            s.reasons = r.reasons;
        });
        testing::internal::CaptureStderr();
        fx->deliver(a);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.page, Page::Disk);
        EXPECT_EQ(a.shown_error(), r.want);
        EXPECT_NE(log.find(r.sent), std::string::npos) << log;
    }
    i18n::set_locale("en");
}

// A listing from a worker that is older than the one made after a failed
// install never replaces it.
TEST_F(Tracking, AnOlderListingFromAWorkerIsDropped) {
    auto a = on_progress();
    a.list_disks_in_background();
    fx->run_jobs();
    auto older = fx->take_sent(); // the worker's answer: the one disk of before
    fx->disks.push_back(support::make_disk("/dev/sdb", 32ull << 30));
    write([](install::InstallSnapshot& s) { s.error = "copy failed"; });
    settle(a);
    ASSERT_EQ(a.disk.rows.size(), 2u);
    for (Msg& m : older) a.update(std::move(m));
    EXPECT_EQ(a.disk.rows.size(), 2u);
}

TEST_F(Tracking, UnreadableStatusEndsLikeAFailure) {
    auto a = on_progress();
    write([](install::InstallSnapshot&) { throw std::runtime_error("half-written"); });
    fx->deliver(a);
    EXPECT_EQ(a.page, Page::Disk);
    EXPECT_EQ(a.shown_error(), "install status unreadable");
    EXPECT_FALSE(a.install.handle);
}

TEST_F(Tracking, TargetSurvivesAFailureOnlyWhileItStillExists) {
    struct Row {
        Msg select;
        std::vector<disks::Partition> after;
        bool kept;
    };
    const disks::Partition p1{"/dev/sda1", std::nullopt, "ext4", 1 << 20, 1 << 30, 1, false, false};
    const disks::Partition gap{"/dev/sda", std::nullopt, std::nullopt, (1ull << 30) + (1 << 20), 1 << 30,
                               0,          true,         false};
    const std::vector<Row> rows = {
        {Msg::SelectDisk{0}, {}, true},
        {Msg::SelectPartition{0, 0}, {p1}, true},
        {Msg::SelectPartition{0, 0}, {gap}, false},
        {Msg::SelectPartition{0, 1}, {p1, gap}, true},
        {Msg::SelectPartition{0, 1}, {p1}, false},
    };
    for (const Row& r : rows) {
        auto a = make();
        a.update(r.select);
        a.begin_install();
        settle(a);
        fx->disks[0].partitions = r.after;
        write([](install::InstallSnapshot& s) { s.error = "x"; });
        settle(a);
        EXPECT_EQ(!app::is_none(a.disk.target), r.kept) << r.select.tag();
    }
    // A disk that went away takes the whole-disk choice with it.
    auto a = make();
    a.update(Msg::SelectDisk{0});
    a.begin_install();
    settle(a);
    fx->disks.clear();
    write([](install::InstallSnapshot& s) { s.error = "x"; });
    settle(a);
    EXPECT_TRUE(app::is_none(a.disk.target));
}

// A wizard started while the daemon runs an install (the one that started
// it was killed) follows that install as if it had started it: from where
// it stands to the finish page, or, cancelled, back to the disk page.
TEST_F(Tracking, AWizardStartedDuringAnInstallFollowsIt) {
    struct Row {
        const char* name;
        bool cancel;
        Page end;
    };
    for (const Row& r : {Row{"to its end", false, Page::Finish}, Row{"cancelled", true, Page::Disk}}) {
        install::InstallSnapshot now;
        now.phase = ipc::InstallPhase::Copy;
        now.fraction = 0.4f;
        auto running = std::make_shared<install::InstallStatus>(now);
        auto a = make({}, app::FoundInstall{"/dev/sda", ipc::TargetMode::WholeDisk{}, running});
        EXPECT_EQ(a.page, Page::Progress) << r.name;
        EXPECT_EQ(a.install.phase, ipc::InstallPhase::Copy) << r.name;
        EXPECT_FLOAT_EQ(a.install.fraction, 0.4f) << r.name;
        running->update([](install::InstallSnapshot& s) { s.fraction = 0.5f; });
        fx->deliver(a);
        EXPECT_FLOAT_EQ(a.install.fraction, 0.5f) << r.name;
        if (r.cancel) {
            a.update(Msg::Escape{});
            ASSERT_TRUE(a.dialog_is<app::CancelInstallConfirm>()) << r.name;
            a.update(Msg::ConfirmCancelInstall{});
            EXPECT_EQ(fx->calls, std::vector<std::string>{"cancel_install"}) << r.name;
            running->update([](install::InstallSnapshot& s) {
                s.error = "cancelled";
                s.reasons = {ipc::make_refusal(ipc::RefusalKind::Cancelled, {})};
            });
        } else {
            running->update([](install::InstallSnapshot& s) { s.done = true; });
        }
        fx->deliver(a);
        EXPECT_EQ(a.page, r.end) << r.name;
        EXPECT_FALSE(a.install.handle) << r.name;
        if (r.cancel) {
            EXPECT_EQ(a.shown_error(), apptest::cancelled_on(apptest::SDA_ROW));
        }
    }
}

// A wizard killed during an install and started again follows it in the
// language the user chose, which the daemon keeps with the install: its
// pages and a failure read in that language. A daemon that does not tell
// it leaves the wizard's own.
TEST_F(Tracking, AFollowingWizardSpeaksTheInstallsLanguage) {
    struct Row {
        const char* name;
        std::string told;
        std::string shown;
    };
    for (const Row& r : {Row{"German install", "de", "de"}, Row{"not told", "", "en"}}) {
        SCOPED_TRACE(r.name);
        i18n::set_locale("en");
        auto running = std::make_shared<install::InstallStatus>();
        auto a = make({}, app::FoundInstall{"/dev/sda", ipc::TargetMode::WholeDisk{}, running, false, r.told});
        ASSERT_EQ(a.page, Page::Progress);
        EXPECT_EQ(*i18n::current_locale(), r.shown);
        EXPECT_EQ(a.locale, r.shown);
        EXPECT_TRUE(support::shows(a.view(), i18n::translate("progress.title")));
        running->update([](install::InstallSnapshot& s) {
            s.error = "copy failed";
            s.reasons = {ipc::Refusal{ipc::RefusalKind::Other, {}}};
        });
        fx->deliver(a);
        EXPECT_EQ(a.shown_error(), i18n::translate("error.install_failed") + "\n" +
                                       i18n::translate_with("refusal.detail", {{"detail", "copy failed"}}));
    }
    i18n::set_locale("en");
}

// The answer comes a moment after the first frame: whatever the user began
// meanwhile gives way to the install writing the disk. Where none runs,
// and in the configure scenario, nothing changes.
TEST_F(Tracking, AnInstallFoundLateTakesOverThePage) {
    auto running = std::make_shared<install::InstallStatus>();
    const app::FoundInstall found{"/dev/sda", ipc::TargetMode::Partition{1}, running};
    auto a = make();
    EXPECT_EQ(a.page, Page::Splash);
    a.set_page(Page::Disk);
    a.update(Msg::OpenResize{0, 0});
    ASSERT_TRUE(a.dialog_open());
    a.update(Msg::InstallFound{found});
    EXPECT_EQ(a.page, Page::Progress);
    EXPECT_FALSE(a.dialog_open());
    EXPECT_EQ(a.install.handle, running);

    auto configuring = make({true, true, false}, found);
    EXPECT_EQ(configuring.page, Page::Splash);
    EXPECT_FALSE(configuring.install.handle);
}

TEST_F(Tracking, AChangeOnAnotherPageOnlyCopiesProgress) {
    auto a = on_progress();
    a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Welcome), 0});
    write([](install::InstallSnapshot& s) {
        s.fraction = 0.9f;
        s.done = true;
    });
    fx->deliver(a);
    EXPECT_EQ(a.page, Page::Welcome);
    EXPECT_FLOAT_EQ(a.install.fraction, 0.9f);
    EXPECT_TRUE(a.install.handle);
    // Coming back neither starts a second install nor misses the end.
    a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Progress), 0});
    fx->deliver(a);
    EXPECT_EQ(a.page, Page::Finish);
}

TEST_F(Tracking, RealSimulatedInstallInTestMode) {
    auto a = make({false, true, true});
    fx->forward_install = true;
    a.update(Msg::SelectDisk{0});
    a.begin_install();
    settle(a);
    ASSERT_EQ(a.page, Page::Progress);
    ASSERT_TRUE(fx->last_plan && fx->last_plan->test);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<ipc::InstallPhase> phase = ipc::InstallPhase::Partition;
    float best = 0.0f;
    while (a.page == Page::Progress && std::chrono::steady_clock::now() < deadline) {
        fx->deliver(a); // the engine's thread told of its changes
        if (a.page != Page::Progress) break;
        EXPECT_GE(a.install.phase, phase);
        phase = a.install.phase;
        best = std::max(best, a.install.fraction);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(a.page, Page::Finish);
    EXPECT_GE(best, 0.9f);
    EXPECT_FALSE(a.shown_error());
}

// Effects whose measure of the running system takes until the test lets
// it end, as the walk of a large tree does, with workers on threads of
// their own. What the workers call records nothing: only the loop's thread
// touches `calls`.
class SlowMeasure final : public support::RecordingEffects {
public:
    std::shared_future<void> released;
    std::vector<disks::Disk> list_disks() override { return disks; }
    std::vector<network::WifiNetwork> scan_wifi() override { return {}; }
    bool network_online() override { return false; }
    std::optional<std::uint64_t> system_bytes() override {
        released.wait();
        return 4ull << 30;
    }
    // As the machine's check: it needs the system's size.
    std::expected<ipc::InstallPlan, std::string> plan_check(const app::WizardChoices&) override {
        (void)system_bytes();
        ipc::InstallPlan p;
        p.disk = "/dev/sda";
        p.mode = ipc::TargetMode{ipc::TargetMode::WholeDisk{}};
        p.test = true;
        return p;
    }
    void spawn(app::Job job) override {
        calls.push_back("spawn");
        if (auto started = workers.run_now(std::move(job)); !started) throw std::runtime_error(started.error());
    }
    // As the real effects: joined before the rest of them goes.
    base::WorkPool workers{{}};
};

// Install tapped before the system's size is known: the tap returns at once
// and the page stays; the check waits for the measure on a worker, and the
// install starts when its answer comes.
TEST(InstallStart, NeverWaitsOnTheLoopForTheSystemsSize) {
    i18n::set_locale("en");
    std::promise<void> release;
    auto slow = std::make_shared<SlowMeasure>();
    slow->released = release.get_future().share();
    slow->disks = {support::make_disk("/dev/sda", 64ull << 30)};
    slow->forward_install = true; // test mode: the simulated install
    support::Outbox sent;
    app::InstallerApp a(std::nullopt, true, false, slow);
    a.set_sender(sent.sender());
    a.first_frame_shown();
    ASSERT_TRUE(support::wait_until([&] {
        sent.deliver(a);
        return !a.disk.rows.empty();
    }));
    EXPECT_FALSE(a.disk.system_measured);
    a.update(Msg::SelectDisk{0});
    a.set_page(Page::Account);
    // Where the tap waited for the measure, it returns only once released:
    // the bound lies far from both.
    auto tap = std::async(std::launch::async, [&] { a.update(Msg::Next{}); });
    const bool returned = tap.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    tap.wait();
    ASSERT_TRUE(returned) << "the tap waited for the system's size";
    EXPECT_EQ(a.page, Page::Account);
    EXPECT_EQ(std::count(slow->calls.begin(), slow->calls.end(), "launch_install"), 0);
    ASSERT_TRUE(support::wait_until([&] {
        sent.deliver(a);
        return a.page != Page::Account && a.disk.system_measured;
    }));
    EXPECT_EQ(a.page, Page::Progress);
    EXPECT_EQ(a.disk.system_size, 4ull << 30);
    EXPECT_EQ(std::count(slow->calls.begin(), slow->calls.end(), "launch_install"), 1);
    // The simulated install ends on its own; wait for it so nothing outlives the test.
    ASSERT_TRUE(support::wait_until([&] {
        sent.deliver(a);
        return a.page == Page::Finish;
    }));
}

// A daemon that had no place to tell this wizard of its install is not
// taken for an idle one: the user hears that an install runs.
TEST_F(Tracking, ABusyAnswerSaysThatAnInstallRuns) {
    auto a = make();
    a.set_page(Page::Disk);
    app::FoundInstall busy;
    busy.busy = true;
    testing::internal::CaptureStderr();
    a.update(Msg::InstallFound{busy});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.page, Page::Disk);
    EXPECT_EQ(a.shown_error(), i18n::translate("error.install_busy"));
    EXPECT_FALSE(a.install.handle);
}

// The system grew after the wizard measured it, and the daemon refused a
// root too small for it: the disk page judges the rows by the daemon's need
// from then on, so that the user does not walk into the same refusal again.
// The whole 64 GiB disk (68.7 GB) cannot hold a need of 70 GB: its row says
// why and takes no press, the choice is dropped and Continue says why it
// does not answer. A need the disk holds leaves the choice as it was.
TEST_F(Tracking, ARootTooSmallMarksWhatCannotHoldTheNeedTheDaemonFound) {
    struct Row {
        const char* name;
        const char* need;
        bool dropped;
    };
    const std::vector<Row> rows = {{"more than the disk holds", "70.0", true}, {"what the disk holds", "30.0", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto a = on_progress();
        const ipc::Refusal small =
            ipc::make_refusal(ipc::RefusalKind::RootTooSmall, {"/dev/sda1", "9.6", std::string(r.need)});
        write([&](install::InstallSnapshot& s) {
            s.error = ipc::refusal_text(small);
            s.reasons = {small};
        });
        testing::internal::CaptureStderr();
        fx->deliver(a);
        (void)testing::internal::GetCapturedStderr();
        ASSERT_EQ(a.page, Page::Disk);
        a.update(Msg::DismissError{});
        settle(a); // the disks listed again after the install
        const std::string disk_says =
            i18n::translate_with("disk.too_small_disk", {{"size", app::format_size(64ull << 30)},
                                                         {"need", std::string(r.need) + "\u00a0GB"},
                                                         {"boot", app::format_size(install::WHOLE_DISK_RESERVE)}});
        const auto view = a.view();
        const std::string cont = i18n::translate("common.continue");
        EXPECT_EQ(app::is_none(a.disk.target), r.dropped);
        EXPECT_EQ(support::shows(view, disk_says), r.dropped);
        EXPECT_EQ(support::shows(view, i18n::translate("error.no_target")), r.dropped);
        EXPECT_TRUE(support::has_control(view, cont));
        EXPECT_EQ(support::message_of(view, cont).has_value(), !r.dropped);
        if (r.dropped) {
            EXPECT_FALSE(support::message_of(view, disk_says)) << "a marked row still takes a tap";
            a.update(Msg::SelectDisk{0});
            EXPECT_TRUE(app::is_none(a.disk.target));
        }
    }
}

} // namespace

} // namespace install_tracking_test
