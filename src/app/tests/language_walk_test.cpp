// Both walks of the real executable in test mode, once in every language the
// catalogue holds, the language chosen on the language page by its own name
// as a user would. On every page a screen reader's client (AT-SPI,
// wizard_walk.py --check-texts) checks that each text the wizard drew lies
// inside its control and the screen, and that no key and no English text of
// a translated key is shown. Each page's screenshot goes to
// <screens>/<language>/<page>.png, <screens> being TAVIX_SCREENS_DIR or
// <build>/screens (`make screens`).
//
// The wizard runs in a private mount namespace with an empty state directory
// and a /sys/block listing only the test's own loop disk.
//
// The languages come from the compiled catalogue, so a language added there
// is walked without touching this file. Each (language, walk) is a test case
// of its own with its own headless sway, so CTest runs them side by side.
//
// The install walks open the cancel question on the progress page and
// answer it to go on, so that its texts are checked as well: the simulated
// install is held in its copy (TAVIX_TEST_INSTALL_HOLD) until then.
//
// Every walk also checks the fit (--fit): every picture inside the page's
// side margins, no text cut by the window's bottom, and no page title or
// subtitle cut by the edge of the scrolled area it shows through. A few
// walks run full screen too, without --windowsize on a phone's 1080x2340
// output at scale 3 (360 logical pixels wide, narrower than the window): the
// script that draws tallest and the language whose words run longest, where
// a page laid out for another size shows first.

#include "i18n/compiled_texts.hpp"
#include "walk_stage.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace language_walk_test {

namespace {

using namespace std::chrono_literals;
struct Walk {
    std::string language;
    std::string scenario; // "install" or "configure", forced on the command line
    WalkScreen screen = kPhoneWindow;
};

std::string walk_name(const Walk& w) {
    return w.language + "_" + w.scenario + (w.screen.windowed ? "" : "_full_screen");
}

void PrintTo(const Walk& w, std::ostream* os) { *os << walk_name(w); }

std::vector<Walk> every_language() {
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < i18n::compiled::kTextCount; ++i) {
        std::string code(i18n::compiled::kTexts[i].code);
        if (codes.empty() || codes.back() != code) codes.push_back(code);
    }
    std::vector<Walk> walks;
    for (const std::string& code : codes)
        for (const char* scenario : {"install", "configure"}) walks.push_back({code, scenario});
    // Full screen: the tallest script and the longest words, on both walks.
    for (const auto& [code, scenario] :
         {std::pair{"hi", "install"}, {"hi", "configure"}, {"de", "install"}, {"de", "configure"}})
        walks.push_back({code, scenario, kPhoneFullScreen});
    return walks;
}

std::string screens_dir() {
    const char* dir = std::getenv("TAVIX_SCREENS_DIR");
    return dir && *dir ? dir : TAVIX_BINARY_DIR "/screens";
}

class LanguageWalk : public testing::TestWithParam<Walk> {};

TEST_P(LanguageWalk, EveryPageFitsAndIsTranslated) {
    const Walk& w = GetParam();
    WalkStage stage;
    ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare"}, true, w.screen));
    if (IsSkipped()) return;
    auto& disk = stage.disk;
    auto& sway = stage.sway;

    std::string dir = zem::test::make_temp_dir("tavix-language-walk");
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string pages = screens_dir() + "/" + w.language + (w.screen.windowed ? "" : "-full-screen");
    std::vector<std::string> argv = {"dbus-run-session",
                                     "--",
                                     "/usr/bin/python3",
                                     TAVIX_SOURCE_DIR "/src/app/tests/wizard_walk.py",
                                     "--scenario",
                                     w.scenario,
                                     "--texts",
                                     TAVIX_SOURCE_DIR "/locales/" + w.language + ".json",
                                     "--language-code",
                                     w.language,
                                     "--check-texts",
                                     "--shots",
                                     dir + "/shots",
                                     "--page-shots",
                                     pages,
                                     "--pointer",
                                     ZEM_TEST_POINTER_EXE};
    argv.insert(argv.end(), {"--fit", "--scale", std::to_string(w.screen.scale)});
    // The install's cancel question is opened and answered on its progress
    // page, its texts checked too: the install is held meanwhile.
    const std::string hold = dir + "/hold";
    std::map<std::string, std::string> env;
    if (w.scenario == "install") {
        ASSERT_TRUE(std::ofstream(hold).good()) << hold;
        argv.insert(argv.end(), {"--cancel-question", hold});
        env["TAVIX_TEST_INSTALL_HOLD"] = hold;
    }
    argv.push_back("--");
    for (auto& a : support::wizard_in_namespace(TAVIX_INSTALLER_EXE, {{disk->name()}},
                                                with_screen(w.screen, {"--test", "--" + w.scenario})))
        argv.push_back(a);
    auto run = zem::test::run_walk(argv, zem::test::client_env(dir, *sway, env), dir, "walk", 540s);
    zem::test::remove_tree(dir);
    EXPECT_WALK_PASSED(run, "walk");
    std::cout << run.out;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, LanguageWalk, testing::ValuesIn(every_language()),
                         [](const testing::TestParamInfo<Walk>& i) { return walk_name(i.param); });

} // namespace

} // namespace language_walk_test
