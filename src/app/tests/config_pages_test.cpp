// The configure scenario's choice pages (permissions, navigation, security
// and fingerprint, the tutorials): their trees, in two languages, and what
// pressing their controls does to the wizard.

#include "config_pages_fixtures.hpp"

namespace config_pages_test {

namespace {

using namespace configtest;

// --- permissions -------------------------------------------------------------

TEST_F(ConfigPages, PermissionSwitchesFlipTheirOwnRow) {
    for (const char* lang : LANGUAGES) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        auto a = at(Page::Permissions);
        auto v = a.view();
        // The list: row, divider, row, divider, row, divider, row.
        const auto& content = scrolled(v).children;
        const auto& list = *content[1].as<zem::Column>();
        ASSERT_EQ(list.children.size(), 7u);
        for (std::size_t i = 1; i < 7; i += 2) {
            auto* d = list.children[i].as<zem::Divider>();
            ASSERT_TRUE(d) << i;
            EXPECT_TRUE(same(d->color, zem::theme::divider_paint().color));
        }
        const char* titles[] = {"permissions.location_title", "permissions.microphone_title",
                                "permissions.camera_title", "permissions.notifications_title"};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& row = list.children[2 * i];
            EXPECT_TRUE(shows(row, translate(titles[i]))) << i;
            EXPECT_EQ(text_of(row, translate(titles[i]))->font->weight, 700);
            EXPECT_EQ(all<zem::Image>(row).size(), 1u) << "icon of row " << i;
        }
        auto switches = all<zem::Switch>(v);
        ASSERT_EQ(switches.size(), 4u);
        EXPECT_EQ((std::array<bool, 4>{switches[0]->on, switches[1]->on, switches[2]->on, switches[3]->on}),
                  (std::array<bool, 4>{false, false, false, true}));
        // The first switch is the location row's and flips entry 0 only.
        a.update(*unbox(switches[0]->on_toggle));
        EXPECT_EQ(a.chosen.permissions, (std::array<bool, 4>{true, false, false, true}));
        EXPECT_EQ(a.page, Page::Permissions);
        EXPECT_TRUE(all<zem::Switch>(a.view())[0]->on);
        a.update(*unbox(all<zem::Switch>(a.view())[0]->on_toggle));
        EXPECT_EQ(a.chosen.permissions, (std::array<bool, 4>{false, false, false, true}));
        a.update(*unbox(all<zem::Switch>(a.view())[2]->on_toggle));
        EXPECT_EQ(a.chosen.permissions, (std::array<bool, 4>{false, false, true, true}));
        EXPECT_TRUE(shows(v, translate("permissions.card_title")));
        // No permission is required to go on; the flags survive a round trip.
        press(a, translate("common.continue"));
        EXPECT_EQ(a.page, Page::Security);
        press(a, translate("common.back"));
        EXPECT_EQ(a.chosen.permissions, (std::array<bool, 4>{false, false, true, true}));
        a.chosen.storage = app::Storage::Proton;
        press(a, translate("common.back"));
        EXPECT_EQ(a.page, Page::Proton);
    }
}

// --- navigation --------------------------------------------------------------

TEST_F(ConfigPages, NavigationCardSize) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{1280, 220}, {552, 220}, {551, 219}, {400, 144},
                                                                        {306, 97},   {305, 96},  {100, 96},  {0, 96}};
    for (auto [w, s] : sizes) EXPECT_EQ(app::navigation_card_size(w), s) << w;
}

TEST_F(ConfigPages, NavigationCardsMarkTheChoice) {
    for (const char* lang : LANGUAGES) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        const std::string gestures = translate("navigation.gestures_title"),
                          buttons = translate("navigation.buttons_title"), cont = translate("common.continue");
        auto borders = [&](const app::InstallerApp& a) {
            std::vector<std::pair<zem::Color, float>> out;
            const auto v = a.view();
            for (auto* g : all<zem::GestureArea>(scrolled(v)))
                out.push_back(*g->child->as<zem::Column>()->children[0].as<zem::Container>()->border);
            return out;
        };
        auto a = at(Page::Navigation);
        auto b = borders(a);
        ASSERT_EQ(b.size(), 2u);
        // Unmarked, a card keeps the edge every white card has on the page.
        for (auto& [c, w] : b) {
            EXPECT_TRUE(same(c, app::card_edge().first));
            EXPECT_EQ(w, app::card_edge().second);
        }
        EXPECT_TRUE(support::has_control(a.view(), cont));
        EXPECT_FALSE(message_of(a.view(), cont));
        // The subtitle is part of the card: pressing it chooses the card.
        press(a, translate("navigation.gestures_subtitle"));
        EXPECT_EQ(a.chosen.navigation_style, app::NavigationStyle::Gestures);
        EXPECT_EQ(a.page, Page::Navigation);
        b = borders(a);
        EXPECT_TRUE(same(b[0].first, pal().accent));
        // Thicker than any card's edge, so that it is told by more than its
        // hue, with a check before its name.
        EXPECT_GE(b[0].second, 2.0f * app::card_edge().second);
        EXPECT_TRUE(same(b[1].first, app::card_edge().first));
        press(a, buttons);
        EXPECT_EQ(a.chosen.navigation_style, app::NavigationStyle::Buttons);
        b = borders(a);
        EXPECT_TRUE(same(b[0].first, app::card_edge().first));
        EXPECT_TRUE(same(b[1].first, pal().accent));
        press(a, cont);
        EXPECT_EQ(a.page, Page::Storage);
        press(a, translate("common.back"));
        EXPECT_EQ(a.chosen.navigation_style, app::NavigationStyle::Buttons);
        EXPECT_TRUE(shows(a.view(), gestures));
    }
    // At the default width the gestures picture is 220 high and keeps its
    // proportions.
    auto a = at(Page::Navigation);
    const auto nv = a.view();
    auto imgs = all<zem::Image>(scrolled(nv));
    ASSERT_EQ(imgs.size(), 2u);
    EXPECT_EQ(imgs[0]->height->value, 220.0f);
    EXPECT_NEAR(imgs[0]->width->value, 99.0f, 1.0f);
    // A picture that does not render leaves the frame empty; the card still works.
    auto card = app::navigation_card("T", "S", "<svg", false, Msg::SetNavigationStyle{app::NavigationStyle::Buttons},
                                     pal().accent, 220);
    EXPECT_TRUE(all<zem::Image>(card).empty());
    // Marked, the card's one picture is its check.
    auto marked = app::navigation_card("T", "S", "<svg", true, Msg::SetNavigationStyle{app::NavigationStyle::Buttons},
                                       pal().accent, 220);
    EXPECT_EQ(all<zem::Image>(marked).size(), 1u);
    EXPECT_TRUE(unbox(card.as<zem::GestureArea>()->on_tap)->is<Msg::SetNavigationStyle>());
}

// The two cards line up in every language, on a phone's width and on a
// laptop's: both start at the same height and are as tall as each other
// however their titles and subtitles wrap, so their pictures and titles
// line up too.
TEST_F(ConfigPages, NavigationCardsLineUp) {
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{360, 780}, {412, 915}, {1366, 768}}) {
        for (const char* lang : LANGUAGES) {
            SCOPED_TRACE(std::string(lang) + " at " + std::to_string(w));
            i18n::set_locale(lang);
            auto a = at(Page::Navigation);
            a.layout_size = {w, h};
            zem::Canvas canvas = zem::Canvas::new_software(w, h);
            zem::FrameLayout layout;
            zem::layout_and_draw(a.view(), canvas, zem::Rect{0, 0, float(w), float(h)}, layout, 1);
            auto node = [&](const std::string& text) -> std::optional<zem::Rect> {
                for (const zem::AccessNode& n : layout.access_nodes)
                    if (n.text == text) return n.rect;
                return std::nullopt;
            };
            // A card is the smallest region holding its title.
            auto card = [&](const std::string& title) -> std::optional<zem::Rect> {
                const auto t = node(title);
                std::optional<zem::Rect> best;
                if (!t) return best;
                const float cx = t->x + t->w / 2, cy = t->y + t->h / 2;
                for (const zem::HitRegion& r : layout.regions)
                    if (r.rect.x <= cx && cx <= r.rect.x + r.rect.w && r.rect.y <= cy && cy <= r.rect.y + r.rect.h &&
                        (!best || r.rect.w * r.rect.h < best->w * best->h))
                        best = r.rect;
                return best;
            };
            auto top_of = [&](const std::string& text) -> std::optional<float> {
                if (auto r = node(text)) return r->y;
                return std::nullopt;
            };
            const auto g = card(translate("navigation.gestures_title"));
            const auto b = card(translate("navigation.buttons_title"));
            ASSERT_TRUE(g && b);
            EXPECT_EQ(g->y, b->y);
            EXPECT_EQ(g->h, b->h);
            EXPECT_EQ(top_of(translate("navigation.gestures_title")), top_of(translate("navigation.buttons_title")));
            // Each card holds its subtitle, however many lines it wraps to.
            for (auto [key, rect] :
                 {std::pair{"navigation.gestures_subtitle", *g}, {"navigation.buttons_subtitle", *b}}) {
                const auto sub = node(translate(key));
                ASSERT_TRUE(sub) << key;
                EXPECT_LE(sub->y + sub->h, rect.y + rect.h + 0.5f) << key;
            }
        }
    }
}

// --- security and fingerprint ----------------------------------------------------

TEST_F(ConfigPages, SecurityRowsAndSkip) {
    for (const char* lang : LANGUAGES) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        const std::string cta = translate("security.cta"), skip = translate("common.skip_for_now");
        const char* titles[] = {"security.pin_title", "security.fingerprint_title", "security.face_title",
                                "security.pattern_title"};
        auto marks = [&](const app::InstallerApp& a) {
            std::vector<bool> out;
            auto v = a.view();
            auto radios = all<zem::RadioButton>(v);
            auto rows = all<zem::GestureArea>(scrolled(v));
            EXPECT_EQ(radios.size(), 4u);
            EXPECT_EQ(rows.size(), 4u);
            for (std::size_t i = 0; i < rows.size() && i < radios.size(); ++i) {
                const auto& fill = std::get<zem::Color>(*rows[i]->child->as<zem::Container>()->fill);
                EXPECT_TRUE(radios[i]->selected ? same(fill, pal().surface) : fill.a == 0.0f) << i;
                // The Radio sends what its row sends.
                EXPECT_EQ(unbox(radios[i]->on_select)->get<Msg::SetSecurityMethod>()->method,
                          static_cast<app::SecurityMethod>(i));
                out.push_back(radios[i]->selected);
            }
            return out;
        };
        auto a = at(Page::Security);
        EXPECT_EQ(marks(a), std::vector<bool>(4, false));
        EXPECT_TRUE(support::has_control(a.view(), cta));
        EXPECT_FALSE(message_of(a.view(), cta));
        for (std::uint8_t v : {0, 2, 3}) {
            press(a, translate(titles[v]));
            EXPECT_EQ(a.page, Page::Security);
            std::vector<bool> want(4, false);
            want[v] = true;
            EXPECT_EQ(marks(a), want);
        }
        EXPECT_TRUE(shows(a.view(), translate("security.card")));
        press(a, cta);
        EXPECT_EQ(a.page, Page::Finish);

        // The fingerprint leaves at once; coming back shows it marked, and
        // continue then skips the enrolment pages.
        auto b = at(Page::Security);
        press(b, translate(titles[1]));
        EXPECT_EQ(b.page, Page::FingerprintEnroll);
        press(b, translate("common.back"));
        EXPECT_EQ(b.page, Page::Security);
        EXPECT_EQ(marks(b), (std::vector<bool>{false, true, false, false}));
        press(b, cta);
        EXPECT_EQ(b.page, Page::Finish);

        auto c = at(Page::Security);
        press(c, skip);
        EXPECT_EQ(c.page, Page::Finish);
        EXPECT_EQ(c.chosen.security_method, std::nullopt);
        auto d = at(Page::Security);
        press(d, translate(titles[3]));
        press(d, skip);
        EXPECT_EQ(d.chosen.security_method, app::SecurityMethod::Pattern);
    }
}

TEST_F(ConfigPages, FingerprintPagesLoop) {
    for (const char* lang : LANGUAGES) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        const std::string about = translate("security.fingerprint_about"), cont = translate("common.continue"),
                          later = translate("security.fingerprint_set_up_later"),
                          finish = translate("security.fingerprint_finish"),
                          more = translate("security.fingerprint_register_more"), back = translate("common.back");
        for (const std::string& forward : {about, cont}) {
            auto a = at(Page::Security);
            a.update(Msg::SetSecurityMethod{app::SecurityMethod::Fingerprint});
            press(a, forward);
            EXPECT_EQ(a.page, Page::FingerprintDone);
            press(a, more);
            EXPECT_EQ(a.page, Page::FingerprintEnroll);
            press(a, forward);
            press(a, back);
            EXPECT_EQ(a.page, Page::FingerprintEnroll);
            press(a, forward);
            press(a, finish);
            EXPECT_EQ(a.page, Page::Finish);
            EXPECT_EQ(a.chosen.security_method, app::SecurityMethod::Fingerprint);
        }
        auto a = at(Page::FingerprintEnroll);
        a.chosen.security_method = app::SecurityMethod::Fingerprint;
        auto v = a.view();
        for (const char* k :
             {"security.fingerprint_step_1", "security.fingerprint_step_2", "security.fingerprint_step_3"})
            EXPECT_TRUE(shows(v, translate(k))) << k;
        for (const char* n : {"1", "2", "3"}) {
            const auto* t = text_of(v, n);
            ASSERT_TRUE(t) << n;
            EXPECT_TRUE(same(t->color, pal().text_primary));
        }
        auto icon = all<zem::Image>(v);
        ASSERT_EQ(icon.size(), 2u); // the back arrow and the fingerprint
        EXPECT_EQ(icon[1]->width->value, 96.0f);
        EXPECT_EQ(icon[1]->height->value, 96.0f);
        press(a, later);
        EXPECT_EQ(a.page, Page::Finish);
        EXPECT_EQ(a.chosen.security_method, app::SecurityMethod::Fingerprint);

        auto d = at(Page::FingerprintDone);
        const auto dv = d.view();
        icon = all<zem::Image>(dv);
        ASSERT_EQ(icon.size(), 2u);
        EXPECT_EQ(icon[1]->width->value, 64.0f);
        EXPECT_TRUE(shows(d.view(), translate("security.fingerprint_done_subtitle")));
    }
}

// --- tutorials ---------------------------------------------------------------

TEST_F(ConfigPages, TutorialPictureSize) {
    struct Case {
        app::WindowSize window;
        bool dock;
        std::uint8_t step;
        std::uint32_t size;
    };
    const std::vector<Case> cases = {
        {{1280, 800}, false, 0, 360}, {{1280, 800}, true, 0, 210}, {{1280, 800}, true, 1, 360},
        {{720, 1440}, false, 2, 420}, {{720, 1440}, true, 0, 520}, {{720, 1440}, true, 3, 520},
        {{800, 480}, false, 1, 96},   {{800, 480}, true, 0, 96},   {{800, 480}, true, 2, 96},
        {{40, 2000}, false, 1, 96},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::tutorial_picture_size(c.window, c.dock, c.step), c.size)
            << c.window.first << "x" << c.window.second << (c.dock ? " dock " : " gestures ") << int(c.step);
}

TEST_F(ConfigPages, TutorialSteps) {
    for (const char* lang : LANGUAGES) {
        SCOPED_TRACE(lang);
        i18n::set_locale(lang);
        // Gestures introduction: the picture alone scrolls, with no number;
        // its title stays below it, whole.
        auto g = at(Page::GesturesTutorial, 0);
        const auto gv = g.view();
        const auto& gc = scrolled(gv).children;
        ASSERT_EQ(gc.size(), 1u);
        EXPECT_TRUE(gc[0].as<zem::Image>());
        EXPECT_FALSE(shows(scrolled(gv), translate("tutorial_gestures.intro_title")));
        EXPECT_TRUE(shows(gv, translate("tutorial_gestures.intro_title")));
        EXPECT_TRUE(message_of(g.view(), translate("tutorial_gestures.intro_cta"))->is<Msg::Next>());
        // Step 1 of gestures: G1 is 360 high at 1280 x 800.
        press(g, translate("tutorial_gestures.intro_cta"));
        EXPECT_EQ(g.tutorial_step, 1);
        const auto g1v = g.view();
        const auto& g1 = scrolled(g1v).children;
        EXPECT_EQ(g1[0].as<zem::Image>()->height->value, 360.0f);
        EXPECT_EQ(g1[1].as<zem::Text>()->text, "1");

        // Dock introduction: picture, title, bullet card.
        auto d = at(Page::DockTutorial, 0);
        const auto dv = d.view();
        const auto& dc = scrolled(dv).children;
        ASSERT_EQ(dc.size(), 3u);
        EXPECT_EQ(dc[0].as<zem::Image>()->width->value, 210.0f);
        EXPECT_TRUE(shows(dc[1], translate("tutorial_trovex.intro_title")));
        for (const char* k :
             {"tutorial_trovex.intro_bullet_1", "tutorial_trovex.intro_bullet_2", "tutorial_trovex.intro_bullet_3"})
            EXPECT_TRUE(shows(dc[2], translate(k))) << k;

        // Step 3 and a step past the table show the last entry with their own number.
        for (std::uint8_t step : {3, 5}) {
            auto s = at(Page::DockTutorial, step);
            auto v = s.view();
            EXPECT_EQ(scrolled(v).children[1].as<zem::Text>()->text, std::to_string(step));
            EXPECT_TRUE(shows(v, translate("tutorial_trovex.step_3_title")));
            EXPECT_TRUE(message_of(v, translate("common.done")));
        }
        auto skip = at(Page::GesturesTutorial, 2);
        EXPECT_TRUE(message_of(skip.view(), translate("common.skip_tutorial"))->is<Msg::SkipTutorial>());
        press(skip, translate("common.back"));
        EXPECT_EQ(skip.tutorial_step, 1);
    }
}

} // namespace

namespace {

// Row insets and control heights follow the surface's height within their
// bounds; a control is never under 44 px, what a finger needs.
TEST_F(ConfigPages, RowsAndControlsFollowTheSurfaceHeight) {
    struct Case {
        std::uint32_t height;
        float inset, control;
    };
    const std::vector<Case> cases = {{800, 10, 44},  {920, 11.5f, 46}, {960, 12, 48},
                                     {1200, 12, 48}, {320, 4, 44},     {240, 4, 44}};
    auto perm = at(Page::Permissions);
    auto sec = at(Page::Security);
    const auto pv = perm.view();
    const auto sv = sec.view();
    const auto* perm_row = scrolled(pv).children[1].as<zem::Column>()->children[0].as<zem::Container>();
    const auto* sec_row = all<zem::GestureArea>(scrolled(sv))[0]->child->as<zem::Container>();
    const auto* sw = all<zem::Switch>(pv)[0];
    const auto* radio = all<zem::RadioButton>(sv)[0];
    const zem::Button* skip = nullptr;
    for (auto* b : all<zem::Button>(sv))
        if (b->label() && *b->label() == translate("common.skip_for_now")) skip = b;
    ASSERT_TRUE(perm_row && sec_row && sw && radio && skip);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        zem::Canvas canvas = zem::Canvas::new_software(1280, c.height);
        for (const auto* row : {perm_row, sec_row}) {
            EXPECT_EQ(canvas.resolve_length(row->top), c.inset);
            EXPECT_EQ(canvas.resolve_length(row->bottom), c.inset);
            EXPECT_EQ(canvas.resolve_length(row->left), 12.0f);
        }
        EXPECT_EQ(canvas.resolve_length(*sw->height), c.control);
        EXPECT_EQ(canvas.resolve_length(*radio->height), c.control);
        EXPECT_EQ(canvas.resolve_length(*skip->height), c.control);
    }
}

} // namespace

} // namespace config_pages_test
