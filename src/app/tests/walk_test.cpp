// The real executable in test mode under a headless sway, walked from the
// splash to its last page by keys (wtype), typing into the account's fields
// and clicking the disk target with a virtual pointer, while a screen
// reader's client (AT-SPI, src/app/tests/wizard_walk.py) tells the page by
// its title or, without one, by what it shows. A screenshot of every page
// goes to <build>/screens/walk-<case>/ (a second language's to its own
// folder inside it). The keyboard walks go round once more in German under
// the same sway and measure every page's texts and controls against what is
// behind them on screen.
//
// The wizard runs in a mount namespace of its own with a fresh, empty state
// directory, so the scenario marker is there exactly when the test puts it,
// whatever the machine holds, and a /sys/block listing only the test's own
// loop disk, so the disk page shows that disk alone.
//
// The full-screen cases run the wizard without --windowsize on a phone's
// 1080x2340 output at scale 3 (360 logical pixels wide): every picture must
// lie inside the screen, and on the dock tutorial the output turns to
// landscape and back, which the page must follow.

#include "walk_stage.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace walk_test {

namespace {

using namespace std::chrono_literals;

struct Case {
    std::string name;
    std::string scenario;             // the walk the wizard must take
    std::vector<std::string> options; // scenario options on the command line
    bool marker = false;              // "configure-pending" present
    std::string until;                // stop at this page (title key); empty: walk to the end
    WalkScreen screen = kPhoneWindow;
    std::string turn = {}; // the page (title key) on which the output turns and back
    bool keyboard = false; // Tab, Return and space alone, no pointer
    // Once the walk has ended, the wizard started again under the same sway
    // and walked once more in each of these languages; every page of every
    // pass measured for contrast on screen.
    std::vector<std::string> then_languages = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WizardWalk : public testing::TestWithParam<Case> {};

TEST_P(WizardWalk, PageByPageWithKeys) {
    const Case& c = GetParam();
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare"}, true, c.screen));
    if (IsSkipped()) return;
    auto& disk = stage.disk;
    auto& sway = stage.sway;

    std::string dir = zem::test::make_temp_dir("tavix-walk");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots = TAVIX_BINARY_DIR "/screens/walk-" + c.name;
    std::filesystem::remove_all(shots);
    std::vector<std::string> argv = {
        "dbus-run-session", "--",       "/usr/bin/python3", TAVIX_SOURCE_DIR "/src/app/tests/wizard_walk.py",
        "--scenario",       c.scenario, "--texts",          TAVIX_SOURCE_DIR "/locales/en.json",
        "--shots",          shots};
    if (c.keyboard) argv.push_back("--by-keyboard");
    else argv.insert(argv.end(), {"--pointer", ZEM_TEST_POINTER_EXE});
    if (!c.until.empty()) argv.insert(argv.end(), {"--until", c.until});
    if (!c.screen.windowed) argv.insert(argv.end(), {"--fit", "--scale", std::to_string(c.screen.scale)});
    if (!c.turn.empty()) argv.insert(argv.end(), {"--turn", c.turn});
    for (const auto& language : c.then_languages) argv.insert(argv.end(), {"--then-language", language});
    // The contrast measures read the screen in the output's own pixels.
    if (!c.then_languages.empty()) argv.insert(argv.end(), {"--contrast", "--flip-encryption"});
    if (!c.then_languages.empty() && c.screen.windowed)
        argv.insert(argv.end(), {"--scale", std::to_string(c.screen.scale)});
    if (!c.turn.empty() || !c.then_languages.empty()) argv.insert(argv.end(), {"--sway-socket", sway_socket(*sway)});
    argv.push_back("--");
    std::vector<std::string> args = {"--test"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args = with_screen(c.screen, args);
    for (auto& a : support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{disk->name()}, c.marker}, args))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *sway), dir, "walk", 300s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out; // the pages reached and their screenshots
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, WizardWalk,
    testing::Values(
        // No option and no marker: the install, through the simulated copy.
        Case{"install", "install", {}, false, ""},
        // The configure scenario asked for on the command line, every page.
        Case{"configure", "configure", {"--configure"}, false, ""},
        // The marker alone chooses configure: the account page follows the
        // welcome page instead of the disk page.
        Case{"marker", "configure", {}, true, "account.title"},
        // An explicit install wins over the marker.
        Case{"install-over-marker", "install", {"--install"}, true, "disk.title"},
        // Full screen on a phone: the install, and the configure scenario
        // with both tutorials, the output turned on a dock picture.
        Case{"install-full-screen", "install", {}, false, "", kPhoneFullScreen},
        Case{"configure-full-screen",
             "configure",
             {"--configure"},
             false,
             "",
             kPhoneFullScreen,
             "tutorial_trovex.step_1_title"},
        // The install by keys alone, as on a laptop without a pointer, in a
        // window too low for the account's and the disk's controls: every
        // control reached with Tab (those below the fold scrolled into
        // view), pressed with Return or space, the erase confirmation
        // answered from inside it, the account sent with Return in its
        // last field; then again in German.
        Case{"install-keyboard", "install", {}, false, "", kLaptopWindow, "", true, {"de"}},
        // The configure scenario the same way, in English and German; the
        // manual network's password shown by Tab to its eye and space.
        Case{"configure-keyboard", "configure", {"--configure"}, false, "", kLaptopWindow, "", true, {"de"}}),

    [](const testing::TestParamInfo<Case>& i) {
        std::string n;
        for (char ch : i.param.name) n += ch == '-' ? '_' : ch;
        return n;
    });

} // namespace

} // namespace walk_test
