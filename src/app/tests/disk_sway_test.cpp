// The disk page of the real executable in test mode under a headless sway:
// the target chosen by a tap, every dialog of the page opened and dismissed
// (its cancel button, and Escape, which sends the dialog's dismiss message),
// and after each dismissal the page exactly as it was. A screen reader's
// client (AT-SPI, src/app/tests/disk_sway.py) finds the controls and reads
// the texts; screenshots go to <build>/screens/disk-sway/.
//
// sway offers no virtual touch device, so each tap is a click of our virtual
// pointer (zem-test-pointer): the toolkit takes a pointer press and a touch
// down through the same press, move and release path.
//
// The wizard sees one disk, the test's loop device: it runs in a mount
// namespace of its own with /sys/block holding that device alone, so the
// machine's disks and the loop devices of tests running beside this one do
// not change the page. Its state directory there is an empty tmpfs. Test
// mode only simulates disk operations: the loop device's table is checked
// unchanged at the end, after a batch was applied on the page. A second walk
// reads a disk holding a file system on the whole device; another
// (covered_sway.py) cancels an install while the wizard is off screen.

#include "install/copy.hpp"
#include "install/preflight.hpp"
#include "platform/system_paths.hpp"
#include "support/command.hpp"
#include "support/compositors.hpp"
#include "support/loop_disk.hpp"
#include "support/process.hpp"
#include "support/walk.hpp"
#include "support/wizard_namespace.hpp"
#include "walk_stage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace disk_sway_test {

namespace {

using namespace std::chrono_literals;
// A GPT disk with an ext4 partition, a partition holding no file system and
// free space after them: rows of each kind, and a resize dialog both with
// and without the unknown-file-system warning. The page marks a target too
// small for the running system and takes no tap on it, so every row is
// sized for this machine's system: the ext4 partition holds it plainly but
// not with encryption's /boot beside it (half that room either way, for
// what other programs write while the walk runs), which the account page
// holds back once encryption is switched on after the target was chosen. The
// image is sparse: only what mkfs writes takes room.
struct Layout {
    std::uint64_t disk_bytes;
    std::string table;
};

Layout sized_for_this_system() {
    constexpr std::uint64_t MIB = 1ull << 20;
    const std::uint64_t used = install::system_bytes(platform::paths().host_root).value_or(0);
    const std::uint64_t plain = install::minimum_target_bytes(used, false, false);
    auto sectors = [](std::uint64_t bytes) { return (bytes + MIB - 1) / MIB * (MIB / 512); };
    const std::uint64_t part1 = sectors(plain + install::ENCRYPTION_RESERVE / 2);
    const std::uint64_t part2 = sectors(plain + install::ENCRYPTION_RESERVE);
    const std::uint64_t gap = sectors(plain + install::ENCRYPTION_RESERVE);
    const std::string type = ", type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n";
    std::string table = "label: gpt\n";
    table += "start=2048, size=" + std::to_string(part1) + type;
    table += "start=" + std::to_string(2048 + part1) + ", size=" + std::to_string(part2) + type;
    // The gap, then the backup table's room.
    return {(2048 + part1 + part2 + gap + 2048) * 512, table};
}

// A fresh ext4 of any size, written in a moment: its inode tables and
// journal are left for the kernel to fill in later.
std::vector<std::string> quick_mkfs(const std::string& node, std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=1,lazy_journal_init=1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(node);
    return argv;
}

// The disk laid out for this machine's system, its first partition holding
// a fresh ext4.
std::expected<support::LoopDisk, std::string> disk_sized_for_this_system() {
    const Layout layout = sized_for_this_system();
    auto disk = support::LoopDisk::partitioned(layout.disk_bytes, layout.table);
    if (!disk) return disk;
    auto mkfs = support::run_command(quick_mkfs(disk->part(1)));
    if (mkfs.exit_code != 0) return std::unexpected("mkfs.ext4 " + disk->part(1) + ": " + mkfs.err);
    return disk;
}

// The tools every walk of the disk page needs, beside root and loop devices.
std::optional<std::string> disk_walk_missing(const std::vector<std::string>& tools) {
    if (getuid() != 0) return "the private state directory and the loop disk need root";
    return zem::test::screen_reader_missing(tools);
}

// Runs disk_sway.py with `options` over the wizard in test mode, whose one
// disk is `disk`, under a headless sway of the phone's size; screenshots go
// to <build>/screens/<shots>/.
// `env` reaches the wizard too. Another script built on disk_sway.py may walk
// instead; it gets sway's IPC socket too.
void walk_disk_page(const support::LoopDisk& disk, std::vector<std::string> options, const std::string& shots,
                    const std::map<std::string, std::string>& env = {}, const std::string& script = "disk_sway.py") {
    // A transparent cursor: the pointer rests where it clicked, and the
    // pages before and after a dialog are compared pixel for pixel.
    auto sway = zem::test::Sway::start(412, 915, /*blank_cursor=*/true);
    if (!sway) GTEST_SKIP() << "no headless sway: " << sway.error();
    // One key sent is one press: a loaded machine that delays a release must
    // not make it a held, repeating key (a repeated Escape would close the
    // wizard once the dialog is gone).
    auto [repeat_status, repeat_out] = (*sway)->msg({"input", "type:keyboard", "repeat_delay", "10000"});
    ASSERT_EQ(repeat_status, 0) << repeat_out;

    std::string dir = zem::test::make_temp_dir("tavix-disk-sway");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots_dir = TAVIX_BINARY_DIR "/screens/" + shots;
    std::filesystem::remove_all(shots_dir);
    if (script != "disk_sway.py") options.insert(options.end(), {"--sway-socket", sway_socket(**sway)});
    std::vector<std::string> argv = {"dbus-run-session", "--",
                                     "/usr/bin/python3", TAVIX_SOURCE_DIR "/src/app/tests/" + script,
                                     "--texts",          TAVIX_SOURCE_DIR "/locales/en.json",
                                     "--shots",          shots_dir,
                                     "--pointer",        ZEM_TEST_POINTER_EXE,
                                     "--disk",           disk.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    for (auto& a :
         support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{disk.name()}}, {"--test", "--windowsize", "412x915"}))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, **sway, env), dir, "disk", 300s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out; // what was done and its screenshots
}

TEST(DiskPageUnderSway, TargetByTapDialogsOpenedAndDismissed) {
    if (auto why =
            disk_walk_missing({"wtype", "grim", "unshare", "sfdisk", "mkfs.ext4", "resize2fs", "tune2fs", "e2fsck"}))
        GTEST_SKIP() << *why;
    REQUIRE_LOOP();

    auto disk = disk_sized_for_this_system();
    ASSERT_TRUE(disk) << disk.error();
    auto table_before = support::capture_output({"sfdisk", "--json", disk->path()});
    ASSERT_TRUE(table_before) << table_before.error();

    ASSERT_NO_FATAL_FAILURE(walk_disk_page(*disk, {}, "disk-sway"));
    if (IsSkipped()) return;

    // The batch applied on the page was only simulated.
    auto table_after = support::capture_output({"sfdisk", "--json", disk->path()});
    ASSERT_TRUE(table_after) << table_after.error();
    EXPECT_EQ(*table_after, *table_before);
    auto fsck = support::run_command({"e2fsck", "-n", "-f", disk->part(1)});
    EXPECT_EQ(fsck.exit_code, 0) << fsck.out << fsck.err;
}

// A disk holding an ext4 file system on the whole device, with no table, as
// a backup drive often does: the page must show what is there, never its
// bytes as free space, and the erase confirmation must name that data.
TEST(DiskPageUnderSway, FileSystemOnTheWholeDeviceIsNamed) {
    if (auto why = disk_walk_missing({"wtype", "grim", "unshare", "mkfs.ext4"})) GTEST_SKIP() << *why;
    REQUIRE_LOOP();

    // Large enough to hold the system: a disk too small is marked and
    // takes no tap, and the erase confirmation is what this walk reads.
    auto disk = support::LoopDisk::create(support::installable_disk_bytes());
    ASSERT_TRUE(disk) << disk.error();
    auto mkfs = support::run_command(quick_mkfs(disk->path(), {"-L", "Backup 2023"}));
    ASSERT_EQ(mkfs.exit_code, 0) << mkfs.err;

    ASSERT_NO_FATAL_FAILURE(walk_disk_page(*disk, {"--whole-fs", "Backup 2023"}, "disk-sway-whole-fs"));
}

// The user's own cancel, confirmed on the progress page, is no error: the
// disk page comes back saying the install was cancelled, under no "went
// wrong" heading. The simulated install is held in its copy for as long as
// the hold file exists, so the question is opened and answered while it
// runs however slowly the machine draws; a cancel ends the hold.
TEST(DiskPageUnderSway, CancelledInstallIsNoError) {
    if (auto why = disk_walk_missing({"wtype", "grim", "unshare", "sfdisk", "mkfs.ext4"})) GTEST_SKIP() << *why;
    REQUIRE_LOOP();

    auto disk = disk_sized_for_this_system();
    ASSERT_TRUE(disk) << disk.error();

    const std::string hold_dir = zem::test::make_temp_dir("tavix-install-hold");
    const std::string hold = hold_dir + "/hold";
    ASSERT_TRUE(std::ofstream(hold).good()) << hold;
    walk_disk_page(*disk, {"--cancel"}, "disk-sway-cancel", {{"TAVIX_TEST_INSTALL_HOLD", hold}});
    zem::test::remove_tree(hold_dir);
}

// A window the compositor does not show gets no frame callbacks: a wizard
// covered while it follows an install (off screen on another workspace, as
// behind another wizard or with a phone's screen off) must still take the
// install's news and a screen reader's presses. Cancel and "Yes, cancel"
// pressed through their actions while the window is off screen must reach
// the install, and its cancelled end must come into the tree, before the
// window is shown again.
TEST(DiskPageUnderSway, CoveredWizardFollowsItsInstallAndScreenReader) {
    if (auto why = disk_walk_missing({"wtype", "grim", "unshare", "sfdisk", "mkfs.ext4", "swaymsg"}))
        GTEST_SKIP() << *why;
    REQUIRE_LOOP();

    auto disk = disk_sized_for_this_system();
    ASSERT_TRUE(disk) << disk.error();

    const std::string hold_dir = zem::test::make_temp_dir("tavix-install-hold");
    const std::string hold = hold_dir + "/hold";
    ASSERT_TRUE(std::ofstream(hold).good()) << hold;
    walk_disk_page(*disk, {}, "covered-sway", {{"TAVIX_TEST_INSTALL_HOLD", hold}}, "covered_sway.py");
    zem::test::remove_tree(hold_dir);
}

// What a row of the disk page says of itself must be on the screen, in
// colours a user reads (disk_marks_sway.py, one check a case): a row whose
// fitness is not known while the running system is measured takes no tap
// and says why; a staged delete and a staged new partition say in words
// what is staged; a gap a staged delete frees a table entry for says so;
// the install's question over free space speaks of no data to erase; a
// partition mounted or unmounted outside the wizard changes its row; with a
// change staged, Discard and Apply hold their labels, and rows scrolled
// out of the list do not claim to show.
struct MarkCase {
    const char* name;
    std::vector<std::string> options;
    bool mbr_full = false;
    bool hold_measure = false;
    // A GPT disk of more partitions than the list shows at once.
    bool many_rows = false;
};

std::string many_partitions() {
    std::string table = "label: gpt\n";
    for (int i = 0; i < 12; ++i) table += "start=" + std::to_string(2048 + i * 8192) + ", size=8192\n";
    return table;
}

class DiskRowMarksUnderSway : public ::testing::TestWithParam<MarkCase> {};

TEST_P(DiskRowMarksUnderSway, ShowWhatTheyAre) {
    const MarkCase& c = GetParam();
    if (auto why = disk_walk_missing({"wtype", "grim", "unshare", "sfdisk", "mkfs.ext4", "nsenter", "mount"}))
        GTEST_SKIP() << *why;
    REQUIRE_LOOP();
    // Four primary partitions and free space after them: no entry left.
    auto disk = c.mbr_full    ? support::LoopDisk::partitioned(64ull << 20, "label: dos\n"
                                                                               "start=2048, size=16384, type=83\n"
                                                                               "start=18432, size=16384, type=83\n"
                                                                               "start=34816, size=16384, type=83\n"
                                                                               "start=51200, size=16384, type=83\n")
                : c.many_rows ? support::LoopDisk::partitioned(64ull << 20, many_partitions())
                              : disk_sized_for_this_system();
    ASSERT_TRUE(disk) << disk.error();
    std::vector<std::string> options = c.options;
    for (auto& o : options)
        if (o == "PART1") o = disk->part(1);
    std::map<std::string, std::string> env;
    std::string hold_dir;
    if (c.hold_measure) {
        hold_dir = zem::test::make_temp_dir("tavix-measure-hold");
        const std::string hold = hold_dir + "/hold";
        ASSERT_TRUE(std::ofstream(hold).good()) << hold;
        env["TAVIX_TEST_MEASURE_HOLD"] = hold;
        options.insert(options.end(), {"--measuring", hold});
    }
    walk_disk_page(*disk, options, std::string("disk-marks-") + c.name, env, "disk_marks_sway.py");
    if (!hold_dir.empty()) zem::test::remove_tree(hold_dir);
}

INSTANTIATE_TEST_SUITE_P(Rows, DiskRowMarksUnderSway,
                         ::testing::Values(MarkCase{"measuring", {}, false, true}, MarkCase{"staged", {"--staged"}},
                                           MarkCase{"no-slot", {"--no-slot"}, true},
                                           MarkCase{"free-erase", {"--free-erase"}},
                                           MarkCase{"mounts", {"--mounts", "PART1"}},
                                           // German, whose labels are long, at the phone window.
                                           MarkCase{"actions",
                                                    {"--actions", "--texts", TAVIX_SOURCE_DIR "/locales/de.json",
                                                     "--language-name", "Deutsch"},
                                                    false,
                                                    false,
                                                    true}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             std::erase(n, '-');
                             return n;
                         });

} // namespace

} // namespace disk_sway_test
