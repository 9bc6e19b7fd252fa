// The pages laid out on phone screens as a frame lays them out, measured as
// a finger and an eye meet them: every control large enough to hit, every
// text large enough to read and shown whole, Back in one place, and what
// appears when encryption is switched on in view.

#include "app_fixture.hpp"
#include "app/page_table.hpp"
#include "app/pages/disk_page.hpp"
#include "app/scaffolds.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zem/canvas/canvas.hpp>
#include <zem/frame/layout_and_draw.hpp>

#include <algorithm>
#include <set>

namespace touch_layout_test {

namespace {

using app::Msg;
using app::Page;

constexpr std::uint64_t M = 1ull << 20;
constexpr std::uint64_t G = 1ull << 30;

struct Screen {
    const char* what;
    std::uint32_t w, h;
    // The window's size asked for, where the page is drawn in less of it
    // (under the title band).
    std::optional<app::WindowSize> asked = std::nullopt;
};
// Logical pixels: a 1080x2340 phone at scale 3, a small phone, the first
// one turned.
const std::vector<Screen> PHONES = {{"phone upright", 360, 780}, {"small phone", 360, 640}, {"phone turned", 780, 360}};

zem::FrameLayout lay_out(const zem::Element& root, const Screen& s) {
    zem::Canvas canvas = zem::Canvas::new_software(s.w, s.h);
    zem::FrameLayout layout;
    zem::layout_and_draw(root, canvas, zem::Rect{0, 0, float(s.w), float(s.h)}, layout, 1);
    return layout;
}

std::string describe(const std::string& text, const zem::Rect& r) {
    return fmt::format("\"{}\" at ({}, {}, {}x{})", text, r.x, r.y, r.w, r.h);
}

// A region that only takes Escape (the page's way back, of no size) is no
// control a finger could meet.
bool escape_only(const zem::HitRegion& r) {
    const auto* p = r.action.as<zem::HitAction::Press>();
    return p && p->on_escape && !p->on_press && !p->on_long_press && !p->on_drag;
}

// Controls smaller than a finger's target, texts smaller than the least
// readable size, and texts drawn past their own rectangle (cut with an
// ellipsis, or clipped), at scale 1, where pixels are logical pixels.
std::vector<std::string> touch_faults(const zem::FrameLayout& l) {
    std::vector<std::string> out;
    constexpr float slack = 1.5f;
    auto inside = [&](const zem::Rect& in, const zem::Rect& o) {
        return in.x >= o.x - slack && in.y >= o.y - slack && in.x + in.w <= o.x + o.w + slack &&
               in.y + in.h <= o.y + o.h + slack;
    };
    auto text = [&](const std::string& t, const zem::Rect& rect, const std::optional<zem::Rect>& ink,
                    const std::optional<float>& size) {
        if (t.empty() || !ink) return;
        if (size && *size < app::MIN_TEXT) out.push_back(describe(t, rect) + fmt::format(": text of {} px", *size));
        if (!inside(*ink, rect)) out.push_back(describe(t, rect) + ": cut, drawn " + describe(t, *ink));
    };
    for (const zem::HitRegion& r : l.regions) {
        if (escape_only(r)) continue;
        if (r.rect.w < app::MIN_TOUCH_TARGET || r.rect.h < app::MIN_TOUCH_TARGET)
            out.push_back(describe(r.text.value_or(r.tooltip.value_or("")), r.rect) + ": too small to hit");
        text(r.text.value_or(""), r.rect, r.text_rect, r.text_size);
    }
    for (const zem::AccessNode& n : l.access_nodes) text(n.text.value_or(""), n.rect, n.text_rect, n.text_size);
    return out;
}

// The smallest region holding the node showing `text`: the control it names.
std::optional<zem::Rect> control_showing(const zem::FrameLayout& l, const std::string& text) {
    auto node = std::find_if(l.access_nodes.begin(), l.access_nodes.end(),
                             [&](const zem::AccessNode& n) { return n.text == text; });
    if (node == l.access_nodes.end()) return std::nullopt;
    std::optional<zem::Rect> best;
    for (const zem::HitRegion& r : l.regions) {
        const zem::Rect& a = r.rect;
        const zem::Rect& b = node->rect;
        const bool holds = a.x <= b.x && a.y <= b.y && a.x + a.w >= b.x + b.w && a.y + a.h >= b.y + b.h;
        if (holds && (!best || a.w * a.h < best->w * best->h)) best = a;
    }
    return best;
}

const zem::HitRegion* region_showing(const zem::FrameLayout& l, const std::string& text) {
    for (const zem::HitRegion& r : l.regions)
        if (r.text == text) return &r;
    return nullptr;
}

class TouchLayout : public apptest::WizardTest {
protected:
    static void SetUpTestSuite() { apptest::use_default_theme(); }

    // The disk page with every kind of row: a disk too small for the system
    // (its reason in place of its size), and one with a partition, a gap
    // that holds the system only unencrypted (Add) and a partition, each
    // with its row buttons; the first partition is too small.
    app::InstallerApp disk_page() {
        drop_jobs();
        fx = std::make_shared<support::RecordingEffects>();
        effects_made.push_back(fx);
        fx->home = true;
        fx->system_size = 30'000'000'000;
        fx->disks = {support::make_disk("/dev/sdb", 4 * G, {}),
                     support::make_disk("/dev/sdc", 200 * G,
                                        {{"/dev/sdc1", std::nullopt, "ext4", 1 * M, 20 * G, 1, false, false},
                                         {"/dev/sdc", std::nullopt, std::nullopt, 20 * G + M, 32 * G, 0, true, false},
                                         {"/dev/sdc2", std::nullopt, "xfs", 52 * G + M, 40 * G, 2, false, false}})};
        app::InstallerApp a(std::nullopt, false, false, fx);
        a.set_sender(fx->sender());
        a.first_frame_shown();
        settle(a);
        a.set_page(Page::Disk);
        return a;
    }
};

// Every control of the disk page takes a finger, every text is readable and
// whole (a reason a row cannot be chosen wraps rather than losing its end),
// full screen on phones whose height once made the rows' buttons 12 to 15
// px and their texts 6 to 10 px; Back is as tall as Continue, in its font.
TEST_F(TouchLayout, DiskPageFitsFingersAndEyesOnPhones) {
    for (const char* locale : {"en", "de"}) {
        i18n::set_locale(locale);
        for (const Screen& s : PHONES) {
            SCOPED_TRACE(fmt::format("{} {}", locale, s.what));
            auto a = disk_page();
            a.surface_resized(s.w, s.h);
            const zem::FrameLayout l = lay_out(a.view(), s);
            // Written with the language's decimal separator.
            const std::string small = std::string_view(locale) == "de" ? "4,3\u00a0GB" : "4.3\u00a0GB";
            ASSERT_TRUE(std::any_of(l.access_nodes.begin(), l.access_nodes.end(), [&](const zem::AccessNode& n) {
                return n.text && n.text->find(small) != std::string::npos;
            })) << "the too-small disk's reason is not on screen";
            const auto faults = touch_faults(l);
            EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));

            const auto back = control_showing(l, i18n::translate("common.back"));
            const zem::HitRegion* next = region_showing(l, i18n::translate("common.continue"));
            ASSERT_TRUE(back);
            ASSERT_NE(next, nullptr);
            EXPECT_FLOAT_EQ(back->h, next->rect.h);
            const auto label = std::find_if(l.access_nodes.begin(), l.access_nodes.end(), [](const zem::AccessNode& n) {
                return n.text == i18n::translate("common.back");
            });
            ASSERT_NE(label, l.access_nodes.end());
            EXPECT_EQ(label->text_size, next->text_size);
        }
    }
}

// The list is what the disk page is for: on every phone, upright or turned,
// its slot holds at least two whole rows, the title's subtitle and then the
// title giving way on a short screen; where there is room the title stays.
TEST_F(TouchLayout, DiskListShowsTwoRowsOnPhones) {
    for (const char* locale : {"en", "de"}) {
        i18n::set_locale(locale);
        for (const Screen& s : PHONES) {
            SCOPED_TRACE(fmt::format("{} {}", locale, s.what));
            auto a = disk_page();
            a.surface_resized(s.w, s.h);
            const zem::FrameLayout l = lay_out(a.view(), s);
            // The list is the widest pane (a short window may set the
            // title in a pane of its own beside it).
            ASSERT_FALSE(l.scroll_areas.empty());
            zem::Rect list = l.scroll_areas[0].rect;
            for (const zem::ScrollArea& area : l.scroll_areas)
                if (area.rect.w > list.w) list = area.rect;
            // The rows: pressable areas across the list, not their buttons;
            // a row of the usual kind (the too-small disk's row is taller by
            // its reason, and is reached in the list like any other).
            float row = 0;
            for (const zem::HitRegion& r : l.regions)
                if (r.rect.w > list.w / 2 && r.rect.x >= list.x - 1 && r.rect.x + r.rect.w <= list.x + list.w + 1)
                    row = row == 0 ? r.rect.h : std::min(row, r.rect.h);
            ASSERT_GT(row, 0.0f) << "no row drawn in a list of " << list.h << " px";
            EXPECT_GE(list.h, 2 * row) << "a list of " << list.h << " px for rows of " << row << " px";
            const bool titled = std::any_of(l.access_nodes.begin(), l.access_nodes.end(), [](const zem::AccessNode& n) {
                return n.text == i18n::translate("disk.title");
            });
            if (s.h >= 640) {
                EXPECT_TRUE(titled) << "the title gave way with room to spare";
            }
        }
    }
}

// A phone turned and a short laptop window leave a page little height.
// There the disk page keeps its title and what to do (screen readers name
// the window after the title), the account form scrolls in a slot that
// shows several fields, a navigation card shows its picture and name
// together in the pane it scrolls in, and the Wi-Fi list shows rows.
TEST_F(TouchLayout, ShortWindowsKeepWhatEachPageIsFor) {
    // A window asked for at 900x500 draws its pages under a 36 px title band.
    const std::vector<Screen> screens = {
        PHONES[2], {"short window", 900, 500}, {"900x500 window", 900, 500 - 36, app::WindowSize{900, 500}}};
    // The wizard as the toolkit tells it the area its pages are drawn in.
    auto sized = [](app::InstallerApp& a, const Screen& s) {
        if (s.asked) a.requested_window_size = a.layout_size = *s.asked;
        a.surface_resized(s.w, s.h);
    };
    auto pane_of = [](const zem::FrameLayout& l, const zem::Rect& r) -> std::optional<zem::Rect> {
        for (const zem::ScrollArea& a : l.scroll_areas)
            if (r.x >= a.rect.x - 1 && r.x + r.w <= a.rect.x + a.rect.w + 1) return a.rect;
        return std::nullopt;
    };
    for (const char* locale : {"en", "de"}) {
        i18n::set_locale(locale);
        for (const Screen& s : screens) {
            SCOPED_TRACE(fmt::format("{} {}", locale, s.what));
            {
                auto a = disk_page();
                sized(a, s);
                const zem::FrameLayout l = lay_out(a.view(), s);
                // The subtitle says the list is below it or, set beside the
                // list, on its right.
                auto shown = [&](const char* key) {
                    return std::find_if(l.access_nodes.begin(), l.access_nodes.end(),
                                        [&](const zem::AccessNode& n) { return n.text == i18n::translate(key); });
                };
                const char* subtitle =
                    shown("disk.subtitle_beside") != l.access_nodes.end() ? "disk.subtitle_beside" : "disk.subtitle";
                for (const char* key : {"disk.title", subtitle}) {
                    const auto node = shown(key);
                    ASSERT_NE(node, l.access_nodes.end()) << key << " gave way";
                    EXPECT_LE(node->rect.y + node->rect.h, float(s.h)) << key;
                }
            }
            {
                auto a = make({true, true, true});
                a.update(Msg::GoTo{std::uint8_t(Page::Account), 0});
                sized(a, s);
                const zem::FrameLayout l = lay_out(a.view(), s);
                ASSERT_FALSE(l.scroll_areas.empty());
                const float slot = l.scroll_areas.front().rect.h;
                EXPECT_GE(slot, 0.5f * float(s.h)) << "the form scrolls in a slot of " << slot << " px";
            }
            {
                auto a = make({true, true, true});
                a.update(Msg::GoTo{std::uint8_t(Page::Navigation), 0});
                ASSERT_EQ(a.page, Page::Navigation);
                sized(a, s);
                const zem::FrameLayout l = lay_out(a.view(), s);
                for (const char* key : {"navigation.gestures_title", "navigation.buttons_title"}) {
                    SCOPED_TRACE(key);
                    const std::string title = i18n::translate(key);
                    const auto card = std::find_if(l.regions.begin(), l.regions.end(),
                                                   [&](const zem::HitRegion& r) { return r.text == title; });
                    const auto name = std::find_if(l.access_nodes.begin(), l.access_nodes.end(),
                                                   [&](const zem::AccessNode& n) { return n.text == title; });
                    ASSERT_NE(card, l.regions.end());
                    ASSERT_NE(name, l.access_nodes.end());
                    const auto pane = pane_of(l, card->rect);
                    ASSERT_TRUE(pane);
                    EXPECT_LE(name->rect.y + name->rect.h - card->rect.y, pane->h)
                        << "picture and name take " << name->rect.y + name->rect.h - card->rect.y << " px of a "
                        << pane->h << " px pane";
                    // The whole card fits too, with the focus ring drawn just
                    // outside it (3.5 px each side), so Tab shows it whole.
                    EXPECT_LE(card->rect.h + 2 * 3.5f, pane->h)
                        << "a " << card->rect.h << " px card in a " << pane->h << " px pane";
                }
            }
            {
                auto a = make({true, true, true});
                a.update(Msg::GoTo{std::uint8_t(Page::Wifi), 0});
                a.wireless.networks = {{"Home", true, 4}, {"Cafe", false, 2}, {"Office", true, 3}};
                sized(a, s);
                const zem::FrameLayout l = lay_out(a.view(), s);
                ASSERT_FALSE(l.scroll_areas.empty());
                const float pane = l.scroll_areas.front().rect.h;
                EXPECT_GE(pane, 3 * 56.0f) << "the list pane is " << pane << " px";
            }
        }
    }
    i18n::set_locale("en");
}

// A page arrives with its panes at their top: there, on phones upright and
// turned and in a short window, each navigation card lies whole inside the
// pane it scrolls in, its focus ring (3.5 px outside it) included, so its
// picture and name show together before any scroll or Tab (the title above
// the cards once pushed them out of a turned phone's 176 px pane).
TEST_F(TouchLayout, NavigationCardsArriveWholeInTheirPane) {
    const std::vector<Screen> screens = {PHONES[2], {"short window", 900, 500}, PHONES[1], PHONES[0]};
    for (const char* locale : {"en", "de", "ja"}) {
        i18n::set_locale(locale);
        for (const Screen& s : screens) {
            SCOPED_TRACE(fmt::format("{} {}", locale, s.what));
            auto a = make({true, true, true});
            a.update(Msg::GoTo{std::uint8_t(Page::Navigation), 0});
            ASSERT_EQ(a.page, Page::Navigation);
            a.surface_resized(s.w, s.h);
            const zem::FrameLayout l = lay_out(a.view(), s);
            for (const char* key : {"navigation.gestures_title", "navigation.buttons_title"}) {
                SCOPED_TRACE(key);
                const std::string title = i18n::translate(key);
                const auto card = std::find_if(l.regions.begin(), l.regions.end(),
                                               [&](const zem::HitRegion& r) { return r.text == title; });
                ASSERT_NE(card, l.regions.end()) << "the card is out of view";
                ASSERT_TRUE(card->scroll);
                const auto pane = std::find_if(l.scroll_areas.begin(), l.scroll_areas.end(),
                                               [&](const zem::ScrollArea& p) { return p.id == *card->scroll; });
                ASSERT_NE(pane, l.scroll_areas.end());
                const zem::Rect& c = card->rect;
                const zem::Rect& p = pane->rect;
                constexpr float ring = 3.5f;
                EXPECT_TRUE(c.y - ring >= p.y - 0.5f && c.y + c.h + ring <= p.y + p.h + 0.5f)
                    << describe(title, c) << " in a pane at y " << p.y << ", " << p.h << " px high";
            }
        }
    }
    i18n::set_locale("en");
}

// Texts drawn past their own rectangle (cut with an ellipsis, clipped by a
// field) and texts drawn over each other. Overlaps are sought on a layout
// where nothing scrolls: a scrolled area's content past its viewport lies
// under what is around it and is not seen.
std::vector<std::string> text_faults(const zem::FrameLayout& l, bool overlaps) {
    constexpr float slack = 1.5f;
    std::vector<std::pair<std::string, zem::Rect>> inks;
    std::vector<std::string> out;
    auto text = [&](const std::string& t, const zem::Rect& rect, const std::optional<zem::Rect>& ink) {
        if (t.empty() || !ink) return;
        if (ink->x < rect.x - slack || ink->y < rect.y - slack || ink->x + ink->w > rect.x + rect.w + slack ||
            ink->y + ink->h > rect.y + rect.h + slack)
            out.push_back(describe(t, rect) + ": cut, drawn " + describe(t, *ink));
        inks.emplace_back(t, *ink);
    };
    for (const zem::HitRegion& r : l.regions) text(r.text.value_or(""), r.rect, r.text_rect);
    for (const zem::AccessNode& n : l.access_nodes) text(n.text.value_or(""), n.rect, n.text_rect);
    for (std::size_t i = 0; overlaps && i < inks.size(); ++i)
        for (std::size_t j = i + 1; j < inks.size(); ++j) {
            const zem::Rect& a = inks[i].second;
            const zem::Rect& b = inks[j].second;
            const float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
            const float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
            if (w > slack && h > slack)
                out.push_back(describe(inks[i].first, a) + " overlaps " + describe(inks[j].first, b));
        }
    return out;
}

// A text that tells the user what to do or names a choice wraps rather than
// losing its end, and never runs into another, in every language of the
// catalogue, on the phones where they were cut: the Wi-Fi page's buttons,
// the account page's placeholders, the fingerprint page's instructions and
// the security page's methods.
TEST_F(TouchLayout, InstructionsAndChoicesAreShownWhole) {
    const std::vector<Screen> screens = {PHONES[0], PHONES[1], {"phone", 412, 915}, PHONES[2]};
    const std::vector<std::pair<Page, bool>> pages = {
        {Page::Wifi, true}, {Page::Account, false}, {Page::Security, true}, {Page::FingerprintEnroll, true}};
    for (const char* locale : {"en", "de", "fr", "es", "pt", "ru", "hi", "ja", "ko", "zh"}) {
        i18n::set_locale(locale);
        for (const auto& [page, configure] : pages) {
            for (const Screen& s : screens) {
                SCOPED_TRACE(fmt::format("{} page {} {}", locale, int(page), s.what));
                auto a = make({configure, true, true});
                a.update(Msg::GoTo{std::uint8_t(page), 0});
                ASSERT_EQ(a.page, page);
                a.surface_resized(s.w, s.h);
                auto faults = text_faults(lay_out(a.view(), s), false);
                const Screen tall{s.what, s.w, 3 * s.h};
                a.surface_resized(tall.w, tall.h);
                for (std::string& f : text_faults(lay_out(a.view(), tall), true))
                    if (f.find("overlaps") != std::string::npos) faults.push_back(std::move(f));
                EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
            }
        }
    }
}

// Back sits at the header's left end on every page that has it, in both
// scenarios, whether the page centres its content or not.
TEST_F(TouchLayout, BackHasOnePlace) {
    const Screen phone = PHONES[0];
    std::vector<std::string> seen;
    for (bool configure : {false, true}) {
        auto a = make({configure, true, true});
        for (std::uint8_t p = 0; p < app::PAGE_COUNT; ++p) {
            a.update(Msg::GoTo{p, 0});
            if (a.page != Page(p) || !app::page_row(a.page).has_back()) continue;
            a.surface_resized(phone.w, phone.h);
            const auto back = control_showing(lay_out(a.view(), phone), i18n::translate("common.back"));
            ASSERT_TRUE(back) << "page " << int(p) << (configure ? " (configure)" : " (install)");
            EXPECT_LE(back->x, 24.0f + 1.0f)
                << "page " << int(p) << (configure ? " (configure)" : " (install)") << ": Back at x " << back->x;
            seen.push_back(fmt::format("{}{}", configure ? "c" : "i", int(p)));
        }
    }
    // Both scenarios reached pages with Back.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return s[0] == 'i'; }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return s[0] == 'c'; }));
}

// Every network's row takes a finger and reads as the add-manually line
// under it, scanned or added by hand: the one added by hand was a 42 px
// target with a name smaller than the lines around it.
TEST_F(TouchLayout, NetworkRowsAreLinesOfTheList) {
    std::vector<Screen> screens = PHONES;
    screens.push_back({"laptop", 1366, 768});
    for (const Screen& s : screens) {
        SCOPED_TRACE(s.what);
        auto a = make({true, true, true});
        a.update(Msg::GoTo{std::uint8_t(Page::Wifi), 0});
        a.wireless.networks = {{"Home", true, 4}};
        a.update(Msg::OpenHiddenNetwork{});
        a.update(Msg::SetHiddenSsid{"Cafe"});
        a.update(Msg::ConnectHidden{});
        fx->run_jobs();
        fx->deliver(a);
        ASSERT_EQ(a.wireless.connected, 1u);
        a.surface_resized(s.w, s.h);
        const zem::FrameLayout l = lay_out(a.view(), s);
        const zem::HitRegion* manual = region_showing(l, i18n::translate("wireless.add_manually"));
        ASSERT_NE(manual, nullptr);
        for (const char* ssid : {"Home", "Cafe"}) {
            SCOPED_TRACE(ssid);
            const auto row = control_showing(l, ssid);
            const auto name = std::find_if(l.access_nodes.begin(), l.access_nodes.end(),
                                           [&](const zem::AccessNode& n) { return n.text == ssid; });
            ASSERT_TRUE(row);
            ASSERT_NE(name, l.access_nodes.end());
            EXPECT_GE(row->h, app::MIN_TOUCH_TARGET);
            EXPECT_NEAR(row->h, manual->rect.h, 1.0f);
            // The add-manually line's title size (its region records the
            // smaller "›" after it).
            ASSERT_TRUE(name->text_size);
            EXPECT_NEAR(*name->text_size, zem::Canvas::new_software(s.w, s.h).responsive_text_px(16.0f), 0.5f);
        }
    }
}

// Switched on without a TPM, encryption warns that the password will be
// asked at every boot, and a target too small once encrypted is refused.
// On a phone the form is taller than the screen: the switch must be in view
// where the user finds it, stay exactly there when tapped (so a second tap
// at the same place switches it off), and what it brings must show at once,
// above Continue, without covering it.
TEST_F(TouchLayout, SwitchingEncryptionOnKeepsTheSwitchInPlace) {
    for (const Screen& s : PHONES) {
        SCOPED_TRACE(s.what);
        auto a = disk_page();
        a.tpm_present = false;
        // A target that holds the system only without encryption.
        a.update(Msg::SelectPartition{1, 1});
        ASSERT_FALSE(app::is_none(a.disk.target));
        a.set_page(Page::Account);
        a.surface_resized(s.w, s.h);
        const std::string title = i18n::translate("account.encrypt_title");
        auto switch_in_view = [&](const zem::FrameLayout& l) -> std::optional<zem::Rect> {
            const zem::HitRegion* next = region_showing(l, i18n::translate("common.continue"));
            const zem::HitRegion* sw = region_showing(l, title);
            if (!next || !sw) return std::nullopt;
            EXPECT_GE(sw->rect.y, 0.0f) << describe(title, sw->rect);
            // Above Continue, or on a short window beside it on its line.
            const bool beside = sw->rect.x + sw->rect.w <= next->rect.x && sw->rect.y < next->rect.y + next->rect.h &&
                                next->rect.y < sw->rect.y + sw->rect.h;
            EXPECT_TRUE(sw->rect.y + sw->rect.h <= next->rect.y || beside)
                << describe(title, sw->rect) << " is neither above Continue nor beside it";
            return sw->rect;
        };
        const auto before = switch_in_view(lay_out(a.view(), s));
        ASSERT_TRUE(before) << "no switch or Continue on the page";

        a.update(Msg::ToggleEncrypt{});
        ASSERT_TRUE(a.account.encrypt);
        const zem::FrameLayout l = lay_out(a.view(), s);
        const auto after = switch_in_view(l);
        ASSERT_TRUE(after) << "the switch left the screen when switched on";
        EXPECT_FLOAT_EQ(after->x, before->x);
        EXPECT_FLOAT_EQ(after->y, before->y) << "the switch moved when tapped";

        const zem::HitRegion* next = region_showing(l, i18n::translate("common.continue"));
        std::vector<std::string> lines = {i18n::translate("account.encrypt_no_tpm")};
        for (const zem::AccessNode& n : l.access_nodes)
            if (n.live && n.text && *n.text != lines[0]) lines.push_back(*n.text);
        ASSERT_EQ(lines.size(), 2u) << "no refusal shown for a target too small once encrypted";
        for (const std::string& line : lines) {
            auto node = std::find_if(l.access_nodes.begin(), l.access_nodes.end(),
                                     [&](const zem::AccessNode& n) { return n.text == line; });
            ASSERT_NE(node, l.access_nodes.end()) << line;
            EXPECT_GE(node->rect.y, 0.0f) << describe(line, node->rect);
            EXPECT_LE(node->rect.y + node->rect.h, next->rect.y)
                << describe(line, node->rect) << " is not above Continue at " << next->rect.y;
            const bool apart = node->rect.y + node->rect.h <= after->y || node->rect.y >= after->y + after->h;
            EXPECT_TRUE(apart) << describe(line, node->rect) << " covers the switch " << describe(title, *after);
        }

        a.update(Msg::ToggleEncrypt{});
        const auto off = switch_in_view(lay_out(a.view(), s));
        ASSERT_TRUE(off) << "the switch left the screen when switched off";
        EXPECT_FLOAT_EQ(off->y, before->y) << "the switch moved when switched off";
    }
}

// The line saying why Continue does not answer goes once the form is
// complete; the switch and Continue, which a finger is about to tap then,
// stay where they were drawn (once, the line under Continue took them 63 px
// up, and the tap on Continue missed).
TEST_F(TouchLayout, CompletingTheFormMovesNeitherTheSwitchNorContinue) {
    for (const Screen& s : PHONES) {
        SCOPED_TRACE(s.what);
        auto a = disk_page();
        a.update(Msg::SelectPartition{1, 1});
        a.set_page(Page::Account);
        a.surface_resized(s.w, s.h);
        const std::string title = i18n::translate("account.encrypt_title");
        const std::string cont = i18n::translate("common.continue");
        auto places = [&] {
            const zem::FrameLayout l = lay_out(a.view(), s);
            const zem::HitRegion* next = region_showing(l, cont);
            const zem::HitRegion* sw = region_showing(l, title);
            EXPECT_TRUE(next && sw) << "no switch or Continue on the page";
            return next && sw ? std::optional(std::pair(next->rect, sw->rect)) : std::nullopt;
        };
        const auto before = places();
        a.account.username = "ann";
        a.account.hostname = "box";
        a.account.password = a.account.password_confirm = "secret";
        const auto after = places();
        ASSERT_TRUE(before && after);
        EXPECT_FLOAT_EQ(after->first.y, before->first.y) << "Continue moved as the form became complete";
        EXPECT_FLOAT_EQ(after->second.y, before->second.y) << "the switch moved as the form became complete";
    }
}

// The lines switching encryption on brings sit above the switch, so the
// switch takes another place in the page's order each time it is flipped;
// the toolkit keeps a focus by that place. Each flip asks for the focus with
// a new request, so a keyboard user who flipped it stays on it.
TEST_F(TouchLayout, AFlippedEncryptionSwitchAsksForTheFocus) {
    const Screen& s = PHONES.front();
    auto a = disk_page();
    a.tpm_present = false;
    a.update(Msg::SelectPartition{1, 1});
    a.set_page(Page::Account);
    a.surface_resized(s.w, s.h);
    const std::string title = i18n::translate("account.encrypt_title");
    auto switch_region = [&] {
        const zem::FrameLayout l = lay_out(a.view(), s);
        const zem::HitRegion* sw = region_showing(l, title);
        return sw ? std::optional<zem::HitRegion>(*sw) : std::nullopt;
    };
    const auto before = switch_region();
    ASSERT_TRUE(before);
    std::set<std::uint32_t> asked;
    std::optional<zem::LayoutId> place = before->id;
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        a.update(Msg::ToggleEncrypt{});
        const auto now = switch_region();
        ASSERT_TRUE(now);
        EXPECT_NE(now->id, *place) << "the switch kept its place: nothing above it came or went";
        place = now->id;
        ASSERT_TRUE(now->take_focus.has_value()) << "the flipped switch does not ask for the focus";
        EXPECT_TRUE(asked.insert(*now->take_focus).second) << "a request already made is asked again";
    }
}

} // namespace

} // namespace touch_layout_test
