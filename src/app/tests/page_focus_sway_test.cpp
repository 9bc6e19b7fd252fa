// A page of the real executable in test mode under a headless sway starts
// with nothing focused, though the tap that led to it focused what it landed
// on and the new page has a field at the same place in its tree: the
// configure scenario is tapped through to the storage page, "Proton" tapped,
// and on the outside account's page no control holds the focus and a key
// typed reaches no field (src/app/tests/page_focus_sway.py, a screen
// reader's client over AT-SPI). Screenshots go to
// <build>/screens/page-focus-sway/.
//
// sway offers no virtual touch device, so each tap is a click of our virtual
// pointer (zem-test-pointer), which the toolkit takes through the same press
// and release as a touch.

#include "walk_stage.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace page_focus_sway_test {

namespace {

using namespace std::chrono_literals;

TEST(PageFocusUnderSway, TheOutsideAccountPageArrivesWithNothingFocused) {
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare"}, true));
    if (IsSkipped()) return;

    std::string dir = zem::test::make_temp_dir("tavix-page-focus");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots = TAVIX_BINARY_DIR "/screens/page-focus-sway";
    std::filesystem::remove_all(shots);
    std::vector<std::string> argv = {"dbus-run-session",
                                     "--",
                                     "/usr/bin/python3",
                                     TAVIX_SOURCE_DIR "/src/app/tests/page_focus_sway.py",
                                     "--texts",
                                     TAVIX_SOURCE_DIR "/locales/en.json",
                                     "--shots",
                                     shots,
                                     "--pointer",
                                     ZEM_TEST_POINTER_EXE,
                                     "--"};
    for (auto& a : support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{stage.disk->name()}},
                                                {"--test", "--windowsize", "412x915", "--configure"}))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *stage.sway), dir, "focus", 300s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out;
}

} // namespace

} // namespace page_focus_sway_test
