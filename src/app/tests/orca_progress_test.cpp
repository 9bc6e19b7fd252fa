// The real executable in test mode, full screen under a headless sway,
// followed through its install by keys while Orca speaks beside it
// (src/app/tests/orca_progress.py): the window titled with the product's
// name in sway's tree and read on the bus as the page it shows from the
// first time a screen reader finds it; on the progress page, with the
// simulated install held in its copy, Orca's "where am I" on Cancel says
// the step and the percentage, and once released, every percentage Orca
// says is said once, no description read again as the bar moves, whether
// Cancel or nothing holds the focus, and the percentage heard as the page
// comes or as the focus comes to Cancel is not said again by the bar at
// once; past the last point to cancel, the sentence that says so is said
// once and the focus stays on the page.
// Screenshots and Orca's debug log go to <build>/screens/orca-progress/.

#include "walk_stage.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orca_progress_test {

namespace {

using namespace std::chrono_literals;

// The phone's size, the wizard full screen on it: no title bar of its own.
constexpr WalkScreen kFullScreen{412, 915, 1, false};

// Runs `script` beside Orca over a full-screen wizard in test mode whose
// simulated install is held in its copy until the script lets it go.
void walk_with_orca(const std::string& script, const std::string& name, std::vector<std::string> options = {}) {
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(
        stage, {"wtype", "grim", "unshare", "orca", "speech-dispatcher", "Xwayland", "xhost", "setpriv", "swaymsg"},
        true, kFullScreen));
    if (::testing::Test::IsSkipped()) return;

    std::string dir = zem::test::make_temp_dir("tavix-" + name);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string hold = dir + "/hold";
    ASSERT_TRUE(std::ofstream(hold).good()) << hold;
    const std::string shots = TAVIX_BINARY_DIR "/screens/" + name;
    std::filesystem::remove_all(shots);
    const std::string work = dir + "/orca";
    std::filesystem::create_directories(work);
    std::vector<std::string> argv = {"dbus-run-session", "--",
                                     "/usr/bin/python3", TAVIX_SOURCE_DIR "/src/app/tests/" + script,
                                     "--texts",          TAVIX_SOURCE_DIR "/locales/en.json",
                                     "--shots",          shots,
                                     "--sway-pid",       std::to_string(stage.sway->pid()),
                                     "--sway-socket",    sway_socket(*stage.sway),
                                     "--work",           work,
                                     "--keyboard",       ZEM_TEST_KEYBOARD_EXE,
                                     "--hold",           hold};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    for (auto& a : support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{stage.disk->name()}},
                                                with_screen(kFullScreen, {"--test"})))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *stage.sway, {{"TAVIX_TEST_INSTALL_HOLD", hold}}),
                                   dir, "walk", 600s);
    std::error_code ec;
    std::filesystem::copy_file(work + "/orca-debug.log", shots + "/orca-debug.log",
                               std::filesystem::copy_options::overwrite_existing, ec);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out; // what Orca said
}

TEST(OrcaProgress, TitledFromTheStartAndTheProgressSaidOnce) { walk_with_orca("orca_progress.py", "orca-progress"); }

// With no control focused, the window's description (the percentage and
// the step) is read when asked, never again as the bar moves.
TEST(OrcaProgress, WithNothingFocusedTheProgressIsSaidOnce) {
    walk_with_orca("orca_progress.py", "orca-progress-unfocused", {"--unfocused"});
}

// Tab reaches Cancel as the install moves, by a user who has not heard the
// bar for a while: Cancel's percentage is not said again by the bar at once.
TEST(OrcaProgress, TabToCancelAsTheInstallMovesSaysThePercentageOnce) {
    walk_with_orca("orca_progress.py", "orca-progress-landing", {"--landing"});
}

// The wizard comes to Orca with the cancelled install's note already open
// (src/app/tests/orca_rejoin.py), as a wizard started again then does: the
// note and its Close are said, and "where am I" finds Close.
TEST(OrcaProgress, ADialogOpenWhenTheWizardComesIsSpoken) { walk_with_orca("orca_rejoin.py", "orca-rejoin"); }

} // namespace

} // namespace orca_progress_test
