// The scratch made as soon as the language is known, ahead of the install
// that then takes it.
#include "install/scratch.hpp"
#include "install/target_config.hpp"
#include "platform/system_paths.hpp"
#include "support/debian_root.hpp"
#include "support/files.hpp"
#include "support/rooted_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace scratch_test {

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using support::read_file;
using support::write_file;

std::unique_ptr<support::OverlayRoot> overlay_of_debian_root() {
    auto o = support::OverlayRoot::create(*support::debian_root(), "overlay");
    if (!o) {
        ADD_FAILURE() << o.error();
        return nullptr;
    }
    return std::move(*o);
}

// A running system (an overlay of the tests' Debian root) and a place for
// its scratch, in force for the test.
class PreparedScratch : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "overlays need root";
        if (auto pristine = support::debian_root(); !pristine) GTEST_SKIP() << pristine.error();
        host = overlay_of_debian_root();
        ASSERT_TRUE(host);
        paths.host_root = host->path();
        paths.scratch_root = scratch_dir.path() + "/scratch";
        guard.emplace(paths);
    }
    std::unique_ptr<support::OverlayRoot> host;
    support::TempDir scratch_dir;
    platform::SystemPaths paths;
    std::optional<support::PathsGuard> guard;
};

// The language picked on the wizard's first page: its locale is compiled
// before any install starts; the install for that language takes the
// scratch and compiles nothing, in the scratch or in the target. Another
// language, and a later install of the same one, get a scratch of their own
// (host keys belong to one machine), and nothing is prepared while an
// install holds the scratch.
TEST_F(PreparedScratch, MadeWhenTheLanguageIsKnownAndTakenByOneInstall) {
    install::ScratchShelf shelf;
    ASSERT_TRUE(shelf.prepare("de"));
    const std::string archive = paths.scratch_root + "/upper/usr/lib/locale/locale-archive";
    EXPECT_TRUE(support::wait_until(
        [&] { return read_file(archive).value_or("").find("de_DE.utf8") != std::string::npos; }, 120s))
        << "compiled in the scratch with no install begun";

    struct Case {
        const char* name;
        std::string code;
        bool prepared;
    };
    const std::vector<Case> cases = {
        {"the language prepared", "de", true},
        {"a later install of it", "de", false},
        {"another language", "fr", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy, whose own locale-gen only logs: a run there shows.
        auto target = overlay_of_debian_root();
        ASSERT_TRUE(target);
        const std::string T = target->path();
        write_file(T + "/usr/sbin/locale-gen", "#!/bin/sh\necho locale-gen >> /ran.log\n");
        stdfs::permissions(T + "/usr/sbin/locale-gen", stdfs::perms(0755));
        {
            install::ScratchLease lease(&shelf, c.code);
            EXPECT_EQ(lease.prepared(), c.prepared);
            EXPECT_FALSE(shelf.prepare("ja")) << "the install holds the scratch";
            install::Background background;
            ASSERT_TRUE(install::apply_locale(T, c.code, background, &*lease).has_value());
            background.wait();
        }
        EXPECT_EQ(read_file(T + "/ran.log").value_or(""), "") << "compiled again in the target";
        const std::string name = c.code == "de" ? "de_DE.utf8" : "fr_FR.utf8";
        EXPECT_NE(read_file(T + "/usr/lib/locale/locale-archive").value_or("").find(name), std::string::npos);
        EXPECT_FALSE(stdfs::exists(paths.scratch_root)) << "the scratch goes with its install";
    }
}

// An install that ends before anything of its scratch reached a target (a
// refusal before the first write, a failed or cancelled copy) gives the
// scratch back: the next install of that language still takes it prepared,
// and one that did put something into a target does not.
TEST_F(PreparedScratch, AnInstallThatPutNothingGivesItBack) {
    install::ScratchShelf shelf;
    ASSERT_TRUE(shelf.prepare("de"));
    struct Case {
        const char* name;
        std::string code;
        bool puts;     // the install put the scratch's keys into its target
        bool prepared; // the lease found it made
    };
    const std::vector<Case> cases = {
        {"refused before writing", "de", false, true},
        {"the try after it", "de", false, true},
        {"an install of another language", "fr", false, false},
        {"one that took the keys", "fr", true, true},
        {"the one after that", "fr", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = overlay_of_debian_root();
        ASSERT_TRUE(target);
        install::ScratchLease lease(&shelf, c.code);
        EXPECT_EQ(lease.prepared(), c.prepared);
        if (c.puts) {
            EXPECT_TRUE((*lease).put_host_keys(target->path()));
        }
    }
}

// On a busy machine the scratch's compile may outlast the copy: the locale
// step hands the wait for it to the background, and the steps after it go
// on meanwhile; its archive still reaches the target before the wait ends.
TEST_F(PreparedScratch, ACompileStillRunningIsWaitedForBesideTheNextSteps) {
    // The running system's locale-gen waits, within the scratch, for the
    // test to let it compile.
    const std::string H = host->path();
    stdfs::rename(H + "/usr/sbin/locale-gen", H + "/usr/sbin/locale-gen.real");
    write_file(
        H + "/usr/sbin/locale-gen",
        "#!/bin/sh\n# Held until the test lets it go, for a minute at most.\ni=0\nwhile [ ! -e /tmp/go ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i + 1)); done\n"
        "exec /usr/sbin/locale-gen.real \"$@\"\n");
    stdfs::permissions(H + "/usr/sbin/locale-gen", stdfs::perms(0755));
    auto target = overlay_of_debian_root();
    ASSERT_TRUE(target);
    const std::string T = target->path();
    write_file(T + "/usr/sbin/locale-gen", "#!/bin/sh\necho locale-gen >> /ran.log\n");
    stdfs::permissions(T + "/usr/sbin/locale-gen", stdfs::perms(0755));

    install::Scratch scratch;
    scratch.start("de");
    install::Background background;
    auto applied = std::async(std::launch::async, [&] { return install::apply_locale(T, "de", background, &scratch); });
    const bool went_on = support::wait_until([&] { return applied.wait_for(0s) == std::future_status::ready; }, 30s);
    EXPECT_TRUE(went_on) << "the locale step waited for the compile";
    write_file(paths.scratch_root + "/merged/tmp/go", "");
    ASSERT_TRUE(applied.get().has_value());
    background.wait();
    EXPECT_EQ(read_file(T + "/ran.log").value_or(""), "") << "compiled again in the target";
    EXPECT_NE(read_file(T + "/usr/lib/locale/locale-archive").value_or("").find("de_DE.utf8"), std::string::npos);
    scratch.finish();
}

// locale-gen is run with its compile's heap grown in large steps of huge
// pages, wherever it runs: in the scratch ahead of the install, and in the
// target itself, there or beside the next steps.
TEST_F(PreparedScratch, LocaleGenRunsWithItsHeapGrownInHugePages) {
    const std::string recorder = "#!/bin/sh\necho \"$GLIBC_TUNABLES\" > /var/tmp/tunables\n";
    const std::string H = host->path();
    write_file(H + "/usr/sbin/locale-gen", recorder);
    stdfs::permissions(H + "/usr/sbin/locale-gen", stdfs::perms(0755));
    struct Case {
        const char* name;
        std::function<std::string()> run; // where the recorder wrote
    };
    std::optional<install::Scratch> scratch;
    std::vector<std::unique_ptr<support::OverlayRoot>> targets;
    auto target = [&] {
        targets.push_back(overlay_of_debian_root());
        const std::string T = targets.back()->path();
        write_file(T + "/usr/sbin/locale-gen", recorder);
        stdfs::permissions(T + "/usr/sbin/locale-gen", stdfs::perms(0755));
        return T;
    };
    const std::vector<Case> cases = {
        {"in the scratch",
         [&] {
             scratch.emplace();
             scratch->start("de");
             return paths.scratch_root + "/merged/var/tmp/tunables";
         }},
        {"in the target",
         [&] {
             const std::string T = target();
             EXPECT_TRUE(install::apply_locale(T, "de").has_value());
             return T + "/var/tmp/tunables";
         }},
        {"in the target beside the next steps",
         [&] {
             const std::string T = target();
             install::Background background;
             EXPECT_TRUE(install::apply_locale(T, "de", background).has_value());
             background.wait();
             return T + "/var/tmp/tunables";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string recorded = c.run();
        ASSERT_TRUE(support::wait_until([&] { return stdfs::exists(recorded); }, 30s)) << "locale-gen never ran";
        std::string tunables;
        ASSERT_TRUE(support::wait_until(
            [&] {
                tunables = read_file(recorded).value_or("");
                return tunables.ends_with("\n");
            },
            30s));
        EXPECT_NE(tunables.find("glibc.malloc.hugetlb=1"), std::string::npos) << tunables;
        EXPECT_NE(tunables.find("glibc.malloc.top_pad=67108864"), std::string::npos) << tunables;
    }
    if (scratch) scratch->finish();
}

} // namespace

} // namespace scratch_test
