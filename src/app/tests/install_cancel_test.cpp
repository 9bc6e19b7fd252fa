// Cancelling and closing while an install runs: when the question is
// asked, what a confirmed cancel or close does, and when it is too late.

#include "install_tracking_fixture.hpp"
#include "support/view_probe.hpp"

#include <zem/shell/app.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace install_tracking_test {

namespace {

TEST_F(Tracking, CancelNeedsAHeldInstall) {
    auto a = make();
    a.update(Msg::AskCancelInstall{});
    EXPECT_FALSE(a.dialog_is<app::CancelInstallConfirm>());
    a.update(Msg::ConfirmCancelInstall{});
    EXPECT_TRUE(fx->calls.empty());
    auto b = on_progress();
    b.update(Msg::AskCancelInstall{});
    b.update(Msg::DismissCancelInstall{});
    EXPECT_FALSE(b.dialog_is<app::CancelInstallConfirm>());
    b.update(Msg::AskCancelInstall{});
    b.update(Msg::ConfirmCancelInstall{});
    EXPECT_FALSE(b.dialog_is<app::CancelInstallConfirm>());
    EXPECT_EQ(fx->calls.back(), "cancel_install");
}

// Closing the window (its close button, the compositor's close) asks the
// toolkit's question of the wizard: while an install runs it is the cancel
// question, and the wizard stays with the install going on; with no install
// held, before one or after it, the window's close ends the wizard.
TEST_F(Tracking, ClosingTheWindowWhileInstallingAsksToCancel) {
    auto in_toolkit = [](app::InstallerApp a) { return zem::AppAdapter<app::InstallerApp>(std::move(a)); };
    auto t = in_toolkit(on_progress());
    fx->calls.clear();
    for (int close = 0; close < 2; ++close) {
        EXPECT_FALSE(t.close_requested()) << "the install was left at close " << close;
        EXPECT_TRUE(t.app().dialog_is<app::CancelInstallConfirm>());
    }
    EXPECT_EQ(t.app().page, Page::Progress);
    EXPECT_TRUE(fx->calls.empty()) << "neither cancelled nor ended: " << fx->calls.front();
    t.app().update(Msg::DismissCancelInstall{});
    EXPECT_TRUE(t.app().install.phase);
    // Cancelled from the page itself, the wizard stays; a close after the
    // install's end ends.
    t.app().update(Msg::AskCancelInstall{});
    t.app().update(Msg::ConfirmCancelInstall{});
    EXPECT_EQ(fx->calls, std::vector<std::string>{"cancel_install"});
    write([](install::InstallSnapshot& s) {
        s.error = "cancelled";
        s.reasons = {ipc::make_refusal(ipc::RefusalKind::Cancelled, {})};
    });
    fx->deliver(t.app());
    EXPECT_EQ(t.app().page, Page::Disk);
    EXPECT_TRUE(t.close_requested());

    // Before any install, and once it is done.
    auto w = in_toolkit(make());
    w.app().update(Msg::GoTo{static_cast<std::uint8_t>(Page::Welcome), 0});
    EXPECT_TRUE(w.close_requested());
    auto d = in_toolkit(on_progress());
    write([](install::InstallSnapshot& s) { s.done = true; });
    fx->deliver(d.app());
    EXPECT_EQ(d.app().page, Page::Finish);
    EXPECT_TRUE(d.close_requested());
    EXPECT_FALSE(d.app().dialog_open());
}

// A close the user confirmed ends the wizard, kiosk mode off as after any
// close, once the install it cancels has stopped, however it stopped (the
// cancel may come too late); not before, as the engine still unmounts and
// closes what it opened. A close answered no is forgotten: a cancel asked
// later from the page leaves the wizard on the disk page.
TEST_F(Tracking, AConfirmedCloseEndsTheWizardOnceTheInstallStops) {
    struct Row {
        const char* name;
        bool test;          // the wizard's test mode, where the install is simulated
        bool declined;      // a close answered no before the question answered yes
        bool by_close;      // that question came from the window's close, else from the page
        const char* ending; // the install's failure text; nothing: it was done
        bool ends;
    };
    const Row rows[] = {
        {"close, cancelled", false, false, true, "cancelled", true},
        {"close in test mode", true, false, true, "cancelled", true},
        {"close, failed meanwhile", false, false, true, "write /dev/sda: Input/output error", true},
        {"close, done before the cancel", false, false, true, nullptr, true},
        {"close answered no, page cancel", false, true, false, "cancelled", false},
        {"close answered no, close answered yes", false, true, true, "cancelled", true},
    };
    const std::vector<std::string> ended = {"cancel_install", "kiosk off", "end 0"};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto t = zem::AppAdapter<app::InstallerApp>(on_progress({false, true, r.test}));
        fx->calls.clear();
        if (r.declined) {
            EXPECT_FALSE(t.close_requested());
            t.app().update(Msg::DismissCancelInstall{});
        }
        if (r.by_close) EXPECT_FALSE(t.close_requested());
        else t.app().update(Msg::AskCancelInstall{});
        ASSERT_TRUE(t.app().dialog_is<app::CancelInstallConfirm>());
        t.app().update(Msg::ConfirmCancelInstall{});
        // Progress of the install winding down ends nothing.
        write([](install::InstallSnapshot& s) { s.fraction = 0.5f; });
        fx->deliver(t.app());
        EXPECT_EQ(fx->calls, std::vector<std::string>{"cancel_install"});
        const char* ending = r.ending;
        write([ending](install::InstallSnapshot& s) {
            if (ending) s.error = ending;
            else s.done = true;
            if (ending && std::string_view(ending) == "cancelled")
                s.reasons = {ipc::make_refusal(ipc::RefusalKind::Cancelled, {})};
        });
        testing::internal::CaptureStderr();
        fx->deliver(t.app());
        const std::string log = testing::internal::GetCapturedStderr();
        if (r.ends) {
            EXPECT_EQ(fx->calls, ended);
            EXPECT_FALSE(t.app().install.phase);
            // What was not the cancel asked for reaches the log.
            if (!ending) EXPECT_NE(log.find("installer: the install was complete"), std::string::npos) << log;
            else if (std::string(ending) != "cancelled") EXPECT_NE(log.find(ending), std::string::npos) << log;
            else EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(std::count(fx->calls.begin(), fx->calls.end(), "end 0"), 0);
            EXPECT_EQ(t.app().page, Page::Disk);
            EXPECT_EQ(t.app().shown_error(), apptest::cancelled_on(apptest::SDA_ROW));
        }
    }
}

// From the boot loader on the install takes no cancel: the question is not
// asked (by Cancel, Escape or closing the window), one still open goes, and
// the page says why where Cancel stood.
TEST_F(Tracking, NoCancelQuestionFromTheBootLoaderOn) {
    auto a = on_progress();
    write([](install::InstallSnapshot& s) { s.phase = ipc::InstallPhase::Copy; });
    fx->deliver(a);
    a.update(Msg::AskCancelInstall{});
    ASSERT_TRUE(a.dialog_is<app::CancelInstallConfirm>());
    write([](install::InstallSnapshot& s) { s.phase = ipc::InstallPhase::Bootloader; });
    fx->deliver(a);
    EXPECT_FALSE(a.dialog_open());
    a.update(Msg::AskCancelInstall{});
    a.update(Msg::Escape{});
    EXPECT_FALSE(a.close_requested()); // the wizard stays until the install ends
    EXPECT_FALSE(a.dialog_open());
    EXPECT_EQ(a.install.closing, app::InstallState::Closing::No);
    const zem::Element view = a.view();
    EXPECT_TRUE(support::shows(view, i18n::translate("progress.too_late")));
    EXPECT_FALSE(support::has_control(view, i18n::translate("progress.cancel")));
    write([](install::InstallSnapshot& s) { s.done = true; });
    fx->deliver(a);
    EXPECT_EQ(a.page, Page::Finish);
}

} // namespace

} // namespace install_tracking_test
