// The real executable in test mode under a headless sway, walked by keys
// alone (wtype: Tab, Return, space, typed text) while Orca runs beside it
// in the same session, speaking through a private speech-dispatcher with
// the espeak-ng voice on sway's Xwayland (src/app/tests/orca_walk.py). What
// Orca says is read from its debug log and held, page by page, to the table
// in src/app/tests/orca_speech.py: the page's title on arrival, each focused
// control's name and kind, the erase confirmation, the chosen disk
// selected, typed characters echoed, the install's percentage, the error
// texts and, for the German walk, the language Orca is asked to speak.
// Screenshots and Orca's whole debug log go to <build>/screens/orca-<case>/.

#include "walk_stage.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace orca_walk_test {

namespace {

using namespace std::chrono_literals;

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
        stage, {"wtype", "grim", "unshare", "orca", "speech-dispatcher", "Xwayland", "xhost", "setpriv"}, true));
    if (IsSkipped()) return;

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
                                     "--"};
    std::vector<std::string> args = {"--test"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (auto& a :
         support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{stage.disk->name()}}, with_screen(kPhoneWindow, args)))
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
