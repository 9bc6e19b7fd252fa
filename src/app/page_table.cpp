#include "app/page_table.hpp"

#include "app/installer_app.hpp"
#include "app/pages/pages.hpp"
#include "app/wifi.hpp"

#include <array>

namespace app {

namespace {

using namespace std::chrono_literals;
using P = Page;
using A = const InstallerApp&;

std::optional<Dots> no_dots(std::uint8_t, bool) { return std::nullopt; }

// The configure scenario's six steps; the install scenario shows no dots.
template <std::size_t N>
std::optional<Dots> configure_dot(std::uint8_t, bool configure) {
    if (!configure) return std::nullopt;
    return Dots{N, 6};
}

// A tutorial's first picture and the rest.
std::optional<Dots> tutorial_dots(std::uint8_t step, bool) { return Dots{step == 0 ? 0u : 1u, 2}; }

std::vector<Msg> poll_splash(InstallerApp& a) {
    auto now = a.fx->now();
    if (!a.splash_started) a.splash_started = now;
    // Whole seconds, so the splash shows for three of them.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - *a.splash_started).count() > 2) {
        a.splash_started.reset();
        return {Msg::Next{}};
    }
    return {};
}
std::vector<Msg> poll_wifi(InstallerApp&) { return {Msg::RefreshConnectivity{}}; }

Entry enter_progress(InstallerApp& a, std::uint8_t) { return a.enter_progress(); }
Entry enter_done(InstallerApp& a, std::uint8_t) { return a.enter_done(); }
Entry enter_wifi(InstallerApp& a, std::uint8_t step) { return a.enter_wifi(step); }

constexpr auto NOTHING = OnEscape::Nothing;
constexpr auto BACK = OnEscape::Back;

bool proton_chosen(A a) { return a.chosen.storage == Storage::Proton; }

// A batch's result belongs to the visit that applied it: said again on the
// page's next arrival, it would tell of a change the user did not just make.
void leave_disk(InstallerApp& a) { a.disk.applied = false; }

// Indexed by Page.
// clang-format off
constexpr PageRow PAGES[] = {
    {P::Splash, splash_page, no_dots, 100ms, poll_splash, true, NOTHING, nullptr, nullptr,
     [](std::uint8_t s, A) { return Step{P::Language, s}; },
     [](std::uint8_t s, A) { return Step{P::Splash, s}; }},
    {P::Language, language_page, no_dots, std::nullopt, nullptr, false, NOTHING, nullptr, nullptr,
     [](std::uint8_t s, A) { return Step{P::Welcome, s}; },
     [](std::uint8_t s, A) { return Step{P::Splash, s}; }},
    {P::Welcome, welcome_page, configure_dot<0>, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A a) {
         if (!a.configure) return Step{P::Disk, s};
         return Step{a.account_needed ? P::Account : P::Wifi, s};
     },
     [](std::uint8_t s, A) { return Step{P::Language, s}; }},
    {P::Disk, disk_page, no_dots, std::nullopt, nullptr, false, BACK, nullptr, leave_disk,
     [](std::uint8_t s, A) { return Step{P::Account, s}; },
     [](std::uint8_t s, A) { return Step{P::Welcome, s}; }},
    {P::Account, account_page, no_dots, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A a) { return Step{a.configure ? P::Wifi : P::Progress, s}; },
     [](std::uint8_t s, A a) { return Step{a.configure ? P::Welcome : P::Disk, s}; }},
    {P::Wifi, wifi_page, configure_dot<1>, 1000ms, poll_wifi, true, BACK, enter_wifi, wifi::leave,
     [](std::uint8_t s, A) { return Step{P::Navigation, s}; },
     [](std::uint8_t s, A a) {
         if (!a.configure) return Step{P::Welcome, s};
         return Step{a.account_needed ? P::Account : P::Welcome, s};
     }},
    {P::Navigation, navigation_page, configure_dot<2>, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A) { return Step{P::Storage, s}; },
     [](std::uint8_t s, A) { return Step{P::Wifi, s}; }},
    {P::Storage, storage_page, configure_dot<3>, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A a) { return Step{proton_chosen(a) ? P::Proton : P::Permissions, s}; },
     [](std::uint8_t s, A) { return Step{P::Navigation, s}; }},
    {P::Proton, proton_page, configure_dot<3>, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A) { return Step{P::Permissions, s}; },
     [](std::uint8_t s, A) { return Step{P::Storage, s}; }},
    {P::Permissions, permissions_page, configure_dot<4>, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A) { return Step{P::Security, s}; },
     [](std::uint8_t s, A a) { return Step{proton_chosen(a) ? P::Proton : P::Storage, s}; }},
    {P::Security, security_page, configure_dot<5>, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A) { return Step{P::Finish, s}; },
     [](std::uint8_t s, A) { return Step{P::Permissions, s}; }},
    {P::FingerprintEnroll, fingerprint_enroll_page, configure_dot<5>, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A) { return Step{P::FingerprintDone, s}; },
     [](std::uint8_t s, A) { return Step{P::Security, s}; }},
    {P::FingerprintDone, fingerprint_done_page, configure_dot<5>, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A) { return Step{P::Finish, s}; },
     [](std::uint8_t s, A) { return Step{P::FingerprintEnroll, s}; }},
    {P::Progress, progress_page, no_dots, std::nullopt, nullptr, true, OnEscape::AskCancel, enter_progress, nullptr,
     [](std::uint8_t s, A) { return Step{P::Finish, s}; },
     [](std::uint8_t s, A) { return Step{P::Progress, s}; }},
    {P::Finish, finish_page, no_dots, std::nullopt, nullptr, false, NOTHING, nullptr, nullptr,
     [](std::uint8_t, A a) { return a.configure ? Step{P::GesturesTutorial, 0} : Step{P::Done, 0}; },
     [](std::uint8_t s, A) { return Step{P::Finish, s}; }},
    {P::GesturesTutorial, gestures_tutorial_page, tutorial_dots, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A) {
         return s < 3 ? Step{P::GesturesTutorial, std::uint8_t(s + 1)} : Step{P::DockTutorial, 0};
     },
     [](std::uint8_t s, A) {
         return s > 0 ? Step{P::GesturesTutorial, std::uint8_t(s - 1)} : Step{P::Finish, 0};
     }},
    {P::DockTutorial, dock_tutorial_page, tutorial_dots, std::nullopt, nullptr, false, BACK, nullptr, nullptr,
     [](std::uint8_t s, A) { return s < 3 ? Step{P::DockTutorial, std::uint8_t(s + 1)} : Step{P::Done, s}; },
     [](std::uint8_t s, A) {
         return s > 0 ? Step{P::DockTutorial, std::uint8_t(s - 1)} : Step{P::GesturesTutorial, 3};
     }},
    // Done shows the finish view while the process ends.
    {P::Done, finish_page, no_dots, std::nullopt, nullptr, false, NOTHING, enter_done, nullptr,
     [](std::uint8_t s, A) { return Step{P::Done, s}; },
     [](std::uint8_t s, A) { return Step{P::Done, s}; }},
};
// clang-format on

static_assert(std::size(PAGES) == PAGE_COUNT, "one row per page");

constexpr bool rows_in_page_order() {
    for (std::size_t i = 0; i < std::size(PAGES); ++i)
        if (static_cast<std::size_t>(PAGES[i].page) != i) return false;
    return true;
}
static_assert(rows_in_page_order(), "the rows are indexed by Page");

} // namespace

const PageRow& page_row(Page p) { return PAGES[static_cast<std::uint8_t>(p)]; }

} // namespace app
