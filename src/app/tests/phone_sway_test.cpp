// The real executable in test mode, full screen on a phone's output at
// scale 3 (1080 x 2340, 360 x 780 logical pixels) under a headless sway,
// walked in German by taps (src/app/tests/phone_sway.py): the welcome page's
// texts all on the screen, upright and turned, the account page's title and
// first field on the turned screen, the disk page's title block and a row's reason
// within what a phone's height allows, a disk grown while the wizard runs
// listed again as the user comes back to the disk page, the account form's
// last field brought into view whole by a tap on its sliver, and the
// progress and finish pages whole in the phone turned to landscape, the
// install held on the progress page meanwhile. Screenshots go to
// <build>/screens/phone-sway/.

#include "support/command.hpp"
#include "support/walk.hpp"
#include "support/wizard_namespace.hpp"
#include "walk_stage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace phone_sway_test {

namespace {

using namespace std::chrono_literals;

TEST(PhoneUnderSway, GermanPagesFitAndAGrownDiskIsListedAgain) {
    if (getuid() != 0) GTEST_SKIP() << "the private state directory and the loop disk need root";
    if (auto why = zem::test::screen_reader_missing({"wtype", "grim", "unshare", "sfdisk", "mkfs.ext4", "losetup"}))
        GTEST_SKIP() << *why;
    REQUIRE_LOOP();

    // A partition too small for the system, so that its row gives a reason
    // beside its buttons, and room for the system after it.
    auto disk = support::LoopDisk::partitioned(support::installable_disk_bytes(),
                                               "label: dos\nstart=2048, size=131072, type=83\n");
    ASSERT_TRUE(disk) << disk.error();
    auto mkfs = support::run_command({"mkfs.ext4", "-q", "-F", disk->part(1)});
    ASSERT_EQ(mkfs.exit_code, 0) << mkfs.err;

    const WalkScreen screen = kPhoneFullScreen;
    auto sway = zem::test::Sway::start(screen.width, screen.height, /*blank_cursor=*/true);
    if (!sway) GTEST_SKIP() << "no headless sway: " << sway.error();
    auto [status, out] = (*sway)->msg({"output", "HEADLESS-1", "scale", std::to_string(screen.scale)});
    ASSERT_EQ(status, 0) << out;

    std::string dir = zem::test::make_temp_dir("tavix-phone-sway");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string hold = dir + "/hold";
    ASSERT_TRUE(std::ofstream(hold).good()) << hold;
    const std::string shots = TAVIX_BINARY_DIR "/screens/phone-sway";
    std::filesystem::remove_all(shots);
    std::vector<std::string> argv = {"dbus-run-session",
                                     "--",
                                     "/usr/bin/python3",
                                     TAVIX_SOURCE_DIR "/src/app/tests/phone_sway.py",
                                     "--texts",
                                     TAVIX_SOURCE_DIR "/locales/de.json",
                                     "--shots",
                                     shots,
                                     "--pointer",
                                     ZEM_TEST_POINTER_EXE,
                                     "--disk",
                                     disk->path(),
                                     "--image",
                                     disk->image(),
                                     "--scale",
                                     std::to_string(screen.scale),
                                     "--sway-socket",
                                     sway_socket(**sway),
                                     "--hold",
                                     hold,
                                     "--"};
    for (auto& a : support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{disk->name()}}, with_screen(screen, {"--test"})))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, **sway, {{"TAVIX_TEST_INSTALL_HOLD", hold}}), dir,
                                   "phone", 300s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out; // what was checked and its screenshots
}

} // namespace

} // namespace phone_sway_test
