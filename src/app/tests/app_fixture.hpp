#pragma once
// A wizard over recording effects, in English, for tests that drive `update`.

#include "app/installer_app.hpp"
#include "i18n/translate.hpp"
#include "support/wizard_effects.hpp"

#include <zem/theme/active.hpp>
#include <zem/theme/theme.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace apptest {

struct Scenario {
    bool configure = false;
    bool account_needed = true;
    bool test = false;
};

// The project's own theme in light mode, for tests that read what pages
// draw (colours, sizes, icons).
inline void use_default_theme() {
    auto theme = zem::theme::load_theme_file(TAVIX_SOURCE_DIR "/themes/default");
    ASSERT_TRUE(theme.has_value()) << theme.error().debug();
    zem::theme::set_active(std::move(*theme));
    zem::theme::set_dark_mode(false);
}

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_locale("en"); }
    void TearDown() override {
        drop_jobs();
        i18n::set_locale("en");
    }

    // Workers a test left waiting hold the effects they were started with,
    // and a test may make several wizards: each one's effects are dropped.
    void drop_jobs() {
        for (const auto& made : effects_made)
            if (auto f = made.lock()) f->pending_jobs.clear();
    }

    // `running`: the install the daemon runs when the wizard starts.
    app::InstallerApp make(Scenario s = {}, std::optional<app::FoundInstall> running = std::nullopt) {
        drop_jobs();
        fx = std::make_shared<support::RecordingEffects>();
        effects_made.push_back(fx);
        fx->home = s.account_needed;
        fx->disks = {support::make_disk(
            "/dev/sda", 64ull << 30,
            {{"/dev/sda1", std::nullopt, "ext4", 1 << 20, 1 << 30, 1, false, false},
             {"/dev/sda", std::nullopt, std::nullopt, (1ull << 30) + (1 << 20), 10ull << 30, 0, true, false}})};
        fx->running_install = std::move(running);
        app::InstallerApp a(std::nullopt, s.test, s.configure, fx);
        a.set_sender(fx->sender());
        a.first_frame_shown();
        // The disks are listed and the networks looked at on workers: their
        // answers taken now, so a test that sets the networks itself keeps
        // them.
        settle(a);
        fx->clear();
        return a;
    }

    // Runs the waiting workers and hands the wizard their answers, as the
    // loop would.
    void settle(app::InstallerApp& a) { fx->settle(a); }
    // The disks are listed on a worker: its answer taken as the loop would.
    void take_disks(app::InstallerApp& a) { settle(a); }

    std::shared_ptr<support::RecordingEffects> fx;
    std::vector<std::weak_ptr<support::RecordingEffects>> effects_made;
};

// A wizard test that reads what pages draw, in the project's own theme.
class ThemedWizardTest : public WizardTest {
protected:
    static void SetUpTestSuite() { use_default_theme(); }
};

// Sizes as the disk tests write them.
// What the wizard says of an install on the whole of `disk` (as the disk
// page names it) the user cancelled after it began writing.
inline std::string cancelled_on(const std::string& disk) {
    return i18n::translate("error.cancelled") + "\n" + i18n::translate_with("error.cancelled_disk", {{"disk", disk}});
}

// The row label of the fixture's disk, "/dev/sda", made by `make_disk`.
inline const std::string SDA_ROW = "SATA Test Disk";

inline constexpr std::uint64_t M = 1ull << 20;
inline constexpr std::uint64_t G = 1ull << 30;

} // namespace apptest
