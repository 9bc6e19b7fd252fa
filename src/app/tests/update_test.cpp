// Message handling per family, and what entering the progress and done
// pages sets going.

#include "app_fixture.hpp"

#include <algorithm>
#include <sys/wait.h>

namespace update_test {

namespace {

using app::Msg;
using app::Page;
using apptest::WizardTest;
using Calls = std::vector<std::string>;

class Update : public WizardTest {};

TEST_F(Update, NavigationAliasesAdvanceLikeNext) {
    for (Msg m : {Msg{Msg::Next{}}, Msg{Msg::UseCellular{}}, Msg{Msg::ProtonSubmit{}}, Msg{Msg::FinishContinue{}}}) {
        auto a = make({true});
        a.set_page(Page::Navigation);
        a.update(m);
        EXPECT_EQ(a.page, Page::Storage) << "tag " << m.tag();
    }
}

TEST_F(Update, DirectJumps) {
    struct Row {
        Msg msg;
        Page from, to;
    };
    const std::vector<Row> rows = {
        {Msg::ProtonSkip{}, Page::Proton, Page::Permissions},
        {Msg::SkipSecurity{}, Page::Security, Page::Finish},
        {Msg::RegisterMoreFingerprints{}, Page::FingerprintDone, Page::FingerprintEnroll},
        {Msg::SkipTutorial{}, Page::GesturesTutorial, Page::Done},
        {Msg::GoTo{9, 0}, Page::Welcome, Page::Permissions},
        {Msg::SetStorage{app::Storage::Local}, Page::Storage, Page::Permissions},
        {Msg::SetStorage{app::Storage::Proton}, Page::Storage, Page::Proton},
        {Msg::SetStorage{app::Storage::Dropbox}, Page::Storage, Page::Permissions},
        {Msg::SetSecurityMethod{app::SecurityMethod::Pin}, Page::Security, Page::Security},
        {Msg::SetSecurityMethod{app::SecurityMethod::Fingerprint}, Page::Security, Page::FingerprintEnroll},
        {Msg::SetNavigationStyle{app::NavigationStyle::Buttons}, Page::Navigation, Page::Navigation},
    };
    for (const Row& r : rows) {
        auto a = make({true, true, true});
        a.set_page(r.from);
        a.update(r.msg);
        EXPECT_EQ(a.page, r.to) << "tag " << r.msg.tag();
    }
}

TEST_F(Update, GoToAPageThatDoesNotExistIsIgnored) {
    for (std::uint8_t p : {std::uint8_t{18}, std::uint8_t{255}}) {
        auto a = make();
        a.set_page(Page::Welcome, 2);
        a.update(Msg::GoTo{p, 1});
        EXPECT_EQ(a.page, Page::Welcome);
        EXPECT_EQ(a.tutorial_step, 2);
        EXPECT_TRUE(fx->calls.empty());
    }
    auto a = make({true});
    a.update(Msg::GoTo{16, 2});
    EXPECT_EQ(a.page, Page::DockTutorial);
    EXPECT_EQ(a.tutorial_step, 2);
}

TEST_F(Update, PickLanguageSwitchesTextsAndRebuildsRows) {
    auto a = make();
    a.set_page(Page::Language);
    a.update(Msg::SelectDisk{0});
    a.update(Msg::PickLanguage{"de"});
    EXPECT_EQ(*i18n::current_locale(), "de");
    EXPECT_EQ(a.locale, "de");
    EXPECT_EQ(a.page, Page::Welcome);
    ASSERT_EQ(a.disk.rows.size(), 1u);
    EXPECT_EQ(a.disk.rows[0].partitions[0].label, i18n::translate_with("disk.partition", {{"num", "1"}}) + " (ext4)");
    EXPECT_NE(a.disk.rows[0].partitions[0].label, "Partition 1 (ext4)");
    EXPECT_TRUE(std::holds_alternative<app::TargetSelection::WholeDisk>(a.disk.target.kind));
}

// Listing the disks waits on every device: the loop never does it. Neither
// the start nor a language tap lists them there; the page turns at once,
// with rows from the disks listed before in the new language, and the rows
// follow the worker's answer, a message that no poll waits for.
TEST_F(Update, DisksAreListedOnAWorkerAtStartAndOnALanguageTap) {
    fx = std::make_shared<support::RecordingEffects>();
    fx->disks = {support::make_disk("/dev/sda", 64ull << 30,
                                    {{"/dev/sda1", std::nullopt, "ext4", 1 << 20, 1 << 30, 1, false, false}})};
    app::InstallerApp a(std::nullopt, false, false, fx);
    // Workers take the sender they answer through when they start.
    a.set_sender(fx->sender());
    EXPECT_TRUE(fx->calls.empty()) << "workers started before the first frame";
    a.first_frame_shown();
    // The disks, the networks and the install the daemon may be running.
    EXPECT_EQ(fx->calls, (Calls{"spawn", "spawn", "spawn"}));
    a.first_frame_shown();
    EXPECT_EQ(fx->calls, (Calls{"spawn", "spawn", "spawn"})) << "started twice";
    EXPECT_TRUE(a.disk.rows.empty());
    EXPECT_TRUE(fx->take_sent().empty()) << "no answer yet";
    fx->run_jobs();
    auto sent = fx->take_sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent[0].is<Msg::DisksListed>());
    for (Msg& m : sent) a.update(std::move(m));
    ASSERT_EQ(a.disk.rows.size(), 1u);
    EXPECT_FALSE(a.disk.listing);

    a.set_page(Page::Language);
    fx->clear();
    fx->disks.push_back(support::make_disk("/dev/sdb", 32ull << 30));
    a.update(Msg::PickLanguage{"de"});
    // The listing, and the daemon told the target's language.
    EXPECT_EQ(fx->calls, (Calls{"spawn", "spawn"}));
    EXPECT_EQ(a.page, Page::Welcome);
    ASSERT_EQ(a.disk.rows.size(), 1u) << "the new listing is not waited for";
    EXPECT_FALSE(a.poll_interval()) << "a timer polls for the answer";
    EXPECT_EQ(a.disk.rows[0].partitions[0].label, i18n::translate_with("disk.partition", {{"num", "1"}}) + " (ext4)");
    fx->settle(a);
    EXPECT_EQ(a.disk.rows.size(), 2u);
    EXPECT_FALSE(a.disk.listing);
    EXPECT_EQ(std::count(fx->calls.begin(), fx->calls.end(), "prepare_locale de"), 1);
}

// The target's locale is made ahead only for a real install: a test walk
// installs nothing, and the configure scenario applies the language to the
// running system at its end.
TEST_F(Update, OnlyARealInstallHasItsLocaleMadeAhead) {
    struct Case {
        const char* name;
        bool test, configure, prepared;
    };
    const std::vector<Case> cases = {
        {"install", false, false, true},
        {"test walk", true, false, false},
        {"configure", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx = std::make_shared<support::RecordingEffects>();
        app::InstallerApp a(std::nullopt, c.test, c.configure, fx);
        a.set_sender(fx->sender());
        a.set_page(Page::Language);
        a.update(Msg::PickLanguage{"ja"});
        fx->run_jobs();
        EXPECT_EQ(std::count(fx->calls.begin(), fx->calls.end(), "prepare_locale ja"), c.prepared ? 1 : 0);
    }
}

// A listing shown on the loop (after a batch, after a failed install) is
// newer than one still running on a worker: the worker's late answer is
// dropped, whichever order the two came in.
TEST_F(Update, ALateListingNeverReplacesANewerOne) {
    auto a = make();
    fx->disks.push_back(support::make_disk("/dev/sdb", 32ull << 30));
    a.list_disks_in_background();
    fx->run_jobs();
    a.show_disks({support::make_disk("/dev/sdc", 16ull << 30)});
    fx->deliver(a);
    ASSERT_EQ(a.disk.rows.size(), 1u);
    EXPECT_EQ(a.disk.rows[0].path, "/dev/sdc");
    // A listing's answer for another job than the one running is no answer.
    a.list_disks_in_background();
    a.update(Msg::DisksListed{*a.disk.listing + 1, {}});
    EXPECT_EQ(a.disk.rows.size(), 1u);
    fx->settle(a);
    EXPECT_EQ(a.disk.rows.size(), 2u);
}

// Without a thread to be had, the disks are listed where they are asked for:
// the rows never stay empty.
TEST_F(Update, DisksAreListedInPlaceWhenNoWorkerStarts) {
    fx = std::make_shared<support::RecordingEffects>();
    fx->spawn_error = "Resource temporarily unavailable";
    fx->disks = {support::make_disk("/dev/sda", 64ull << 30)};
    app::InstallerApp a(std::nullopt, false, false, fx);
    a.first_frame_shown();
    EXPECT_EQ(fx->calls, (Calls{"spawn", "list_disks", "spawn", "spawn"}));
    EXPECT_EQ(a.disk.rows.size(), 1u);
    EXPECT_FALSE(a.disk.listing);
}

// Scanning for networks can take nmcli seconds, and the first page shows
// none: neither building the wizard nor entering the wireless page asks
// nmcli on the loop. The wireless page still shows what the scan found from
// the moment it shows: it waits for the look's answer (taken before, or
// the entry's own) and turns then, also when the page comes before the
// first frame (a restored session, which starts the look); nmcli is asked
// once. Only without any thread is it asked where the page is entered.
struct NetworkLook {
    const char* name;
    bool worker_runs_first;
    bool answer_before_page;
    bool spawn_fails;
    bool page_before_first_frame = false;
};

class NetworksAtStart : public WizardTest, public ::testing::WithParamInterface<NetworkLook> {};

TEST_P(NetworksAtStart, AreLookedAtOffTheLoopAndShownOnTheWirelessPage) {
    const NetworkLook& c = GetParam();
    fx = std::make_shared<support::RecordingEffects>();
    effects_made.push_back(fx);
    fx->networks = {{"Cafe", false, 4}, {"Home", true, 3}};
    fx->online = true;
    if (c.spawn_fails) fx->spawn_error = "Resource temporarily unavailable";
    app::InstallerApp a(std::nullopt, false, true, fx);
    a.set_sender(fx->sender());
    auto asked = [&](const char* what) { return std::count(fx->calls.begin(), fx->calls.end(), what); };
    EXPECT_EQ(asked("scan_wifi"), 0) << "the loop scanned while the wizard was built";
    EXPECT_EQ(asked("network_online"), 0) << "the loop checked connectivity while the wizard was built";
    if (!c.page_before_first_frame) a.first_frame_shown();
    if (c.worker_runs_first) fx->run_jobs();
    if (c.answer_before_page) fx->deliver(a);
    a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Wifi), 0});
    if (!c.spawn_fails && !(c.worker_runs_first && c.answer_before_page)) {
        EXPECT_EQ(a.page, Page::Splash) << "the page showed before the networks were there";
        EXPECT_EQ(asked("scan_wifi"), c.worker_runs_first ? 1 : 0) << "the loop scanned";
        fx->settle(a);
    }
    ASSERT_EQ(a.page, Page::Wifi);
    ASSERT_EQ(a.wireless.networks.size(), 2u);
    EXPECT_EQ(a.wireless.networks[1].ssid, "Home");
    EXPECT_TRUE(a.wireless.online);
    EXPECT_FALSE(a.wireless.look_running);
    if (c.page_before_first_frame) a.first_frame_shown();
    fx->spawn_error.reset();
    fx->settle(a);
    EXPECT_EQ(asked("scan_wifi"), 1);
    EXPECT_EQ(asked("network_online"), 1);
}

INSTANTIATE_TEST_SUITE_P(Start, NetworksAtStart,
                         ::testing::Values(NetworkLook{"WorkerThenPage", true, false, false},
                                           NetworkLook{"WorkerThenAnswerThenPage", true, true, false},
                                           NetworkLook{"PageBeforeWorker", false, false, false},
                                           NetworkLook{"NothingYetThenPage", false, true, false},
                                           NetworkLook{"NoWorker", false, false, true},
                                           NetworkLook{"PageBeforeFirstFrame", false, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Update, TargetSelectionIgnoresIndicesOutsideTheRows) {
    auto a = make();
    a.update(Msg::SelectDisk{1});
    EXPECT_TRUE(app::is_none(a.disk.target));
    a.update(Msg::AskInstall{});
    EXPECT_FALSE(a.dialog_is<app::InstallConfirm>());
    a.update(Msg::SelectPartition{0, 2});
    a.update(Msg::SelectPartition{1, 0});
    EXPECT_TRUE(app::is_none(a.disk.target));

    a.update(Msg::SelectPartition{0, 1});
    auto* gap = std::get_if<app::TargetSelection::FreeSpace>(&a.disk.target.kind);
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->start, (1ull << 30) + (1 << 20));
    EXPECT_EQ(gap->disk, "/dev/sda");
    a.update(Msg::SelectPartition{0, 0});
    auto* part = std::get_if<app::TargetSelection::Partition>(&a.disk.target.kind);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->number, 1u);

    a.set_page(Page::Disk);
    a.update(Msg::AskInstall{});
    EXPECT_TRUE(a.dialog_is<app::InstallConfirm>());
    a.update(Msg::ConfirmInstall{});
    EXPECT_FALSE(a.dialog_is<app::InstallConfirm>());
    EXPECT_EQ(a.page, Page::Account);
    a.show_error("x");
    a.update(Msg::DismissError{});
    EXPECT_FALSE(a.shown_error());
}

TEST_F(Update, FormsKeepTextsAsTyped) {
    auto a = make();
    a.update(Msg::SetUsername{"  a\n"});
    a.update(Msg::SetHostname{""});
    a.update(Msg::SetPassword{" p "});
    a.update(Msg::SetPasswordConfirm{"q"});
    a.update(Msg::SetProtonEmail{"x@y"});
    EXPECT_EQ(a.account.username, "  a\n");
    EXPECT_EQ(a.account.hostname, "");
    EXPECT_EQ(a.account.password, " p ");
    EXPECT_EQ(a.account.password_confirm, "q");
    EXPECT_EQ(a.proton.email, "x@y");
    bool enc = a.account.encrypt;
    a.update(Msg::ToggleEncrypt{});
    EXPECT_NE(a.account.encrypt, enc);
}

TEST_F(Update, TogglePermissionPastTheThirdFlipsTheLast) {
    auto a = make({true});
    using P = std::array<bool, 4>;
    a.update(Msg::TogglePermission{0});
    EXPECT_EQ(a.chosen.permissions, (P{true, false, false, true}));
    a.update(Msg::TogglePermission{2});
    EXPECT_EQ(a.chosen.permissions, (P{true, false, true, true}));
    a.update(Msg::TogglePermission{3});
    EXPECT_EQ(a.chosen.permissions, (P{true, false, true, false}));
    a.update(Msg::TogglePermission{7});
    EXPECT_EQ(a.chosen.permissions, (P{true, false, true, true}));
}

// --- entering the progress page ---------------------------------------------

TEST_F(Update, ProgressRefusedByThePlanCheckGoesBackToTheDiskPage) {
    auto a = make();
    fx->plan = [](const app::WizardChoices&) -> std::expected<ipc::InstallPlan, std::string> {
        return std::unexpected("too small");
    };
    a.set_page(Page::Account);
    a.update(Msg::Next{});
    // The check runs on a worker; the page stays until it answers.
    EXPECT_EQ(a.page, Page::Account);
    EXPECT_EQ(fx->calls, (Calls{"spawn"}));
    settle(a);
    EXPECT_EQ(a.page, Page::Disk);
    EXPECT_EQ(a.shown_error(), "too small");
    EXPECT_EQ(fx->calls, (Calls{"spawn", "plan_check"}));
}

// The install starts with the user's go-ahead only: a page asked for
// directly (a stray page byte) neither checks a plan nor starts anything.
TEST_F(Update, EnteringTheProgressPageStartsNoInstall) {
    auto a = make();
    a.update(Msg::SelectDisk{0});
    a.set_page(Page::Account);
    a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Progress), 0});
    settle(a);
    EXPECT_EQ(a.page, Page::Account);
    EXPECT_TRUE(fx->calls.empty());
    EXPECT_FALSE(fx->last_plan);
    a.update(Msg::Next{});
    settle(a);
    EXPECT_EQ(a.page, Page::Progress);
    EXPECT_EQ(fx->calls, (Calls{"spawn", "plan_check", "launch_install"}));
}

TEST_F(Update, ProgressStartsOneInstallAndKeepsAnEarlierError) {
    auto a = make();
    a.update(Msg::SelectDisk{0});
    a.show_error("E");
    a.set_page(Page::Account);
    a.update(Msg::Next{});
    EXPECT_EQ(a.page, Page::Account) << "the install started before the plan check answered";
    EXPECT_FALSE(fx->last_plan);
    settle(a);
    EXPECT_EQ(a.page, Page::Progress);
    EXPECT_EQ(a.install.phase, ipc::InstallPhase::Partition);
    EXPECT_EQ(a.install.fraction, 0.0f);
    EXPECT_EQ(a.shown_error(), "E");
    ASSERT_TRUE(fx->last_plan);
    EXPECT_EQ(fx->last_plan->disk, "/dev/sda");
    a.update(Msg::GoTo{13, 0});
    settle(a);
    EXPECT_EQ(fx->calls, (Calls{"spawn", "plan_check", "launch_install"}));
}

// --- entering the done page -------------------------------------------------

TEST_F(Update, DoneEndsTheInstallScenarioOutsideTestMode) {
    auto a = make();
    a.set_page(Page::Finish);
    a.update(Msg::Next{});
    EXPECT_EQ(a.page, Page::Done);
    EXPECT_EQ(fx->calls, (Calls{"end 0"}));
}

TEST_F(Update, DoneInTestModeEndsNothing) {
    for (bool configure : {false, true}) {
        auto a = make({configure, true, true});
        a.set_page(Page::Finish);
        a.update(configure ? Msg{Msg::SkipTutorial{}} : Msg{Msg::Reboot{}});
        EXPECT_EQ(a.page, Page::Done);
        a.update(Msg::Next{});
        a.update(Msg::Back{});
        EXPECT_EQ(a.page, Page::Done);
        EXPECT_TRUE(fx->calls.empty());
    }
}

TEST_F(Update, RebootEndsOnlyOnceSystemctlAcceptedIt) {
    auto a = make();
    a.set_page(Page::Finish);
    a.update(Msg::Reboot{});
    EXPECT_EQ(fx->calls, Calls{"spawn"}) << "systemctl ran on the loop";
    EXPECT_EQ(a.page, Page::Finish);
    settle(a);
    EXPECT_EQ(fx->calls, (Calls{"spawn", "systemctl reboot", "kiosk off", "end 0"}));
    EXPECT_EQ(a.page, Page::Done);
}

TEST_F(Update, RefusedRebootStaysOnThePageWithTheReason) {
    struct Row {
        int status;
        std::optional<std::string> spawn_error;
        std::string shown;
    };
    const std::vector<Row> rows = {
        {1 << 8, std::nullopt, "exit status: 1"},
        {9, std::nullopt, "signal: 9"},
        {0, "No such file or directory", "No such file or directory"},
    };
    // The user's sentence; systemctl's words only after it, as the log
    // keeps them.
    for (const Row& r : rows) {
        auto a = make();
        fx->systemctl_status = r.status;
        fx->systemctl_spawn_error = r.spawn_error;
        a.set_page(Page::Finish);
        testing::internal::CaptureStderr();
        a.update(Msg::Reboot{});
        settle(a);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "installer: systemctl reboot: " + r.shown + "\n");
        EXPECT_EQ(a.page, Page::Finish);
        EXPECT_EQ(a.finish.error, "The computer could not be restarted. Restart it yourself.\nDetails: " + r.shown);
        EXPECT_EQ(fx->calls, (Calls{"spawn", "systemctl reboot"}));
    }
}

class EndOfConfigure : public WizardTest {
protected:
    app::InstallerApp ready(bool account_needed = true) {
        auto a = make({true, account_needed, false});
        a.update(Msg::SetUsername{"ann"});
        a.update(Msg::SetHostname{"box"});
        a.update(Msg::SetPassword{"pw"});
        a.update(Msg::SetPasswordConfirm{"pw"});
        a.account.encrypt = true;
        a.set_page(Page::DockTutorial, 3);
        return a;
    }
    // Runs the worker and hands its answer to the wizard as the loop would.
    void finish(app::InstallerApp& a) {
        fx->run_jobs();
        auto sent = fx->take_sent();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_TRUE(sent[0].is<Msg::FinishAnswered>());
        a.update(sent[0]);
        settle(a); // a restart asked for
    }
};

TEST_F(EndOfConfigure, StagesTheAccountOffTheLoopThenReboots) {
    auto a = ready();
    a.update(Msg::Next{});
    EXPECT_TRUE(a.finish.running);
    EXPECT_EQ(a.page, Page::DockTutorial); // waits for the worker
    EXPECT_EQ(fx->calls, (Calls{"spawn"}));
    EXPECT_TRUE(a.is_animating());
    a.update(Msg::Next{}); // a second press starts no second job
    EXPECT_EQ(fx->pending_jobs.size(), 1u);
    finish(a);
    EXPECT_EQ(fx->calls, (Calls{"spawn", "apply_locale en", "stage_account ann box pw 1", "spawn", "systemctl reboot",
                                "kiosk off", "end 0"}));
    EXPECT_EQ(a.page, Page::Done);
    EXPECT_FALSE(a.finish.running);
}

TEST_F(EndOfConfigure, FailedStagingNeverFinishesTheScenario) {
    auto a = ready();
    fx->staging_result = std::unexpected(app::DaemonError(ipc::Failure(ipc::RefusalKind::NotPending)));
    a.update(Msg::Next{});
    testing::internal::CaptureStderr();
    finish(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "installer: stage account: not-pending\n");
    EXPECT_EQ(a.finish.error, i18n::translate("error.not_pending"));
    EXPECT_EQ(a.page, Page::DockTutorial);
    EXPECT_FALSE(a.finish.running);
    EXPECT_EQ(fx->calls, (Calls{"spawn", "apply_locale en", "stage_account ann box pw 1"}));

    // Next tries again; this time it goes through.
    fx->staging_result = {};
    fx->clear();
    a.update(Msg::Next{});
    EXPECT_FALSE(a.finish.error);
    finish(a);
    EXPECT_EQ(fx->calls, (Calls{"spawn", "apply_locale en", "stage_account ann box pw 1", "spawn", "systemctl reboot",
                                "kiosk off", "end 0"}));
}

TEST_F(EndOfConfigure, RefusedRebootAfterStagingStaysWithTheReason) {
    auto a = ready();
    fx->systemctl_status = 1 << 8;
    a.update(Msg::Next{});
    testing::internal::CaptureStderr();
    finish(a);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.finish.error, "The computer could not be restarted. Restart it yourself.\nDetails: exit status: 1");
    EXPECT_EQ(a.page, Page::DockTutorial);
    EXPECT_EQ(fx->calls.back(), "systemctl reboot");
}

TEST_F(EndOfConfigure, LanguageFailureIsReportedAndTheScenarioGoesOn) {
    auto a = ready(false);
    fx->locale_result = std::unexpected(app::DaemonError(ipc::Failure(ipc::RefusalKind::LocaleFailed, {"x"})));
    a.update(Msg::SkipTutorial{});
    testing::internal::CaptureStderr();
    finish(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "installer: apply locale: x\n");
    EXPECT_EQ(fx->calls, (Calls{"spawn", "apply_locale en", "mark_configured", "end 0"}));
    EXPECT_EQ(a.page, Page::Done);
}

TEST_F(EndOfConfigure, MarkersFailingAskTheDaemon) {
    auto a = ready(false);
    fx->markers_result = std::unexpected("remove: denied");
    fx->finish_result =
        std::unexpected(app::DaemonError(ipc::Failure(ipc::RefusalKind::FinishConfigureFailed, {"configured", "y"})));
    a.update(Msg::Next{});
    testing::internal::CaptureStderr();
    finish(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "installer: finish configure: y\n");
    EXPECT_EQ(fx->calls, (Calls{"spawn", "apply_locale en", "mark_configured", "finish_configure", "end 0"}));
}

TEST_F(EndOfConfigure, InvalidAccountFormSkipsStaging) {
    auto a = ready();
    a.update(Msg::SetPassword{"a\nb"});
    a.update(Msg::SetPasswordConfirm{"a\nb"});
    a.update(Msg::Next{});
    finish(a);
    EXPECT_EQ(fx->calls, (Calls{"spawn", "apply_locale en", "mark_configured", "end 0"}));
}

// --- the toolkit's questions --------------------------------------------------

TEST_F(Update, SplashLeavesAfterThreeWholeSeconds) {
    auto a = make();
    using namespace std::chrono_literals;
    EXPECT_TRUE(a.poll().empty());
    fx->clock += 2999ms;
    EXPECT_TRUE(a.poll().empty());
    fx->clock += 1ms;
    auto m = a.poll();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m[0].is<Msg::Next>());
    EXPECT_FALSE(a.splash_started);
}

// The poll is the pages' own timers only: work in flight on a worker
// answers with a message and keeps no timer going.
TEST_F(Update, PollIntervalIsThePagesOwnTimer) {
    using namespace std::chrono_literals;
    auto a = make({true});
    EXPECT_EQ(a.poll_interval(), 100ms);
    a.set_page(Page::Wifi);
    EXPECT_EQ(a.poll_interval(), 1000ms);
    EXPECT_TRUE(a.poll()[0].is<Msg::RefreshConnectivity>());
    a.set_page(Page::Storage);
    EXPECT_EQ(a.poll_interval(), std::nullopt);
    EXPECT_FALSE(a.is_animating());
    EXPECT_TRUE(a.poll().empty());
    a.wireless.connect_job = 1; // a connect running
    a.finish.running = true;
    a.dialog = app::Applying{};
    EXPECT_EQ(a.poll_interval(), std::nullopt);
    EXPECT_TRUE(a.poll().empty());
    EXPECT_TRUE(a.is_animating());
    a.set_page(Page::Progress);
    EXPECT_EQ(a.poll_interval(), std::nullopt) << "the install's progress is polled";
}

} // namespace

} // namespace update_test
