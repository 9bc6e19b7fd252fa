// The order of the pages in both scenarios, forwards and backwards.

#include "app_fixture.hpp"

#include <vector>

namespace flow_test {

namespace {

using app::Page;
using apptest::WizardTest;

struct FlowRow {
    Page from;
    std::uint8_t step;
    bool configure;
    bool account_needed;
    std::optional<app::Storage> storage;
    Page next;
    std::uint8_t next_step;
    Page previous;
    std::uint8_t previous_step;
};

class FlowTable : public WizardTest {};

// Only `set_page` turns the page: a write beside it would skip the page
// table's leave and enter work, so none compiles.
template <class App>
concept PageWritable = requires(App& a) { a.page = Page::Done; } || requires(App& a) { a.page.set(Page::Done, {}); };
static_assert(!PageWritable<app::InstallerApp>);

TEST_F(FlowTable, NextAndPreviousOfEveryPage) {
    using P = Page;
    constexpr std::optional<app::Storage> NONE, LOCAL = app::Storage::Local, PROTON = app::Storage::Proton,
                                                DROPBOX = app::Storage::Dropbox;
    // clang-format off
    const std::vector<FlowRow> rows = {
        {P::Splash, 0, false, true, NONE, P::Language, 0, P::Splash, 0},
        {P::Language, 0, true, true, NONE, P::Welcome, 0, P::Splash, 0},
        {P::Welcome, 0, false, true, NONE, P::Disk, 0, P::Language, 0},
        {P::Welcome, 0, true, true, NONE, P::Account, 0, P::Language, 0},
        {P::Welcome, 0, true, false, NONE, P::Wifi, 0, P::Language, 0},
        {P::Disk, 0, false, true, NONE, P::Account, 0, P::Welcome, 0},
        {P::Account, 0, false, true, NONE, P::Progress, 0, P::Disk, 0},
        {P::Account, 0, true, true, NONE, P::Wifi, 0, P::Welcome, 0},
        {P::Wifi, 0, true, true, NONE, P::Navigation, 0, P::Account, 0},
        {P::Wifi, 0, true, false, NONE, P::Navigation, 0, P::Welcome, 0},
        {P::Wifi, 0, false, true, NONE, P::Navigation, 0, P::Welcome, 0},
        {P::Navigation, 0, true, true, NONE, P::Storage, 0, P::Wifi, 0},
        {P::Storage, 0, true, true, PROTON, P::Proton, 0, P::Navigation, 0},
        {P::Storage, 0, true, true, LOCAL, P::Permissions, 0, P::Navigation, 0},
        {P::Storage, 0, true, true, DROPBOX, P::Permissions, 0, P::Navigation, 0},
        {P::Proton, 0, true, true, PROTON, P::Permissions, 0, P::Storage, 0},
        {P::Permissions, 0, true, true, PROTON, P::Security, 0, P::Proton, 0},
        {P::Permissions, 0, true, true, NONE, P::Security, 0, P::Storage, 0},
        {P::Security, 0, true, true, NONE, P::Finish, 0, P::Permissions, 0},
        {P::FingerprintEnroll, 0, true, true, NONE, P::FingerprintDone, 0, P::Security, 0},
        {P::FingerprintDone, 0, true, true, NONE, P::Finish, 0, P::FingerprintEnroll, 0},
        {P::Progress, 0, false, true, NONE, P::Finish, 0, P::Progress, 0},
        {P::Finish, 2, false, true, NONE, P::Done, 0, P::Finish, 2},
        {P::Finish, 2, true, true, NONE, P::GesturesTutorial, 0, P::Finish, 2},
        {P::GesturesTutorial, 0, true, true, NONE, P::GesturesTutorial, 1, P::Finish, 0},
        {P::GesturesTutorial, 2, true, true, NONE, P::GesturesTutorial, 3, P::GesturesTutorial, 1},
        {P::GesturesTutorial, 3, true, true, NONE, P::DockTutorial, 0, P::GesturesTutorial, 2},
        {P::GesturesTutorial, 9, true, true, NONE, P::DockTutorial, 0, P::GesturesTutorial, 8},
        {P::DockTutorial, 0, true, true, NONE, P::DockTutorial, 1, P::GesturesTutorial, 3},
        {P::DockTutorial, 3, true, true, NONE, P::Done, 3, P::DockTutorial, 2},
        {P::DockTutorial, 7, true, true, NONE, P::Done, 7, P::DockTutorial, 6},
        {P::Done, 0, true, true, NONE, P::Done, 0, P::Done, 0},
        {P::Done, 0, false, true, NONE, P::Done, 0, P::Done, 0},
    };
    // clang-format on
    for (const FlowRow& r : rows) {
        auto a = make({r.configure, r.account_needed, false});
        a.chosen.storage = r.storage;
        SCOPED_TRACE(testing::Message() << "from page " << int(r.from) << " step " << int(r.step)
                                        << (r.configure ? " configure" : " install"));
        EXPECT_EQ(app::next_page(r.from, r.step, a), std::make_pair(r.next, r.next_step));
        EXPECT_EQ(app::previous_page(r.from, r.step, a), std::make_pair(r.previous, r.previous_step));
    }
}

std::vector<std::pair<Page, int>> walk(app::InstallerApp& a, support::RecordingEffects& fx) {
    std::vector<std::pair<Page, int>> seen{{a.page, a.tutorial_step}};
    for (int i = 0; i < 40 && !(a.page == Page::Done); ++i) {
        if (a.page == Page::Storage) a.update(app::Msg::SetStorage{app::Storage::Proton});
        else if (a.page == Page::Security) a.update(app::Msg::SetSecurityMethod{app::SecurityMethod::Fingerprint});
        else if (a.page == Page::Progress) {
            fx.last_handle->update([](install::InstallSnapshot& s) { s.done = true; });
            fx.deliver(a);
        } else a.update(app::Msg::Next{});
        fx.settle(a); // a page entered once a worker answered
        seen.emplace_back(a.page, a.tutorial_step);
    }
    return seen;
}

TEST_F(FlowTable, InstallWalkFromSplashToDone) {
    auto a = make({false, true, true});
    a.update(app::Msg::SelectDisk{0});
    using P = Page;
    std::vector<std::pair<Page, int>> want = {{P::Splash, 0},  {P::Language, 0}, {P::Welcome, 0}, {P::Disk, 0},
                                              {P::Account, 0}, {P::Progress, 0}, {P::Finish, 0},  {P::Done, 0}};
    EXPECT_EQ(walk(a, *fx), want);
}

TEST_F(FlowTable, ConfigureWalkThroughEveryOptionalPage) {
    auto a = make({true, true, true});
    using P = Page;
    std::vector<std::pair<Page, int>> want = {{P::Splash, 0},
                                              {P::Language, 0},
                                              {P::Welcome, 0},
                                              {P::Account, 0},
                                              {P::Wifi, 0},
                                              {P::Navigation, 0},
                                              {P::Storage, 0},
                                              {P::Proton, 0},
                                              {P::Permissions, 0},
                                              {P::Security, 0},
                                              {P::FingerprintEnroll, 0},
                                              {P::FingerprintDone, 0},
                                              {P::Finish, 0},
                                              {P::GesturesTutorial, 0},
                                              {P::GesturesTutorial, 1},
                                              {P::GesturesTutorial, 2},
                                              {P::GesturesTutorial, 3},
                                              {P::DockTutorial, 0},
                                              {P::DockTutorial, 1},
                                              {P::DockTutorial, 2},
                                              {P::DockTutorial, 3},
                                              {P::Done, 3}};
    EXPECT_EQ(walk(a, *fx), want);
    EXPECT_TRUE(fx->calls.empty() || fx->calls == std::vector<std::string>{"list_disks"});
}

} // namespace

} // namespace flow_test
