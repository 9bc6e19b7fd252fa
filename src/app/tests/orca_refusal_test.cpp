// A refusal from the real daemon heard through Orca: the real executable,
// outside test mode, beside the daemon in its private mount namespace,
// under a headless sway with Orca speaking on its Xwayland
// (src/app/tests/orca_refusal.py). On a loop disk whose first partition is
// mounted where neither the wizard nor the daemon's namespace shows it,
// that partition is deleted by keys (discarded once on the way, Orca saying
// only the row the focus goes to) and the batch applied: the daemon finds
// it in use and refuses, and the failure dialog takes the apply question's
// place. Orca must say the dialog's title and the daemon's words, where it
// said only the dialog's Close button. Screenshots and Orca's debug log go
// to <build>/screens/orca-refusal/. A wizard started over an install the
// daemon kept as cancelled is met by Orca from its start
// (src/app/tests/orca_kept_cancel.py, <build>/screens/orca-kept-cancel/).

#include "install/disk_identity.hpp"
#include "ipc/protocol.hpp"
#include "support/command.hpp"
#include "support/daemon_process.hpp"
#include "support/rooted_process.hpp"
#include "walk_stage.hpp"

#include "platform/system_paths.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace orca_refusal_test {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t MIB = 1ull << 20;

// `script` beside Orca, the wizard outside test mode in the namespace of
// the daemon `daemon_pid`; screenshots and Orca's debug log in
// <build>/screens/`shots_name`.
void walk_with_orca(const WalkStage& stage, pid_t daemon_pid, const std::string& script, const std::string& shots_name,
                    const std::vector<std::string>& extra) {
    std::string dir = zem::test::make_temp_dir("tavix-" + shots_name);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots = TAVIX_BINARY_DIR "/screens/" + shots_name;
    std::filesystem::remove_all(shots);
    const std::string work = dir + "/orca";
    std::filesystem::create_directories(work);
    std::vector<std::string> argv = {"dbus-run-session", "--",
                                     "/usr/bin/python3", TAVIX_SOURCE_DIR "/src/app/tests/" + script,
                                     "--texts",          TAVIX_SOURCE_DIR "/locales/en.json",
                                     "--shots",          shots,
                                     "--sway-pid",       std::to_string(stage.sway->pid()),
                                     "--work",           work,
                                     "--keyboard",       ZEM_TEST_KEYBOARD_EXE,
                                     "--disk",           "Loop " + stage.disk->name()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"--", "nsenter", "--target", std::to_string(daemon_pid), "--mount", "--"});
    for (auto& a :
         support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{stage.disk->name()}}, with_screen(kPhoneWindow, {})))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *stage.sway), dir, "walk", 600s);
    std::error_code ec;
    std::filesystem::copy_file(work + "/orca-debug.log", shots + "/orca-debug.log",
                               std::filesystem::copy_options::overwrite_existing, ec);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out; // what Orca said
}

TEST(OrcaRefusal, TheDaemonsRefusalIsSpokenWithItsTitle) {
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage,
                                       {"wtype", "grim", "unshare", "nsenter", "orca", "speech-dispatcher", "Xwayland",
                                        "xhost", "setpriv", "sfdisk", "mkfs.ext4"},
                                       true));
    if (IsSkipped()) return;
    // Two partitions and free space; the first holds an ext4 to mount.
    auto disk = support::LoopDisk::partitioned(256 * MIB, "label: gpt\nsize=64MiB\nsize=64MiB\n");
    ASSERT_TRUE(disk) << disk.error();
    stage.disk.emplace(std::move(*disk));
    const std::string part = stage.disk->part(1);
    auto mkfs = support::run_command({"mkfs.ext4", "-q", "-F", part});
    ASSERT_EQ(mkfs.exit_code, 0) << mkfs.err;

    // The daemon edits disks only on a system that awaits an install. The
    // wizard runs in its namespace to reach its socket; the wizard's own
    // state directory is made over the one made here.
    const platform::SystemPaths paths = platform::paths();
    auto daemon = support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [&](const std::string& root) {
        std::filesystem::create_directories(root + paths.state_dir);
        std::ofstream(root + paths.marker("install-pending")) << "";
    });
    if (!daemon) GTEST_SKIP() << daemon.error();
    // Mounted once the daemon's namespace was made, so that neither it nor
    // the wizard's shows the mount: the wizard offers the delete, and only
    // the daemon, finding the partition in use, refuses it.
    auto mount = support::Mounted::create(part, true);
    ASSERT_TRUE(mount) << mount.error();

    walk_with_orca(stage, (*daemon)->pid(), "orca_refusal.py", "orca-refusal", {"--partition", part});
    std::cout << (*daemon)->log();
}

// A wizard started over an install the daemon kept as cancelled while it
// copied onto the whole disk, with Orca already running.
TEST(OrcaRefusal, ACancelledInstallFoundEndedIsNamedAndClosesOntoItsDisk) {
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(
        stage, {"wtype", "grim", "unshare", "nsenter", "orca", "speech-dispatcher", "Xwayland", "xhost", "setpriv"},
        true));
    if (IsSkipped()) return;
    const auto identity = install::read_disk_identity(stage.disk->path());
    ASSERT_TRUE(identity);
    const std::string record = *ipc::encode(ipc::Event::Running{stage.disk->path(), ipc::TargetMode::WholeDisk{},
                                                                ipc::InstallPhase::Copy, 0.4f, "en"}) +
                               "\n" + *ipc::encode(ipc::Event::Failed::of(ipc::Failure(ipc::RefusalKind::Cancelled))) +
                               "\n1700000000\n" + *ipc::encode(*identity) + "\n";
    const platform::SystemPaths paths = platform::paths();
    auto daemon = support::DaemonProcess::start(TAVIX_INSTALLER_EXE, [&](const std::string& root) {
        std::filesystem::create_directories(root + paths.state_dir);
        std::ofstream(root + paths.marker("install-pending")) << "";
        std::ofstream(root + paths.marker("last-install")) << record;
        ::chmod((root + paths.marker("last-install")).c_str(), 0600);
    });
    if (!daemon) GTEST_SKIP() << daemon.error();
    walk_with_orca(stage, (*daemon)->pid(), "orca_kept_cancel.py", "orca-kept-cancel", {});
}

} // namespace

} // namespace orca_refusal_test
