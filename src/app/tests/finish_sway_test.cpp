// The install of the real executable in test mode, tapped through under a
// headless sway to its end: the finish page of the wizard that ran it leads
// back to the disks beside the restart, reached by Tab from a page that
// arrives with nothing focused, and leaves the focus on the installed disk's
// row (src/app/tests/finish_sway.py, a screen
// reader's client over AT-SPI). Screenshots go to
// <build>/screens/finish-sway/.

#include "walk_stage.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace finish_sway_test {

namespace {

using namespace std::chrono_literals;

TEST(FinishUnderSway, TheFinishPageOfTheInstallRunHereLeadsBackToTheDisks) {
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare"}, true));
    if (IsSkipped()) return;

    std::string dir = zem::test::make_temp_dir("tavix-finish");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots = TAVIX_BINARY_DIR "/screens/finish-sway";
    std::filesystem::remove_all(shots);
    std::vector<std::string> argv = {"dbus-run-session",
                                     "--",
                                     "/usr/bin/python3",
                                     TAVIX_SOURCE_DIR "/src/app/tests/finish_sway.py",
                                     "--texts",
                                     TAVIX_SOURCE_DIR "/locales/en.json",
                                     "--shots",
                                     shots,
                                     "--pointer",
                                     ZEM_TEST_POINTER_EXE,
                                     "--disk",
                                     "Loop " + stage.disk->name(),
                                     "--"};
    for (auto& a : support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{stage.disk->name()}},
                                                with_screen(kPhoneWindow, {"--test"})))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *stage.sway), dir, "walk", 300s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out;
}

} // namespace

} // namespace finish_sway_test
