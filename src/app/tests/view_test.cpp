// The pages' trees: every page shows its title in the current language, and
// the wizard can be walked by pressing the controls the trees hold.

#include "app_fixture.hpp"
#include "app/scaffolds.hpp"
#include "support/view_probe.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zem/canvas/canvas.hpp>
#include <zem/frame/layout_and_draw.hpp>
#include <zem/input/regions.hpp>

#include <algorithm>
#include <functional>

namespace view_test {

namespace {

using app::Msg;
using app::Page;
using support::message_of;
using support::shows;

class Views : public apptest::WizardTest {
protected:
    static void SetUpTestSuite() { apptest::use_default_theme(); }

    // Presses the control labelled with the translation of `key` (or the
    // text itself when no such key exists).
    void press(app::InstallerApp& a, const std::string& label) {
        auto m = message_of(a.view(), label);
        ASSERT_TRUE(m) << "no live control \"" << label << "\" on page " << int(a.page);
        a.update(std::move(*m));
    }
};

TEST_F(Views, EveryPageShowsItsTranslatedTitle) {
    struct Row {
        Page page;
        std::uint8_t step;
        std::string key;
    };
    const std::vector<Row> rows = {
        {Page::Welcome, 0, "welcome.title"},
        {Page::Disk, 0, "disk.title"},
        {Page::Account, 0, "account.title"},
        {Page::Wifi, 0, "wireless.title"},
        {Page::Navigation, 0, "navigation.title"},
        {Page::Storage, 0, "storage.title"},
        {Page::Proton, 0, "proton.title"},
        {Page::Permissions, 0, "permissions.title"},
        {Page::Security, 0, "security.title"},
        {Page::FingerprintEnroll, 0, "security.fingerprint_register_title"},
        {Page::FingerprintDone, 0, "security.fingerprint_done_title"},
        {Page::Finish, 0, "finish.title"},
        {Page::GesturesTutorial, 0, "tutorial_gestures.intro_title"},
        {Page::GesturesTutorial, 2, "tutorial_gestures.step_2_title"},
        {Page::DockTutorial, 3, "tutorial_trovex.step_3_title"},
        {Page::DockTutorial, 9, "tutorial_trovex.step_3_title"},
        {Page::Done, 0, "finish.title"},
    };
    for (const char* locale : {"en", "de"}) {
        i18n::set_locale(locale);
        for (const Row& r : rows) {
            auto a = make({true, true, true});
            a.update(Msg::GoTo{static_cast<std::uint8_t>(r.page), r.step});
            const std::string title = i18n::translate(r.key);
            EXPECT_NE(title, r.key);
            EXPECT_TRUE(shows(a.view(), title)) << locale << " page " << int(r.page) << ": " << title;
        }
    }
    // The language page has no title: the languages under their own names.
    auto lang = make();
    lang.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Language), 0});
    EXPECT_TRUE(shows(lang.view(), "Deutsch"));
    EXPECT_TRUE(shows(lang.view(), "日本語"));
    // The splash is the brand colour alone.
    auto a = make();
    EXPECT_TRUE(support::texts(a.view()).empty());
}

TEST_F(Views, InstallWalkByPressingControls) {
    auto a = make({false, true, true});
    a.update(Msg::Next{}); // the splash's poll
    press(a, "English");
    EXPECT_EQ(a.page, Page::Welcome);
    press(a, i18n::translate("welcome.cta"));
    EXPECT_EQ(a.page, Page::Disk);
    // Continue waits for a target.
    const std::string cont = i18n::translate("common.continue");
    EXPECT_TRUE(support::has_control(a.view(), cont));
    EXPECT_FALSE(message_of(a.view(), cont));
    press(a, a.disk.rows[0].label);
    EXPECT_TRUE(std::holds_alternative<app::TargetSelection::WholeDisk>(a.disk.target.kind));
    // Continue asks before anything is erased.
    press(a, cont);
    EXPECT_EQ(a.page, Page::Disk);
    press(a, i18n::translate("disk.dialog_accept"));
    EXPECT_EQ(a.page, Page::Account);
    press(a, i18n::translate("common.back"));
    EXPECT_EQ(a.page, Page::Disk);
    press(a, cont);
    press(a, i18n::translate("disk.dialog_accept"));
    // The account page goes on only with a valid account.
    EXPECT_FALSE(message_of(a.view(), cont));
    for (Msg m : {Msg{Msg::SetUsername{"ann"}}, Msg{Msg::SetPassword{"pw"}}, Msg{Msg::SetPasswordConfirm{"pw"}}})
        a.update(std::move(m));
    press(a, cont);
    settle(a); // the plan check's worker
    EXPECT_EQ(a.page, Page::Progress);
    EXPECT_FALSE(message_of(a.view(), i18n::translate("common.back")));
    fx->last_handle->update([](install::InstallSnapshot& s) { s.done = true; });
    fx->deliver(a);
    press(a, i18n::translate("finish.install_cta"));
    EXPECT_EQ(a.page, Page::Done);
}

TEST_F(Views, DiskPageShowsThePlanCheckRefusal) {
    auto a = make();
    fx->plan = [](const app::WizardChoices&) -> std::expected<ipc::InstallPlan, std::string> {
        return std::unexpected("The disk is too small.");
    };
    a.update(Msg::SelectDisk{0});
    a.begin_install();
    settle(a);
    EXPECT_EQ(a.page, Page::Disk);
    EXPECT_TRUE(shows(a.view(), "The disk is too small."));
}

TEST_F(Views, FinishErrorShowsAndTutorialWaitsWhileFinishing) {
    auto a = make();
    a.set_page(Page::Finish);
    fx->systemctl_status = 1 << 8;
    testing::internal::CaptureStderr();
    press(a, i18n::translate("finish.install_cta"));
    // systemctl runs on a worker: its refusal shows once it answers.
    settle(a);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(shows(a.view(), i18n::translate("refusal.restart_failed") + "\n" +
                                    i18n::translate_with("refusal.detail", {{"detail", "exit status: 1"}})));

    auto c = make({true, true, false});
    c.set_page(Page::DockTutorial, 3);
    press(c, i18n::translate("common.done"));
    EXPECT_TRUE(c.finish.running);
    EXPECT_FALSE(message_of(c.view(), i18n::translate("common.done")));
    EXPECT_FALSE(message_of(c.view(), i18n::translate("common.skip_tutorial")));
}

// Escape (and a hardware back key sending it) must never leave the toolkit
// without a taker: that ends the process, mid-install included.
TEST_F(Views, EscapeGoesBackOrAsksButNeverEnds) {
    auto escape = [](app::InstallerApp& a) {
        auto m = support::escape_of(a.view());
        ASSERT_TRUE(m) << "Escape would end the wizard on page " << int(a.page);
        a.update(std::move(*m));
    };
    struct Row {
        Page page;
        std::uint8_t step;
        Page after;
        std::uint8_t after_step;
    };
    const std::vector<Row> rows = {
        {Page::Splash, 0, Page::Splash, 0},    {Page::Language, 0, Page::Language, 0},
        {Page::Welcome, 0, Page::Language, 0}, {Page::Storage, 0, Page::Navigation, 0},
        {Page::Proton, 0, Page::Storage, 0},   {Page::GesturesTutorial, 2, Page::GesturesTutorial, 1},
        {Page::Finish, 0, Page::Finish, 0},    {Page::Done, 0, Page::Done, 0},
    };
    for (const Row& r : rows) {
        auto a = make({true, true, true});
        a.update(Msg::GoTo{static_cast<std::uint8_t>(r.page), r.step});
        escape(a);
        EXPECT_EQ(a.page, r.after) << "from page " << int(r.page);
        EXPECT_EQ(a.tutorial_step, r.after_step) << "from page " << int(r.page);
    }

    // A dialog keeps its own Escape (it closes, the page stays); one without
    // stays, and the page with it.
    auto d = make({false, true, true});
    d.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Disk), 0});
    d.update(Msg::SelectDisk{0});
    d.update(Msg::AskInstall{});
    ASSERT_TRUE(d.dialog_is<app::InstallConfirm>());
    escape(d);
    EXPECT_FALSE(d.dialog_is<app::InstallConfirm>());
    EXPECT_EQ(d.page, Page::Disk);
    d.show_error("refused");
    escape(d);
    EXPECT_FALSE(d.shown_error());
    EXPECT_EQ(d.page, Page::Disk);
    d.dialog = app::Applying{};
    escape(d);
    EXPECT_EQ(d.page, Page::Disk);
    d.close_dialog();
    escape(d);
    EXPECT_EQ(d.page, Page::Welcome);

    // While installing, Escape asks whether to cancel; the question's own
    // Escape closes it, and the install goes on.
    auto p = make({false, true, true});
    p.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Disk), 0});
    p.update(Msg::SelectDisk{0});
    p.update(Msg::ConfirmInstall{});
    for (Msg m : {Msg{Msg::SetUsername{"ann"}}, Msg{Msg::SetPassword{"pw"}}, Msg{Msg::SetPasswordConfirm{"pw"}}})
        p.update(std::move(m));
    p.update(Msg::Next{});
    // The install starts once the plan check's worker answers.
    settle(p);
    ASSERT_EQ(p.page, Page::Progress);
    escape(p);
    EXPECT_EQ(p.page, Page::Progress);
    EXPECT_TRUE(p.dialog_is<app::CancelInstallConfirm>());
    escape(p);
    EXPECT_FALSE(p.dialog_is<app::CancelInstallConfirm>());
    EXPECT_EQ(p.page, Page::Progress);
}

TEST_F(Views, HeaderBackAndDots) {
    auto dots_in = [](const zem::Element& header) {
        std::size_t n = 0;
        if (auto* row = header.as<zem::Row>())
            for (const auto& ch : row->children)
                if (auto* r = ch.as<zem::Row>()) n = r->children.size();
        return n;
    };
    EXPECT_EQ(dots_in(app::page_header(Page::Welcome, 0, true)), 6u);
    EXPECT_EQ(dots_in(app::page_header(Page::Welcome, 0, false)), 0u);
    EXPECT_EQ(dots_in(app::page_header(Page::Disk, 0, true)), 0u);
    EXPECT_EQ(dots_in(app::page_header(Page::DockTutorial, 3, false)), 2u);
    // Back where the page table gives the page one.
    auto lang = app::page_header(Page::Language, 0, false);
    EXPECT_FALSE(support::has_control(lang, i18n::translate("common.back")));
    EXPECT_TRUE(support::has_control(app::page_header(Page::Welcome, 0, false), i18n::translate("common.back")));

    auto current_width = [](const zem::Element& dots, std::size_t i) {
        const auto& c = *dots.as<zem::Row>()->children[i].as<zem::Container>();
        return c.child->as<zem::Spacer>()->width->value;
    };
    auto d = app::progress_dots(1, 2);
    EXPECT_EQ(current_width(d, 0), 6.0f);
    EXPECT_EQ(current_width(d, 1), 18.0f);
    auto none = app::progress_dots(6, 6);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(current_width(none, i), 6.0f);
}

TEST_F(Views, WindowAnswers) {
    auto a = make();
    EXPECT_FALSE(a.window_config());
    EXPECT_EQ(a.layout_size, (app::WindowSize{1280, 800}));
    app::InstallerApp b({{412, 915}}, true, false, fx);
    ASSERT_TRUE(b.window_config());
    EXPECT_EQ(b.window_config()->title, "Tavix Installer (test)");
    EXPECT_EQ(b.window_config()->app_id, "net.tavix.Installer");
    EXPECT_EQ(b.window_size(), (app::WindowSize{412, 915}));
    EXPECT_EQ(b.layout_size, (app::WindowSize{412, 915}));
}

} // namespace

namespace {

// The widest picture on the page, in layout pixels.
float widest_picture(const zem::Element& root) {
    float w = 0;
    for (const zem::Image* i : support::all<zem::Image>(root))
        if (i->width) w = std::max(w, i->width->value);
    return w;
}

// Full screen (no size asked for), the pages are laid out for the surface
// the compositor gave, and again when it turns; a size asked for stays.
TEST_F(Views, FullScreenLayoutFollowsTheSurface) {
    struct Row {
        const char* what;
        std::uint32_t w, h;
    };
    auto a = make();
    // A step's picture: the largest the dock tutorial shows.
    a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::DockTutorial), 1});
    ASSERT_EQ(a.page, Page::DockTutorial);
    for (Row r : {Row{"phone upright", 360, 780}, Row{"small phone", 320, 480}, Row{"phone turned", 780, 360},
                  Row{"upright again", 360, 780}}) {
        SCOPED_TRACE(r.what);
        a.surface_resized(r.w, r.h);
        EXPECT_EQ(a.layout_size, (app::WindowSize{r.w, r.h}));
        const zem::Element root = a.view();
        const float widest = widest_picture(root);
        EXPECT_GT(widest, 0.0f);
        EXPECT_LE(widest, float(r.w) - 48.0f);
    }
    // A window asked for at a size lays its pages out in the area under
    // its title band, which the toolkit tells it.
    app::InstallerApp asked({{412, 915}}, true, false, fx);
    EXPECT_EQ(asked.layout_size, (app::WindowSize{412, 915}));
    asked.surface_resized(412, 915 - 36);
    EXPECT_EQ(asked.layout_size, (app::WindowSize{412, 915 - 36}));
}

} // namespace

namespace {

// Lays `root` out on a w x h screen as a frame would and names every text
// whose drawn box leaves its own rectangle (cut with an ellipsis, or given
// fewer lines' height than it drew: clipped mid-glyph) or the screen, and
// every text of `whole` cut by the edge of the scrolled area it shows
// through.
std::vector<std::string> cut_texts(const zem::Element& root, std::uint32_t w, std::uint32_t h,
                                   const std::vector<std::string>& whole) {
    zem::Canvas canvas = zem::Canvas::new_software(w, h);
    zem::FrameLayout layout;
    zem::layout_and_draw(root, canvas, zem::Rect{0, 0, float(w), float(h)}, layout, 1);
    // Layout positions carry fractions the eye cannot see; a cut text loses
    // whole glyphs or lines.
    constexpr float slack = 1.5f;
    auto inside = [&](const zem::Rect& in, const zem::Rect& out) {
        return in.x >= out.x - slack && in.y >= out.y - slack && in.x + in.w <= out.x + out.w + slack &&
               in.y + in.h <= out.y + out.h + slack;
    };
    std::vector<std::string> cut;
    auto check = [&](const std::string& text, const zem::Rect& rect, const std::optional<zem::Rect>& ink) {
        if (!ink || text.empty()) return;
        if (!inside(*ink, rect) || ink->x < -slack || ink->x + ink->w > float(w) + slack)
            cut.push_back(fmt::format("\"{}\" drawn at ({}, {}, {}x{}) in ({}, {}, {}x{})", text, ink->x, ink->y,
                                      ink->w, ink->h, rect.x, rect.y, rect.w, rect.h));
    };
    for (const zem::AccessNode& n : layout.access_nodes) check(n.text.value_or(""), n.rect, n.text_rect);
    for (const zem::HitRegion& r : layout.regions) check(r.text.value_or(""), r.rect, r.text_rect);
    // A scrolled area shows its content through its rectangle: a title or
    // subtitle running across its edge is cut there mid-glyph, though its
    // own rectangle holds it. What the page is must show whole at rest;
    // further texts may lie across the edge, as a list's rows do.
    auto across = [](float a0, float a1, float e) { return a0 < e - slack && a1 > e + slack; };
    for (const zem::AccessNode& n : layout.access_nodes) {
        if (!n.text_rect || !n.text || std::find(whole.begin(), whole.end(), *n.text) == whole.end()) continue;
        const zem::Rect& ink = *n.text_rect;
        for (const zem::ScrollArea& area : layout.scroll_areas) {
            const zem::Rect& v = area.rect;
            const bool beside = ink.x + ink.w > v.x && ink.x < v.x + v.w;
            if (beside && (across(ink.y, ink.y + ink.h, v.y) || across(ink.y, ink.y + ink.h, v.y + v.h)))
                cut.push_back(fmt::format("\"{}\" drawn at ({}, {}, {}x{}) across the edge of its scrolled area "
                                          "({}, {}, {}x{})",
                                          *n.text, ink.x, ink.y, ink.w, ink.h, v.x, v.y, v.w, v.h));
        }
    }
    return cut;
}

// The pages reported with cut texts, full screen on small phones, in
// English and in German (among the longest texts).
TEST_F(Views, TextsWrapInsteadOfBeingCutOnPhones) {
    struct Row {
        const char* what;
        Page page;
        std::uint8_t step;
        std::vector<const char*> title; // its keys: shown whole at rest
    };
    const std::vector<Row> rows = {
        {"welcome", Page::Welcome, 0, {"welcome.title", "welcome.subtitle"}},
        {"gestures intro",
         Page::GesturesTutorial,
         0,
         {"tutorial_gestures.intro_title", "tutorial_gestures.intro_subtitle"}},
        {"gestures step",
         Page::GesturesTutorial,
         1,
         {"tutorial_gestures.step_1_title", "tutorial_gestures.step_1_subtitle"}},
        {"outside account", Page::Proton, 0, {"proton.title", "proton.subtitle"}},
    };
    for (const char* locale : {"en", "de"}) {
        i18n::set_locale(locale);
        for (const Row& r : rows) {
            for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{360, 780}, {320, 480}}) {
                auto a = make({true, true, true});
                a.update(Msg::GoTo{static_cast<std::uint8_t>(r.page), r.step});
                ASSERT_EQ(a.page, r.page) << r.what;
                a.surface_resized(w, h);
                std::vector<std::string> whole;
                for (const char* key : r.title) whole.push_back(i18n::translate(key));
                const auto cut = cut_texts(a.view(), w, h, whole);
                EXPECT_TRUE(cut.empty()) << locale << " " << r.what << " at " << w << "x" << h << ": "
                                         << fmt::format("{}", fmt::join(cut, "; "));
            }
        }
    }
}

} // namespace

namespace {

class KeyboardViews : public apptest::WizardTest {
protected:
    static void SetUpTestSuite() { apptest::use_default_theme(); }
};

// The interactive regions of `root` laid out on a phone-sized window, as
// the frame that shows it records them.
std::vector<zem::HitRegion> regions_of(const zem::Element& root) {
    zem::Canvas canvas = zem::Canvas::new_software(412, 915);
    zem::FrameLayout layout;
    zem::layout_and_draw(root, canvas, zem::Rect{0, 0, 412, 915}, layout, 1);
    return layout.regions;
}

std::string describe(const zem::HitRegion& r) {
    return fmt::format("\"{}\" at ({}, {}, {}x{})", r.text.value_or(""), r.rect.x, r.rect.y, r.rect.w, r.rect.h);
}

// On a laptop every control a page shows is reached with Tab, in the order
// it is read, and an open dialog keeps Tab among its own controls.
TEST_F(KeyboardViews, EveryControlIsInTheTabOrder) {
    struct Row {
        const char* what;
        std::function<void(app::InstallerApp&)> to;
        bool dialog = false;
    };
    auto go = [](Page p, std::uint8_t step = 0) {
        return [p, step](app::InstallerApp& a) { a.update(Msg::GoTo{static_cast<std::uint8_t>(p), step}); };
    };
    const std::vector<Row> rows = {
        {"language", go(Page::Language)},
        {"welcome", go(Page::Welcome)},
        {"disk with a target",
         [&](app::InstallerApp& a) {
             go(Page::Disk)(a);
             a.update(Msg::SelectDisk{0});
         }},
        {"erase confirmation",
         [&](app::InstallerApp& a) {
             go(Page::Disk)(a);
             a.update(Msg::SelectDisk{0});
             a.update(Msg::AskInstall{});
         },
         true},
        {"account", go(Page::Account)},
        {"wireless", go(Page::Wifi)},
        {"navigation", go(Page::Navigation)},
        {"storage", go(Page::Storage)},
        {"proton", go(Page::Proton)},
        {"permissions", go(Page::Permissions)},
        {"security", go(Page::Security)},
        {"finish", go(Page::Finish)},
        {"gestures intro", go(Page::GesturesTutorial)},
        {"gestures step", go(Page::GesturesTutorial, 2)},
        {"dock step", go(Page::DockTutorial, 1)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto a = make({true, true, true});
        r.to(a);
        const std::vector<zem::HitRegion> regions = regions_of(a.view());
        const bool dialog = zem::modal_open(regions);
        EXPECT_EQ(dialog, r.dialog);
        std::size_t controls = 0;
        for (const zem::HitRegion& region : regions) {
            const bool acts =
                zem::hit_message(region.action).has_value() || region.action.as<zem::HitAction::TextEdit>() != nullptr;
            // Behind an open dialog nothing can be pressed.
            if (!acts || (dialog && !region.in_modal)) continue;
            ++controls;
            // A row's larger target around a control of its own (a radio
            // button) is reached through that control.
            const bool holds_control = std::any_of(regions.begin(), regions.end(), [&](const zem::HitRegion& o) {
                return &o != &region && o.focusable && o.rect.x >= region.rect.x && o.rect.y >= region.rect.y &&
                       o.rect.x + o.rect.w <= region.rect.x + region.rect.w &&
                       o.rect.y + o.rect.h <= region.rect.y + region.rect.h;
            });
            EXPECT_TRUE(region.focusable || holds_control) << describe(region) << " cannot be reached with Tab";
        }
        EXPECT_GT(controls, 0u);
        const std::vector<zem::LayoutId> order = zem::collect_focusable(regions);
        EXPECT_FALSE(order.empty());
        for (zem::LayoutId id : order) {
            if (!dialog) break;
            EXPECT_TRUE(zem::region_with_id(regions, id)->in_modal)
                << describe(*zem::region_with_id(regions, id)) << " behind the dialog is in the Tab order";
        }
    }
}

// The language page: Tab starts at the first language and goes down the
// list in the order it is read.
TEST_F(KeyboardViews, LanguagesInReadingOrder) {
    auto a = make();
    a.update(Msg::GoTo{static_cast<std::uint8_t>(Page::Language), 0});
    const std::vector<zem::HitRegion> regions = regions_of(a.view());
    const std::vector<zem::LayoutId> order = zem::collect_focusable(regions);
    ASSERT_GE(order.size(), 3u);
    float last = -1;
    for (zem::LayoutId id : order) {
        const zem::HitRegion* r = zem::region_with_id(regions, id);
        EXPECT_GT(r->rect.y, last) << describe(*r);
        last = r->rect.y;
    }
    auto pressed = zem::hit_message(zem::region_with_id(regions, order.front())->action);
    ASSERT_TRUE(pressed);
    const app::Msg* m = pressed->get<app::Msg>();
    ASSERT_NE(m, nullptr);
    const auto* pick = std::get_if<Msg::PickLanguage>(&m->kind);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->code, "en");
}

// Return in a field does what the page's primary button does, and only
// when that button would.
TEST_F(KeyboardViews, ReturnInAFieldSubmitsThePage) {
    struct Row {
        const char* what;
        Page page;
        std::vector<Msg> typed;
        std::string field_key;
        std::optional<std::size_t> sends; // the Msg alternative sent, none: nothing
    };
    const std::vector<Row> rows = {
        {"account empty", Page::Account, {}, "account.username_ph", std::nullopt},
        {"account valid, user name",
         Page::Account,
         {Msg::SetUsername{"ann"}, Msg::SetPassword{"pw"}, Msg::SetPasswordConfirm{"pw"}},
         "account.username_ph",
         Msg{Msg::Next{}}.kind.index()},
        {"account valid, confirmation",
         Page::Account,
         {Msg::SetUsername{"ann"}, Msg::SetPassword{"pw"}, Msg::SetPasswordConfirm{"pw"}},
         "account.password_confirm_ph",
         Msg{Msg::Next{}}.kind.index()},
        {"account passwords differ",
         Page::Account,
         {Msg::SetUsername{"ann"}, Msg::SetPassword{"pw"}, Msg::SetPasswordConfirm{"pq"}},
         "account.password_confirm_ph",
         std::nullopt},
        {"proton incomplete", Page::Proton, {Msg::SetProtonName{"Ada"}}, "proton.email_ph", std::nullopt},
        {"proton complete",
         Page::Proton,
         {Msg::SetProtonName{"Ada"}, Msg::SetProtonEmail{"ada@example.com"}, Msg::SetProtonPassword{"proton-pw1"}},
         "proton.password_ph",
         Msg{Msg::ProtonSubmit{}}.kind.index()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto a = make({true, true, true});
        a.update(Msg::GoTo{static_cast<std::uint8_t>(r.page), 0});
        for (const Msg& m : r.typed) a.update(Msg(m));
        const zem::Element root = a.view();
        ASSERT_NE(support::field(root, i18n::translate(r.field_key)), nullptr);
        const std::optional<Msg> sent = support::submitted_from(root, i18n::translate(r.field_key));
        ASSERT_EQ(sent.has_value(), r.sends.has_value());
        if (sent) {
            EXPECT_EQ(sent->kind.index(), *r.sends);
        }
    }
}

} // namespace

} // namespace view_test
