// The real executable in test mode under a headless sway, walked by keys
// alone (wtype: Tab, Return, space, typed text) while Orca runs beside it
// in the same session, speaking through a private speech-dispatcher with
// the espeak-ng voice on sway's Xwayland (src/app/tests/orca_walk.py). What
// Orca says is read from its debug log and held, page by page, to the table
// in src/app/tests/orca_speech.py: the page's title on arrival (once, and
// with its description where a key brought the page, while the braille
// line shows the new page's window), each focused control's name and kind,
// the erase confirmation, the chosen disk selected, typed characters
// echoed, the install's percentage, the error texts and, for the German
// walk, the language Orca is asked to speak. The
// install walks also press Orca's "where am I" (KP_Enter, from a keyboard
// with the standard keymap) on a button that must stay unpressed, and work
// the partition editor by keys on a disk with a table, beside a disk too
// small for the system whose reason must be heard.
// Screenshots and Orca's whole debug log go to <build>/screens/orca-<case>/.

#include "walk_stage.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace orca_walk_test {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t MIB = 1ull << 20;
// A disk no system fits on: its row is listed, disabled, with its reason.
constexpr std::uint64_t kSmallDisk = 256 * MIB;

// A GPT disk the size the plan check takes whole, holding two partitions
// without a file system (each resized and deleted without measuring one)
// and free space after them. The image is sparse.
std::expected<support::LoopDisk, std::string> partitioned_disk() {
    const std::uint64_t bytes = support::installable_disk_bytes() / MIB * MIB;
    const std::string type = ", type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n";
    const std::uint64_t part = 2048 * MIB / 512;
    std::string table = "label: gpt\n";
    table += "start=2048, size=" + std::to_string(part) + type;
    table += "start=" + std::to_string(2048 + part) + ", size=" + std::to_string(part) + type;
    return support::LoopDisk::partitioned(bytes, table);
}

struct Case {
    std::string name;
    std::string scenario;
    std::string language; // the catalogue chosen on the language page
    std::vector<std::string> options;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OrcaWalk : public testing::TestWithParam<Case> {};

TEST_P(OrcaWalk, WhatTheScreenReaderSaysByKeys) {
    const Case& c = GetParam();
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(
        stage, {"wtype", "grim", "unshare", "orca", "speech-dispatcher", "Xwayland", "xhost", "setpriv", "sfdisk"},
        true));
    if (IsSkipped()) return;
    // The install walk's disk holds two partitions and free space, for the
    // partition editor worked by keys; beside it lies a disk too small for
    // the system, whose row says why.
    std::optional<support::LoopDisk> small;
    std::vector<std::string> disks = {stage.disk->name()};
    if (c.scenario == "install") {
        auto parted = partitioned_disk();
        ASSERT_TRUE(parted) << parted.error();
        stage.disk.emplace(std::move(*parted));
        auto tiny = support::LoopDisk::create(kSmallDisk);
        ASSERT_TRUE(tiny) << tiny.error();
        small.emplace(std::move(*tiny));
        disks = {stage.disk->name(), small->name()};
    }

    std::string dir = zem::test::make_temp_dir("tavix-orca-walk");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string shots = TAVIX_BINARY_DIR "/screens/orca-" + c.name;
    std::filesystem::remove_all(shots);
    const std::string work = dir + "/orca";
    std::filesystem::create_directories(work);
    std::vector<std::string> argv = {"dbus-run-session",
                                     "--",
                                     "/usr/bin/python3",
                                     TAVIX_SOURCE_DIR "/src/app/tests/orca_walk.py",
                                     "--scenario",
                                     c.scenario,
                                     "--texts",
                                     TAVIX_SOURCE_DIR "/locales/" + c.language + ".json",
                                     "--language-code",
                                     c.language,
                                     "--shots",
                                     shots,
                                     "--sway-pid",
                                     std::to_string(stage.sway->pid()),
                                     "--work",
                                     work,
                                     "--keyboard",
                                     ZEM_TEST_KEYBOARD_EXE,
                                     "--disk",
                                     "Loop " + stage.disk->name(),
                                     "--"};
    std::vector<std::string> args = {"--test"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (auto& a : support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {disks}, with_screen(kPhoneWindow, args)))
        argv.push_back(a);
    // Orca logs every event it gets, and the walk waits a while for each
    // thing it wants said that is not: a long deadline.
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *stage.sway), dir, "walk", 900s);
    std::error_code ec;
    std::filesystem::copy_file(work + "/orca-debug.log", shots + "/orca-debug.log",
                               std::filesystem::copy_options::overwrite_existing, ec);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out; // the pages reached and what Orca said on each
}

INSTANTIATE_TEST_SUITE_P(Scenarios, OrcaWalk,
                         testing::Values(Case{"install", "install", "en", {}},
                                         // The same install in German: German texts, and the
                                         // German language asked of the voice.
                                         Case{"install-de", "install", "de", {}},
                                         Case{"configure", "configure", "en", {"--configure"}}),
                         [](const testing::TestParamInfo<Case>& i) {
                             std::string n;
                             for (char ch : i.param.name) n += ch == '-' ? '_' : ch;
                             return n;
                         });

} // namespace

} // namespace orca_walk_test
