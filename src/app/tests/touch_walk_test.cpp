// The real executable in test mode, full screen on a phone's 1080x2340
// output at scale 3 under a headless sway, walked through both scenarios by
// src/app/tests/touch_walk.py: on every screen every control must take a
// finger (44 logical pixels either way) and every text be drawn at 12
// logical pixels or more, as the accessibility tree measures them. The
// install's disk page also lists a disk too small for the system, whose
// reason must be read whole on the 360-pixel-wide screen; the configure
// walk taps the manual network dialog's password eye where it is drawn and
// the password must be kept; the install taps the encryption switch on and
// off where it was.
// Each scenario is walked in English, then, by a wizard started again under
// the same sway, in German; every page of both is measured for contrast on
// screen. Screenshots go to <build>/screens/touch-<scenario>/ (German: de/).

#include "walk_stage.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace touch_walk_test {

namespace {

using namespace std::chrono_literals;

class TouchWalk : public testing::TestWithParam<const char*> {};

TEST_P(TouchWalk, EveryControlTakesAFingerAndEveryTextIsReadable) {
    const std::string scenario = GetParam();
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare"}, true, kPhoneFullScreen));
    if (IsSkipped()) return;
    // Far smaller than the system: its row says why instead of its size.
    auto small = support::LoopDisk::create(64ull << 20);
    ASSERT_TRUE(small) << small.error();

    std::string dir = zem::test::make_temp_dir("tavix-touch-walk");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots = TAVIX_BINARY_DIR "/screens/touch-" + scenario;
    std::filesystem::remove_all(shots);
    std::vector<std::string> argv = {"dbus-run-session",
                                     "--",
                                     "/usr/bin/python3",
                                     TAVIX_SOURCE_DIR "/src/app/tests/touch_walk.py",
                                     "--scenario",
                                     scenario,
                                     "--texts",
                                     TAVIX_SOURCE_DIR "/locales/en.json",
                                     "--shots",
                                     shots,
                                     "--pointer",
                                     ZEM_TEST_POINTER_EXE,
                                     "--scale",
                                     std::to_string(kPhoneFullScreen.scale),
                                     "--then-language",
                                     "de",
                                     "--sway-socket",
                                     sway_socket(*stage.sway),
                                     "--disk",
                                     "Loop " + stage.disk->name(),
                                     "--"};
    std::vector<std::string> args = {"--test"};
    if (scenario == "configure") args.push_back("--configure");
    args = with_screen(kPhoneFullScreen, args);
    for (auto& a :
         support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{small->name(), stage.disk->name()}, false}, args))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *stage.sway), dir, "touch", 300s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "touch");
    std::cout << run.out; // the pages reached and their screenshots
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TouchWalk, testing::Values("install", "configure"));

} // namespace

} // namespace touch_walk_test
