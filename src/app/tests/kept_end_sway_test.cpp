// A wizard started after an install ended with no one hearing it: the real
// executable, outside test mode, beside the real daemon in its private mount
// namespace, under a headless sway (src/app/tests/kept_end_sway.py). The
// daemon keeps that end, with the disk as the install left it, as it would
// have kept it itself; the wizard opens on the finish page, must offer the
// way back to the disks beside the restart, and takes it to the disk page;
// the wizard started next opens on the language page. Screenshots go to
// <build>/screens/kept-end-sway/.

#include "install/disk_identity.hpp"
#include "ipc/protocol.hpp"
#include "support/daemon_process.hpp"
#include "walk_stage.hpp"

#include "platform/system_paths.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/stat.h>

namespace kept_end_sway_test {

namespace {

using namespace std::chrono_literals;

TEST(KeptEndUnderSway, TheFinishPageOfAnInstallFoundEndedLeadsBackToTheDisks) {
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare", "nsenter"}, false));
    if (IsSkipped()) return;
    // The end of an install on the walk's disk, as the daemon keeps it: where
    // it stood, its end, when, and the disk as it is (as the install left it).
    const auto identity = install::read_disk_identity(stage.disk->path());
    ASSERT_TRUE(identity);
    const std::string record = *ipc::encode(ipc::Event::Running{stage.disk->path(), ipc::TargetMode::WholeDisk{},
                                                                ipc::InstallPhase::Finalize, 1.0f, "en"}) +
                               "\n" + *ipc::encode(ipc::Event::Done{}) + "\n1700000000\n" + *ipc::encode(*identity) +
                               "\n";
    const platform::SystemPaths paths = platform::paths();
    auto daemon = support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [&](const std::string& root) {
        std::filesystem::create_directories(root + paths.state_dir);
        std::ofstream(root + paths.marker("install-pending")) << "";
        std::ofstream(root + paths.marker("last-install")) << record;
        ::chmod((root + paths.marker("last-install")).c_str(), 0600);
    });
    if (!daemon) GTEST_SKIP() << daemon.error();

    std::string dir = zem::test::make_temp_dir("tavix-kept-end");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots = TAVIX_BINARY_DIR "/screens/kept-end-sway";
    std::filesystem::remove_all(shots);
    std::vector<std::string> argv = {"dbus-run-session",
                                     "--",
                                     "/usr/bin/python3",
                                     TAVIX_SOURCE_DIR "/src/app/tests/kept_end_sway.py",
                                     "--texts",
                                     TAVIX_SOURCE_DIR "/locales/en.json",
                                     "--shots",
                                     shots,
                                     "--pointer",
                                     ZEM_TEST_POINTER_EXE,
                                     "--disk",
                                     "Loop " + stage.disk->name(),
                                     "--",
                                     "nsenter",
                                     "--target",
                                     std::to_string((*daemon)->pid()),
                                     "--mount",
                                     "--"};
    for (auto& a :
         support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{stage.disk->name()}}, with_screen(kPhoneWindow, {})))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *stage.sway), dir, "walk", 300s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out;
    // Told to the first wizard alone.
    const std::string log = (*daemon)->log();
    const std::string told = "is told how the last install ended";
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_EQ(log.find(told), log.rfind(told)) << log;
    EXPECT_FALSE(std::filesystem::exists((*daemon)->marker("last-install")));
}

} // namespace

} // namespace kept_end_sway_test
