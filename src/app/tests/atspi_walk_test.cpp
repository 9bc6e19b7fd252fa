// The real executable in test mode under a headless sway, walked through
// the install scenario from the splash to the finish by a screen reader's
// client alone (AT-SPI, src/app/tests/atspi_walk.py): controls pressed by
// their actions, the account typed through EditableText, the install's
// progress followed by its announcements. No key and no pointer event
// reaches the compositor. Screenshots go to <build>/screens/atspi-walk/.
//
// The wizard runs in a mount namespace of its own with a fresh, empty state
// directory, so no configure marker of the machine turns the walk into the
// configure scenario, and a /sys/block listing only the test's loop disk.

#include "walk_stage.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace atspi_walk_test {

namespace {

using namespace std::chrono_literals;

TEST(AtspiWalk, InstallOnlyThroughTheScreenReader) {
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"grim", "unshare"}, false));
    if (IsSkipped()) return;
    auto& disk = stage.disk;
    auto& sway = stage.sway;

    std::string dir = zem::test::make_temp_dir("tavix-atspi-walk");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots = TAVIX_BINARY_DIR "/screens/atspi-walk";
    std::filesystem::remove_all(shots);
    std::vector<std::string> argv = {"dbus-run-session",
                                     "--",
                                     "/usr/bin/python3",
                                     TAVIX_SOURCE_DIR "/src/app/tests/atspi_walk.py",
                                     "--texts",
                                     TAVIX_SOURCE_DIR "/locales/en.json",
                                     "--shots",
                                     shots,
                                     "--"};
    for (auto& a :
         support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{disk->name()}}, {"--test", "--windowsize", "412x915"}))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *sway), dir, "walk", 300s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out; // the pages reached, their screenshots and what was announced
}

} // namespace

} // namespace atspi_walk_test
