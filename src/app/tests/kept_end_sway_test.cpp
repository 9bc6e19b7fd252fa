// A wizard started after an install ended with no one hearing it: the real
// executable, outside test mode, beside the real daemon in its private mount
// namespace, under a headless sway (src/app/tests/kept_end_sway.py). The
// daemon keeps that end, with the disk as the install left it, as it would
// have kept it itself; the wizard opens on the finish page, must offer the
// way back to the disks beside the restart, and takes it to the disk page;
// the wizard started next opens on the language page. Screenshots go to
// <build>/screens/kept-end-sway/. An install cancelled that way opens the
// wizard over the disk page with its note (<build>/screens/kept-end-sway-cancelled/).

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

// The daemon's record of an install's end on the walk's disk: where it
// stood, its end, when, and the disk as it is (as the install left it).
std::string kept_record(const WalkStage& stage, const ipc::Event::Running& where, const ipc::Event& end) {
    const auto identity = install::read_disk_identity(stage.disk->path());
    if (!identity) return {};
    return *ipc::encode(where) + "\n" + *ipc::encode(end) + "\n1700000000\n" + *ipc::encode(*identity) + "\n";
}

// The walk (`kept_end_sway.py` with `walk_args`) of a wizard started beside
// a daemon that keeps `record`, its screenshots in <build>/screens/`shots_name`;
// `log` is the daemon's log afterwards.
void walk_kept_end(const WalkStage& stage, const std::string& record, const std::vector<std::string>& walk_args,
                   const std::string& shots_name, std::string& log) {
    const platform::SystemPaths paths = platform::paths();
    auto daemon = support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [&](const std::string& root) {
        std::filesystem::create_directories(root + paths.state_dir);
        std::ofstream(root + paths.marker("install-pending")) << "";
        std::ofstream(root + paths.marker("last-install")) << record;
        ::chmod((root + paths.marker("last-install")).c_str(), 0600);
    });
    if (!daemon) GTEST_SKIP() << daemon.error();
    std::string dir = zem::test::make_temp_dir("tavix-kept-end");
    EXPECT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots = TAVIX_BINARY_DIR "/screens/" + shots_name;
    std::filesystem::remove_all(shots);
    std::vector<std::string> argv = {"dbus-run-session", "--",
                                     "/usr/bin/python3", TAVIX_SOURCE_DIR "/src/app/tests/kept_end_sway.py",
                                     "--texts",          TAVIX_SOURCE_DIR "/locales/en.json",
                                     "--shots",          shots,
                                     "--pointer",        ZEM_TEST_POINTER_EXE,
                                     "--disk",           "Loop " + stage.disk->name()};
    argv.insert(argv.end(), walk_args.begin(), walk_args.end());
    argv.insert(argv.end(), {"--", "nsenter", "--target", std::to_string((*daemon)->pid()), "--mount", "--"});
    for (auto& a :
         support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{stage.disk->name()}}, with_screen(kPhoneWindow, {})))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *stage.sway), dir, "walk", 300s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out;
    EXPECT_FALSE(std::filesystem::exists((*daemon)->marker("last-install")));
    log = (*daemon)->log();
}

TEST(KeptEndUnderSway, TheFinishPageOfAnInstallFoundEndedLeadsBackToTheDisks) {
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare", "nsenter"}, false));
    if (IsSkipped()) return;
    const std::string record = kept_record(
        stage,
        ipc::Event::Running{stage.disk->path(), ipc::TargetMode::WholeDisk{}, ipc::InstallPhase::Finalize, 1.0f, "en"},
        ipc::Event::Done{});
    ASSERT_FALSE(record.empty());
    std::string log;
    ASSERT_NO_FATAL_FAILURE(walk_kept_end(stage, record, {}, "kept-end-sway", log));
    if (IsSkipped()) return;
    // Told to the first wizard alone.
    const std::string told = "is told how the last install ended";
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_EQ(log.find(told), log.rfind(told)) << log;
}

// An install cancelled while it copied, its end unheard: the wizard opens
// over the disk page with the note that says so, its window named from the
// first time a reader finds it; the note names the disk as its row does,
// and Return on its Close leaves a keyboard user's focus on that disk's row.
TEST(KeptEndUnderSway, ACancelledInstallFoundEndedLeavesTheFocusOnItsDisk) {
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare", "nsenter"}, true));
    if (IsSkipped()) return;
    const std::string record = kept_record(
        stage,
        ipc::Event::Running{stage.disk->path(), ipc::TargetMode::WholeDisk{}, ipc::InstallPhase::Copy, 0.4f, "en"},
        ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::Cancelled)));
    ASSERT_FALSE(record.empty());
    std::string log;
    walk_kept_end(stage, record, {"--cancelled"}, "kept-end-sway-cancelled", log);
}

} // namespace

} // namespace kept_end_sway_test
