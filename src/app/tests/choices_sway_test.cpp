// The configure scenario's choices by keys, read by a screen reader's client
// and measured on the screen, in the real executable in test mode under a
// headless sway (src/app/tests/choices_sway.py): the password's repeat said
// not to match only once it cannot, the manual network's greyed Connect
// saying why, the chosen navigation card standing out from the other, and
// space on a storage row choosing it without leaving the page.
// Screenshots go to <build>/screens/choices-sway/.

#include "walk_stage.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace choices_sway_test {

namespace {

using namespace std::chrono_literals;

TEST(ChoicesUnderSway, RepeatConnectCardsAndStorageByKeys) {
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare"}, true));
    if (IsSkipped()) return;

    std::string dir = zem::test::make_temp_dir("tavix-choices");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots = TAVIX_BINARY_DIR "/screens/choices-sway";
    std::filesystem::remove_all(shots);
    std::vector<std::string> argv = {"dbus-run-session",
                                     "--",
                                     "/usr/bin/python3",
                                     TAVIX_SOURCE_DIR "/src/app/tests/choices_sway.py",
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
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *stage.sway), dir, "choices", 300s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out;
}

} // namespace

} // namespace choices_sway_test
