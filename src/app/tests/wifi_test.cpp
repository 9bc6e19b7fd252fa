// The wireless page's behaviour: dialogs, connect jobs and the connectivity
// check, against the stand-in nmcli (there is no NetworkManager or Wi-Fi
// here). Workers run either when the test says (recording effects) or on
// real threads (the real effects).

#include "app/installer_app.hpp"
#include "app_fixture.hpp"
#include "platform/system_paths.hpp"
#include "support/files.hpp"
#include "support/nmcli_stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/view_probe.hpp"
#include "support/wait.hpp"

#include <zem/shell/app.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <type_traits>

namespace wifi_test {

namespace {

using app::Msg;
using app::Page;
using network::WifiNetwork;
using support::bracketed;
using support::message_of;
using support::NmcliStandIn;
using support::shows;

using namespace std::chrono_literals;

const std::vector<WifiNetwork> NETWORKS = {{"Cafe", false, 4}, {"Home", true, 3}, {"id", true, 2}};

class Wifi : public apptest::WizardTest {
protected:
    app::InstallerApp on_page(bool test_mode = false) {
        auto a = make({true, true, test_mode});
        fx->forward_nmcli = true;
        a.wireless.networks = NETWORKS;
        a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Wifi), 0});
        fx->clear();
        return a;
    }
    // One wake-up of the loop: the poll's messages and what the workers
    // sent handed to update.
    void pump(app::InstallerApp& a) {
        for (auto& m : a.poll()) a.update(std::move(m));
        fx->deliver(a);
    }
    static void press(app::InstallerApp& a, const std::string& label) {
        auto m = message_of(a.view(), label);
        ASSERT_TRUE(m) << "no live control \"" << label << "\"";
        a.update(std::move(*m));
    }
    static void type(app::InstallerApp& a, const std::string& key, const std::string& text) {
        auto m = support::typed_into(a.view(), i18n::translate(key), text);
        ASSERT_TRUE(m) << "no field " << key;
        a.update(std::move(*m));
    }
    static std::string connecting(const std::string& ssid) {
        return i18n::translate_with("wireless.connecting", {{"ssid", ssid}});
    }
};

TEST_F(Wifi, SecuredNetworkConnectsOffTheLoopWithExactCommands) {
    NmcliStandIn nm;
    auto a = on_page();
    press(a, "Home");
    ASSERT_TRUE(a.dialog_as<app::WifiPasswordDialog>());
    EXPECT_TRUE(shows(a.view(), i18n::translate_with("wireless.password_title", {{"ssid", "Home"}})));
    type(a, "wireless.password_placeholder", "hunter22");
    a.update(*support::submitted_from(a.view(), i18n::translate("wireless.password_placeholder")));
    EXPECT_TRUE(a.wireless.busy());
    EXPECT_EQ(nm.log().size(), 0u) << "nothing may run on the loop thread";
    EXPECT_TRUE(shows(a.view(), connecting("Home")));
    EXPECT_FALSE(support::has_control(a.view(), i18n::translate("wireless.connect")));
    pump(a); // the worker has not run: nothing has come
    EXPECT_TRUE(a.wireless.busy());

    fx->run_jobs();
    pump(a);
    EXPECT_FALSE(a.wireless.busy());
    EXPECT_FALSE(a.dialog_as<app::WifiPasswordDialog>());
    EXPECT_EQ(a.wireless.connected, 1u);
    EXPECT_EQ(nm.log(),
              (std::vector<std::string>{bracketed({"-w", "5", "connection", "delete", "id", "Home"}),
                                        bracketed({"-w", "30", "connection", "add", "type", "wifi", "con-name", "Home",
                                                   "ifname", "*", "ssid", "Home", "wifi-sec.key-mgmt", "wpa-psk",
                                                   "wifi-sec.psk", "hunter22", "wifi-sec.psk-flags", "0"}),
                                        bracketed({"-w", "30", "connection", "up", "id", "Home"}),
                                        // The page's own timer asked for the connectivity
                                        // meanwhile; that too ran on a worker.
                                        bracketed({"-t", "networking", "connectivity"})}));
}

// A network named like one of nmcli's words: without "id" nmcli would
// read the name as that word.
TEST_F(Wifi, KeywordNamedNetworkIsNamedWithId) {
    NmcliStandIn nm;
    auto a = on_page();
    a.update(Msg::SelectNetwork{2});
    a.update(Msg::ConnectWifi{});
    fx->run_jobs();
    pump(a);
    EXPECT_EQ(a.wireless.connected, 2u);
    EXPECT_EQ(nm.log().back(), bracketed({"-w", "30", "connection", "up", "id", "id"}));
}

TEST_F(Wifi, FailedConnectKeepsTheDialogAndTypingClearsTheError) {
    struct Row {
        std::string err;
        int code;
        bool absent;
        std::string shown;
    };
    const std::vector<Row> rows = {
        // nmcli's own words stay in the log; the user reads their meaning.
        {NmcliStandIn::fixture("activation-failed.err"), 4, false, i18n::translate("wireless.error_password")},
        {NmcliStandIn::fixture("timeout.err"), 3, false, i18n::translate("wireless.error_timeout")},
        {"", 4, false, i18n::translate("wireless.error_failed")},
        {"", 0, true, i18n::translate("wireless.error_failed")},
    };
    for (const Row& r : rows) {
        NmcliStandIn nm;
        if (r.absent) nm.remove();
        else nm.reply("up", "", r.err, r.code);
        auto a = on_page();
        a.update(Msg::SelectNetwork{1});
        a.update(Msg::SetWifiPassword{"wrong"});
        a.update(Msg::ConnectWifi{});
        fx->run_jobs();
        pump(a);
        EXPECT_FALSE(a.wireless.busy());
        ASSERT_TRUE(a.wireless.error);
        EXPECT_EQ(*a.wireless.error, r.shown);
        for (const auto& t : support::texts(a.view()))
            for (const char* raw : {"Error:", "journalctl", "nmcli", "exit status"})
                EXPECT_EQ(t.find(raw), std::string::npos) << t;
        ASSERT_TRUE(a.dialog_as<app::WifiPasswordDialog>());
        EXPECT_EQ(a.dialog_as<app::WifiPasswordDialog>()->password, "wrong");
        EXPECT_FALSE(a.wireless.connected);
        EXPECT_TRUE(shows(a.view(), *a.wireless.error));
        // Connecting again clears the error at once; so does typing.
        a.update(Msg::ConnectWifi{});
        EXPECT_FALSE(a.wireless.error);
        fx->run_jobs();
        pump(a);
        type(a, "wireless.password_placeholder", "right");
        EXPECT_FALSE(a.wireless.error);
        EXPECT_FALSE(shows(a.view(), r.shown));
    }
}

// An open network is joined, not just marked: a connect without a password,
// and its outcome shows like any other.
TEST_F(Wifi, OpenNetworkRunsAConnectWithoutPassword) {
    NmcliStandIn nm;
    auto a = on_page();
    press(a, "Cafe");
    EXPECT_TRUE(a.wireless.busy());
    EXPECT_FALSE(a.wireless.connected) << "marked only once connected";
    EXPECT_TRUE(shows(a.view(), connecting("Cafe")));
    fx->run_jobs();
    pump(a);
    EXPECT_EQ(a.wireless.connected, 0u);
    EXPECT_EQ(nm.log()[1], bracketed({"-w", "30", "connection", "add", "type", "wifi", "con-name", "Cafe", "ifname",
                                      "*", "ssid", "Cafe"}));

    nm.reply("up", "", NmcliStandIn::fixture("activation-failed.err"), 4);
    auto b = on_page();
    b.update(Msg::SelectNetwork{0});
    fx->run_jobs();
    pump(b);
    EXPECT_FALSE(b.wireless.connected);
    ASSERT_TRUE(b.wireless.error);
    EXPECT_TRUE(shows(b.view(), *b.wireless.error)) << "no dialog: the page itself shows it";
}

TEST_F(Wifi, HiddenNetworkTrimmedAppendedAndMarked) {
    NmcliStandIn nm;
    auto a = on_page();
    press(a, i18n::translate("wireless.add_manually"));
    ASSERT_TRUE(a.dialog_as<app::HiddenNetworkDialog>());
    const std::string connect = i18n::translate("wireless.connect");
    EXPECT_TRUE(support::has_control(a.view(), connect));
    EXPECT_FALSE(message_of(a.view(), connect)) << "no name yet";
    type(a, "wireless.manual_ssid_ph", "   ");
    EXPECT_FALSE(message_of(a.view(), connect));
    a.update(Msg::ConnectHidden{}); // Enter in the password field
    EXPECT_FALSE(a.wireless.busy());

    type(a, "wireless.manual_ssid_ph", "  Attic Net ");
    press(a, connect);
    EXPECT_TRUE(shows(a.view(), connecting("  Attic Net ")));
    fx->run_jobs();
    pump(a);
    EXPECT_EQ(nm.log()[1], bracketed({"-w", "30", "connection", "add", "type", "wifi", "con-name", "Attic Net",
                                      "ifname", "*", "ssid", "Attic Net", "wifi.hidden", "yes"}));
    ASSERT_EQ(a.wireless.networks.size(), 4u);
    EXPECT_EQ(a.wireless.networks.back(), (WifiNetwork{"Attic Net", false, 0}));
    EXPECT_EQ(a.wireless.connected, 3u);
    EXPECT_FALSE(a.dialog_as<app::HiddenNetworkDialog>());
    // The dialog's Connect is gone with it: the focus goes to the row the
    // network became, where a screen reader says it.
    std::vector<std::string> asking;
    const zem::Element page = a.view();
    for (const zem::GestureArea* g : support::all<zem::GestureArea>(page))
        if (g->take_focus == a.focus_request) asking.push_back(support::texts(*g->child).at(0));
    EXPECT_EQ(asking, std::vector<std::string>{"Attic Net"});

    a.update(Msg::OpenHiddenNetwork{});
    a.update(Msg::SetHiddenSsid{"Attic Net"});
    a.update(Msg::SetHiddenPassword{"pw"});
    a.update(Msg::ConnectHidden{});
    fx->run_jobs();
    pump(a);
    EXPECT_EQ(a.wireless.networks.back(), (WifiNetwork{"Attic Net", true, 0}));
    EXPECT_EQ(a.wireless.connected, 4u);
}

// A joined network is shown as connected at once, but the page goes on
// only once the system reports full connectivity (a network behind a
// captive portal is joined, not online): until then Continue says why and
// cellular data is the way on. In a test run the connect is pretended and
// the check asks the real system.
TEST_F(Wifi, AJoinedNetworkGoesOnOnceTheSystemIsOnline) {
    struct Case {
        const char* what;
        bool test_mode;
        std::function<void(app::InstallerApp&)> join;
        std::string ssid;
    };
    const std::string connect = i18n::translate("wireless.connect");
    const std::vector<Case> cases = {
        {"added by hand in a test run", true,
         [&](app::InstallerApp& a) {
             press(a, i18n::translate("wireless.add_manually"));
             type(a, "wireless.manual_ssid_ph", "Cafe Corner");
             press(a, connect);
         },
         "Cafe Corner"},
        {"listed, the check answering limited", false,
         [&](app::InstallerApp& a) {
             press(a, "Home");
             type(a, "wireless.password_placeholder", "hunter22");
             press(a, connect);
         },
         "Home"},
    };
    const std::string cont = i18n::translate("common.continue");
    const std::string why = i18n::translate("wireless.continue_why");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NmcliStandIn nm;
        nm.connectivity("limited");
        auto a = on_page(c.test_mode);
        EXPECT_FALSE(message_of(a.view(), cont));
        c.join(a);
        for (int i = 0; i < 3; ++i) {
            fx->run_jobs();
            pump(a);
            fx->clock += 1s;
        }
        ASSERT_TRUE(a.wireless.connected);
        EXPECT_FALSE(a.wireless.online) << "the check never reported the network";
        const zem::Element v = a.view();
        std::vector<std::string> said_connected;
        for (const zem::GestureArea* g : support::all<zem::GestureArea>(v))
            if (g->description && g->description->find(i18n::translate("wireless.connected")) != std::string::npos)
                said_connected.push_back(support::texts(*g->child).at(0));
        EXPECT_EQ(said_connected, std::vector<std::string>{c.ssid});
        EXPECT_FALSE(message_of(v, cont)) << "Continue went on without full connectivity";
        EXPECT_TRUE(shows(v, why));

        nm.connectivity("full");
        for (int i = 0; i < 2; ++i) {
            fx->clock += 1s;
            pump(a);
            fx->run_jobs();
            pump(a);
        }
        ASSERT_TRUE(a.wireless.online);
        const auto next = message_of(a.view(), cont);
        EXPECT_TRUE(next && next->is<Msg::Next>()) << "online, and Continue still does not answer";
        EXPECT_FALSE(shows(a.view(), why));
    }
}

// Every password field's eye, tapped: the toolkit hands the tap to the
// wizard as it hands every message (boxed, then unboxed as the wizard's own
// type, which stops the program on any other), and the password shows and
// hides again, the dialog staying open with what was typed.
// What the pages give the toolkit is a whole Msg: a bare alternative, or
// the variant, does not compile as a control's message.
static_assert(!std::is_constructible_v<zem::Message, Msg::ToggleHiddenPasswordVisible>);
static_assert(!std::is_constructible_v<zem::Message, Msg::Kind>);
static_assert(!std::is_assignable_v<zem::OptionalMessage&, Msg::Next>);
static_assert(std::is_constructible_v<zem::Message, Msg>);

TEST_F(Wifi, PasswordEyesReachTheWizardThroughTheToolkit) {
    struct Case {
        const char* name;
        std::function<void(app::InstallerApp&)> open;
        std::function<std::optional<bool>(const app::InstallerApp&)> visible;
    };
    const std::vector<Case> cases = {
        {"listed network",
         [](app::InstallerApp& a) {
             press(a, "Home");
             type(a, "wireless.password_placeholder", "hunter22");
         },
         [](const app::InstallerApp& a) -> std::optional<bool> {
             if (auto* d = a.dialog_as<app::WifiPasswordDialog>(); d && d->password == "hunter22") return d->visible;
             return std::nullopt;
         }},
        {"network added by hand",
         [](app::InstallerApp& a) {
             press(a, i18n::translate("wireless.add_manually"));
             type(a, "wireless.password_placeholder", "hunter22");
         },
         [](const app::InstallerApp& a) -> std::optional<bool> {
             if (auto* d = a.dialog_as<app::HiddenNetworkDialog>(); d && d->password == "hunter22") return d->visible;
             return std::nullopt;
         }},
        // Empty, as on first opening it.
        {"network added by hand, nothing typed",
         [](app::InstallerApp& a) { press(a, i18n::translate("wireless.add_manually")); },
         [](const app::InstallerApp& a) -> std::optional<bool> {
             if (auto* d = a.dialog_as<app::HiddenNetworkDialog>()) return d->visible;
             return std::nullopt;
         }},
        {"outside account page",
         [](app::InstallerApp& a) {
             a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Proton), 0});
             a.update(Msg::SetProtonPassword{"hunter22"});
         },
         [](const app::InstallerApp& a) -> std::optional<bool> {
             if (a.page != Page::Proton) return std::nullopt;
             return a.proton.password_visible;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NmcliStandIn nm;
        auto a = on_page();
        c.open(a);
        ASSERT_EQ(c.visible(a), std::optional<bool>(false));
        zem::AppAdapter<app::InstallerApp> toolkit(std::move(a));
        for (bool shown : {true, false}) {
            const zem::Element v = toolkit.app().view();
            const zem::TextEdit* eyed = nullptr;
            for (const auto* f : support::all<zem::TextEdit>(v))
                if (f->reveal) eyed = f;
            ASSERT_TRUE(eyed) << "no password field with an eye";
            EXPECT_EQ(eyed->masked(), shown);
            toolkit.update(eyed->reveal->toggle);
            EXPECT_EQ(c.visible(toolkit.app()), std::optional<bool>(shown));
        }
    }
}

TEST_F(Wifi, TestModeConnectsForASecondWithoutNmcli) {
    NmcliStandIn nm;
    auto a = on_page(true);
    const auto start = fx->clock;
    a.update(Msg::SelectNetwork{1});
    a.update(Msg::ConnectWifi{});
    fx->run_jobs();
    EXPECT_EQ(fx->clock - start, 1000ms);
    pump(a);
    EXPECT_EQ(a.wireless.connected, 1u);
    EXPECT_EQ(nm.calls("[-w]"), 0u);
}

TEST_F(Wifi, StartsAreRefusedWhileAJobIsRemembered) {
    auto a = on_page();
    a.update(Msg::SelectNetwork{1});
    a.update(Msg::ConnectWifi{});
    a.update(Msg::ConnectWifi{});
    a.update(Msg::SelectNetwork{0});
    EXPECT_EQ(fx->pending_jobs.size(), 1u);
    fx->deliver(a);
    EXPECT_TRUE(a.wireless.busy());
    // Out-of-range rows are ignored.
    a.update(Msg::CancelWifiPassword{});
    a.update(Msg::SelectNetwork{99});
    EXPECT_FALSE(a.dialog_as<app::WifiPasswordDialog>());
    a.dialog = app::WifiPasswordDialog{"", 99, false};
    a.update(Msg::ConnectWifi{});
    EXPECT_FALSE(a.wireless.busy());
    a.update(Msg::WifiConnectAnswered{a.last_job, {}}); // no job: nothing
    EXPECT_FALSE(a.wireless.connected);
}

// A worker that cannot start leaves no connecting dialog waiting for ever.
TEST_F(Wifi, NoWorkerNoEndlessConnecting) {
    auto a = on_page();
    fx->spawn_error = "Resource temporarily unavailable";
    a.update(Msg::SelectNetwork{1});
    a.update(Msg::ConnectWifi{});
    EXPECT_FALSE(a.wireless.busy());
    EXPECT_EQ(a.wireless.error, "start connect: Resource temporarily unavailable");
    EXPECT_TRUE(shows(a.view(), *a.wireless.error));
    a.update(Msg::CancelWifiPassword{});
    a.update(Msg::SelectNetwork{0});
    EXPECT_FALSE(a.wireless.busy());
    EXPECT_FALSE(a.dialog_is<app::OpenNetworkConnect>());
    EXPECT_TRUE(shows(a.view(), *a.wireless.error));
    pump(a); // the connectivity check keeps its last answer
    EXPECT_FALSE(a.wireless.online);
    fx->spawn_error.reset();
    fx->clock += 1s;
    pump(a);
    EXPECT_EQ(fx->pending_jobs.size(), 1u);
}

// The check runs on a worker, at most once a second, and the page shows
// the last answer meanwhile, however often the loop wakes.
TEST_F(Wifi, ConnectivityIsCheckedOffTheLoopAtMostOnceASecond) {
    NmcliStandIn nm;
    nm.connectivity("full");
    auto a = on_page();
    EXPECT_FALSE(a.wireless.online);
    for (int i = 0; i < 200; ++i) pump(a);
    EXPECT_EQ(fx->pending_jobs.size(), 1u);
    EXPECT_EQ(nm.log().size(), 0u) << "the loop never waits for nmcli";
    fx->run_jobs();
    EXPECT_FALSE(a.wireless.online);
    pump(a);
    EXPECT_TRUE(a.wireless.online);
    EXPECT_EQ(nm.log(), std::vector<std::string>{"[-t][networking][connectivity]"});

    nm.connectivity("limited");
    for (int i = 0; i < 50; ++i) pump(a);
    EXPECT_TRUE(fx->pending_jobs.empty()) << "a second has not passed";
    fx->clock += 1s;
    pump(a);
    fx->run_jobs();
    pump(a);
    EXPECT_FALSE(a.wireless.online);
    nm.remove();
    fx->clock += 1s;
    pump(a);
    fx->run_jobs();
    pump(a);
    EXPECT_FALSE(a.wireless.online);
}

class WifiThreads : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::set_locale("en");
        namespace fs = std::filesystem;
        platform::SystemPaths p;
        p.dev = tmp / "dev";
        p.sys = tmp / "sys";
        p.state_dir = tmp / "state";
        p.run_dir = tmp / "run";
        p.default_user_home = tmp / "home/vessara";
        for (const auto& d : {p.dev, p.sys + "/block", p.state_dir, p.run_dir}) fs::create_directories(d);
        guard.emplace(p);
    }
    app::InstallerApp wizard() {
        nm.reply("scan", NmcliStandIn::fixture("scan-home.txt"));
        nm.connectivity("limited");
        app::InstallerApp a(std::nullopt, false, true, app::real_effects());
        a.set_sender(sent.sender());
        a.first_frame_shown();
        // No listing worker may outlive the tree: wait for its answer. The
        // page shows once the look at the networks answered.
        a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Wifi), 0});
        EXPECT_TRUE(support::wait_until([&] {
            pump(a);
            return !a.disk.listing && a.page == Page::Wifi;
        }));
        return a;
    }
    void pump(app::InstallerApp& a) {
        for (auto& m : a.poll()) a.update(std::move(m));
        sent.deliver(a);
    }
    // No check may still be starting nmcli when the stand-in goes away.
    void settle(app::InstallerApp& a) {
        ASSERT_TRUE(support::wait_until([&] {
            sent.deliver(a);
            return !a.wireless.connectivity.running;
        }));
    }
    support::Outbox sent;
    support::TempDir tmp;
    std::optional<support::PathsGuard> guard;
    NmcliStandIn nm;
};

TEST_F(WifiThreads, LateAnswerThenContinueTurnsOn) {
    auto a = wizard();
    ASSERT_EQ(a.wireless.networks.size(), 5u);
    EXPECT_EQ(a.wireless.networks[1].ssid, "Home");
    EXPECT_FALSE(a.wireless.online);
    nm.hold("up");
    nm.then_connectivity("up", "full");
    a.update(Msg::SelectNetwork{1});
    a.update(Msg::SetWifiPassword{"pw"});
    a.update(Msg::ConnectWifi{});
    ASSERT_TRUE(support::wait_until([&] { return nm.calls("[-w][30][connection][up]") == 1; }));
    for (int i = 0; i < 20; ++i) pump(a);
    EXPECT_TRUE(a.wireless.busy()) << "still waiting for nmcli";
    EXPECT_FALSE(message_of(a.view(), i18n::translate("common.continue")));
    nm.release("up");
    ASSERT_TRUE(support::wait_until([&] {
        pump(a);
        return !a.wireless.busy();
    }));
    EXPECT_EQ(a.wireless.connected, 1u);
    EXPECT_FALSE(a.wireless.error);
    ASSERT_TRUE(support::wait_until([&] {
        pump(a);
        return a.wireless.online;
    }));
    auto next = message_of(a.view(), i18n::translate("common.continue"));
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->is<Msg::Next>());
    settle(a);
}

TEST_F(WifiThreads, FailingAnswerShowsInTheDialog) {
    auto a = wizard();
    nm.reply("up", "", NmcliStandIn::fixture("activation-failed.err"), 4);
    a.update(Msg::SelectNetwork{1});
    a.update(Msg::ConnectWifi{});
    ASSERT_TRUE(support::wait_until([&] {
        pump(a);
        return !a.wireless.busy();
    }));
    ASSERT_TRUE(a.wireless.error);
    EXPECT_EQ(*a.wireless.error, i18n::translate("wireless.error_password"));
    EXPECT_TRUE(a.dialog_as<app::WifiPasswordDialog>());
    EXPECT_FALSE(a.wireless.connected);
    settle(a);
}

// Cancelling the dialog or leaving the page abandons the job: the page is
// idle at once and the job's late success never shows.
TEST_F(WifiThreads, AbandonedJobsResultIsDropped) {
    for (bool leave : {false, true}) {
        auto a = wizard();
        nm.hold("up");
        nm.then_connectivity("up", "full");
        nm.connectivity("limited");
        a.update(Msg::SelectNetwork{1});
        a.update(Msg::ConnectWifi{});
        ASSERT_TRUE(support::wait_until([&] { return nm.calls("[-w][30][connection][up]") >= 1; }));
        if (leave) a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Navigation), 0});
        else a.update(Msg::CancelWifiPassword{});
        EXPECT_FALSE(a.wireless.busy());
        EXPECT_FALSE(a.dialog_as<app::WifiPasswordDialog>());
        nm.release("up");
        // The abandoned job ends: its nmcli call turned the connectivity on.
        ASSERT_TRUE(support::wait_until([] { return network::network_online(); }));
        for (int i = 0; i < 5; ++i) pump(a);
        EXPECT_FALSE(a.wireless.connected) << leave;
        EXPECT_FALSE(a.wireless.error);
        EXPECT_FALSE(a.wireless.busy());
        EXPECT_EQ(a.page, leave ? Page::Navigation : Page::Wifi);
        settle(a);
        std::filesystem::remove(std::string(std::getenv("NMCLI_STANDIN_DIR")) + "/log");
    }
}

} // namespace

} // namespace wifi_test
