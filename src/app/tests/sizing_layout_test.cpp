// The disk page's changes as a phone lays them out, in every language: the
// labels of Discard and Apply and the busy dialog's text drawn whole, the
// subtitle beside the list saying where the list is, and the sizing dialogs
// stopping at whole sizes, by their keys and by the steps a finger taps.

#include "app_fixture.hpp"
#include "app/disk_editor.hpp"
#include "app/pages/disk_page.hpp"
#include "support/view_probe.hpp"

#include <fmt/format.h>
#include <zem/canvas/canvas.hpp>
#include <zem/frame/layout_and_draw.hpp>
#include <zem/input/keys.hpp>

#include <algorithm>
#include <functional>

namespace sizing_layout_test {

namespace {

using app::Msg;

constexpr std::uint64_t M = 1ull << 20;
constexpr std::uint64_t G = 1ull << 30;
constexpr std::uint64_t GB = 1'000'000'000;

const std::vector<const char*> LANGUAGES = {"en", "de", "es", "fr", "hi", "ja", "ko", "pt", "ru", "zh"};

struct Screen {
    const char* what;
    std::uint32_t w, h;
};
// Logical pixels: a 1080x2340 phone at scale 3, a small phone, the first
// one turned, and the walks' phone-sized window, whose width lets German's
// Discard and Apply all but fit side by side.
const std::vector<Screen> PHONES = {
    {"phone upright", 360, 780}, {"small phone", 360, 640}, {"phone turned", 780, 360}, {"phone window", 412, 915}};

zem::FrameLayout lay_out(const zem::Element& root, const Screen& s) {
    zem::Canvas canvas = zem::Canvas::new_software(s.w, s.h);
    zem::FrameLayout layout;
    zem::layout_and_draw(root, canvas, zem::Rect{0, 0, float(s.w), float(s.h)}, layout, 1);
    zem::open_far_rows(layout);
    return layout;
}

bool inside(const zem::Rect& in, const zem::Rect& o) {
    constexpr float slack = 1.5f;
    return in.x >= o.x - slack && in.y >= o.y - slack && in.x + in.w <= o.x + o.w + slack &&
           in.y + in.h <= o.y + o.h + slack;
}

// Where `text` was drawn cut short, or missing: a button's label cut is
// recorded at its whole width, past its button.
std::optional<std::string> cut(const zem::FrameLayout& l, const std::string& text) {
    for (const zem::HitRegion& r : l.regions)
        if (r.text == text && r.text_rect)
            return inside(*r.text_rect, r.rect) ? std::nullopt
                                                : std::optional(fmt::format("button \"{}\" {}x{} draws it {} wide",
                                                                            text, r.rect.w, r.rect.h, r.text_rect->w));
    for (const zem::AccessNode& n : l.access_nodes)
        if (n.text == text && n.text_rect)
            return inside(*n.text_rect, n.rect) ? std::nullopt
                                                : std::optional(fmt::format("text \"{}\" {} wide drawn {} wide", text,
                                                                            n.rect.w, n.text_rect->w));
    return fmt::format("\"{}\" is not on the screen", text);
}

bool shows(const zem::FrameLayout& l, const std::string& text) {
    return std::any_of(l.access_nodes.begin(), l.access_nodes.end(),
                       [&](const zem::AccessNode& n) { return n.text == text; });
}

class SizingLayout : public apptest::WizardTest {
protected:
    static void SetUpTestSuite() { apptest::use_default_theme(); }

    // The disk page with a partition of 80 GB and free space after it.
    app::InstallerApp disk_page(const Screen& s) {
        auto a = make();
        fx->disks = {support::make_disk(
            "/dev/sda", 128 * G,
            {{"/dev/sda1", std::nullopt, std::nullopt, M, 80 * GB, 1, false, false},
             {"/dev/sda", std::nullopt, std::nullopt, M + 80 * GB, 128 * G - 80 * GB - 2 * M, 0, true, false}})};
        a.disk.rows = app::disk_rows(fx->disks);
        a.layout_size = {s.w, s.h};
        a.surface_resized(s.w, s.h);
        a.update(Msg::GoTo{static_cast<std::uint8_t>(app::Page::Disk), 0});
        return a;
    }
};

} // namespace

// A staged change's Discard and Apply, and the dialog shown while it is
// applied, hold their whole text wherever the screen has room for it: the
// German "Änderungen anwenden" and "Änderungen werden angewendet…" were cut
// on a phone.
TEST_F(SizingLayout, ChangesLabelsAreDrawnWhole) {
    for (const char* language : LANGUAGES) {
        i18n::set_locale(language);
        for (const Screen& s : PHONES) {
            SCOPED_TRACE(fmt::format("{} {}", language, s.what));
            auto a = disk_page(s);
            a.update(Msg::StageDelete{0, 0});
            ASSERT_FALSE(a.disk.staged_ops.empty());
            const zem::FrameLayout page = lay_out(a.view(), s);
            for (const char* key : {"disk.discard", "disk.apply"})
                if (auto fault = cut(page, i18n::translate(key))) ADD_FAILURE() << *fault;

            a.update(Msg::AskApply{});
            a.update(Msg::ConfirmApply{});
            ASSERT_TRUE(a.dialog_is<app::Applying>());
            if (auto fault = cut(lay_out(a.view(), s), i18n::translate("disk.applying"))) ADD_FAILURE() << *fault;
            drop_jobs();
        }
    }
}

// Discard and Apply, one under the other, stand in the middle of the page,
// and each label in the middle of its button, in every language: the pair
// once stood half the actions row's gap right of the middle, its labels
// with it.
TEST_F(SizingLayout, StackedChangesButtonsAreCentred) {
    for (const char* language : LANGUAGES) {
        i18n::set_locale(language);
        for (const Screen& s : PHONES) {
            SCOPED_TRACE(fmt::format("{} {}", language, s.what));
            auto a = disk_page(s);
            a.update(Msg::StageDelete{0, 0});
            const zem::FrameLayout l = lay_out(a.view(), s);
            const std::string discard = i18n::translate("disk.discard"), apply = i18n::translate("disk.apply");
            const bool stacked = !app::pair_fits_beside(discard, apply, a.layout_size);
            for (const std::string& label : {discard, apply}) {
                const auto b = std::find_if(l.regions.begin(), l.regions.end(),
                                            [&](const zem::HitRegion& r) { return r.text == label; });
                ASSERT_NE(b, l.regions.end()) << label;
                ASSERT_TRUE(b->text_rect) << label;
                const float middle = b->rect.x + b->rect.w / 2;
                EXPECT_NEAR(b->text_rect->x + b->text_rect->w / 2, middle, 1.0f) << label << " in its button";
                if (stacked) {
                    EXPECT_NEAR(middle, float(s.w) / 2, 1.0f) << label << " on the page";
                }
            }
            drop_jobs();
        }
    }
    i18n::set_locale("en");
}

// Beside the list (a phone turned) the subtitle says the list is there, not
// below; above the list it says below.
TEST_F(SizingLayout, TheSubtitleSaysWhereTheListIs) {
    struct Row {
        Screen screen;
        const char* shown;
        const char* not_shown;
    };
    const std::vector<Row> rows = {
        {PHONES[2], "disk.subtitle_beside", "disk.subtitle"},
        {{"laptop", 1366, 768}, "disk.subtitle", "disk.subtitle_beside"},
    };
    for (const char* language : {"en", "de", "ja"}) {
        i18n::set_locale(language);
        for (const Row& r : rows) {
            SCOPED_TRACE(fmt::format("{} {}", language, r.screen.what));
            auto a = disk_page(r.screen);
            const zem::FrameLayout l = lay_out(a.view(), r.screen);
            EXPECT_TRUE(shows(l, i18n::translate(r.shown)));
            EXPECT_FALSE(shows(l, i18n::translate(r.not_shown)));
        }
    }
}

// A phone turned shows the welcome page's every text, and the account
// page's title with its first field and that field's name, whole above the
// page's buttons, in every language: they once lay below a fold nothing
// pointed to, the page showing little but its buttons.
TEST_F(SizingLayout, TurnedPhoneShowsWelcomeAndAccountTops) {
    const Screen turned = PHONES[2];
    auto whole = [&](const zem::FrameLayout& l, const std::string& text) -> std::optional<std::string> {
        const auto node = std::find_if(l.access_nodes.begin(), l.access_nodes.end(),
                                       [&](const zem::AccessNode& n) { return n.text == text; });
        std::optional<zem::Rect> at;
        if (node != l.access_nodes.end()) at = node->rect;
        for (const zem::HitRegion& r : l.regions)
            if (!at && r.text == text) at = r.rect;
        if (!at) return fmt::format("\"{}\" is not on the page", text);
        const zem::Rect window{0, 0, float(turned.w), float(turned.h)};
        for (const zem::ScrollArea& pane : l.scroll_areas)
            if (at->x < pane.rect.x + pane.rect.w && at->x + at->w > pane.rect.x && at->y < pane.rect.y + pane.rect.h &&
                at->y + at->h > pane.rect.y && !inside(*at, pane.rect))
                return fmt::format("\"{}\" at y {}..{}, outside its pane's {}..{}", text, at->y, at->y + at->h,
                                   pane.rect.y, pane.rect.y + pane.rect.h);
        if (!inside(*at, window)) return fmt::format("\"{}\" at y {}, outside the window", text, at->y);
        return std::nullopt;
    };
    for (const char* language : LANGUAGES) {
        i18n::set_locale(language);
        SCOPED_TRACE(language);
        auto a = make();
        a.layout_size = {turned.w, turned.h};
        a.surface_resized(turned.w, turned.h);
        a.update(Msg::GoTo{static_cast<std::uint8_t>(app::Page::Welcome), 0});
        zem::FrameLayout l = lay_out(a.view(), turned);
        for (const char* key : {"welcome.title", "welcome.subtitle", "welcome.bullet_1", "welcome.bullet_2",
                                "welcome.bullet_3", "welcome.bullet_4", "welcome.duration", "welcome.cta"})
            if (auto fault = whole(l, i18n::translate(key))) ADD_FAILURE() << *fault;

        a.update(Msg::GoTo{static_cast<std::uint8_t>(app::Page::Account), 0});
        l = lay_out(a.view(), turned);
        for (const char* key : {"account.title", "account.username"})
            if (auto fault = whole(l, i18n::translate(key))) ADD_FAILURE() << key << ": " << *fault;
        // The field itself, in the form's pane.
        const auto field = std::find_if(l.regions.begin(), l.regions.end(), [](const zem::HitRegion& r) {
            return r.action.as<zem::HitAction::TextEdit>() != nullptr;
        });
        ASSERT_NE(field, l.regions.end());
        ASSERT_FALSE(l.scroll_areas.empty());
        const zem::Rect pane = l.scroll_areas.front().rect;
        EXPECT_TRUE(inside(field->rect, pane))
            << "the first field at y " << field->rect.y << ".." << field->rect.y + field->rect.h << ", its pane "
            << pane.y << ".." << pane.y + pane.h;
        drop_jobs();
    }
    i18n::set_locale("en");
}

// The resize dialog moves by whole tenths of a GB (whole MiB under 1 GB):
// its arrow keys one step, its two step buttons one step, from a size on a
// step or between two, never past its ends; a size on a step is one the
// dialog writes exactly.
TEST_F(SizingLayout, TheResizeDialogStepsByWholeSizes) {
    const Screen phone = PHONES[0];
    auto a = disk_page(phone);
    a.update(Msg::OpenResize{0, 0});
    settle(a);
    auto* dlg = a.dialog_as<app::ResizeDialog>();
    ASSERT_TRUE(dlg);
    dlg->min = 12'345'678'848;
    ASSERT_GT(dlg->max, 80 * GB);

    auto slider = [&]() -> const zem::HitAction::Slider* {
        static zem::FrameLayout l;
        l = lay_out(a.view(), phone);
        for (const zem::HitRegion& r : l.regions)
            if (const auto* s = r.action.as<zem::HitAction::Slider>()) return s;
        return nullptr;
    };
    auto by_key = [&](std::uint32_t keysym) {
        const auto* s = slider();
        EXPECT_TRUE(s);
        if (!s) return;
        auto v = zem::keys::slider_key_value(keysym, s->value, s->step);
        ASSERT_TRUE(v);
        a.update(Msg::ResizeSlider{*v});
    };
    // The step buttons are icons, named by their tooltips.
    auto by_button = [&](const char* key) {
        const zem::FrameLayout l = lay_out(a.view(), phone);
        for (const zem::HitRegion& r : l.regions)
            if (r.tooltip == i18n::translate(key))
                if (const auto* p = r.action.as<zem::HitAction::Press>(); p && p->on_press) {
                    EXPECT_GE(std::min(r.rect.w, r.rect.h), app::MIN_TOUCH_TARGET) << key;
                    a.update(*p->on_press->get<app::Msg>());
                    return;
                }
        // At an end of the range it takes no press, and the size stays.
    };
    struct Step {
        std::uint64_t from;
        std::function<void()> move;
        std::uint64_t to;
    };
    const auto right = [&] { by_key(zem::keys::kRight); };
    const auto left = [&] { by_key(zem::keys::kLeft); };
    const auto larger = [&] { by_button("disk.size_larger"); };
    const auto smaller = [&] { by_button("disk.size_smaller"); };
    const std::uint64_t top = dlg->max;
    const std::vector<Step> steps = {
        {40 * GB, right, 40 * GB + GB / 10},
        {40 * GB, left, 40 * GB - GB / 10},
        {40 * GB, larger, 40 * GB + GB / 10},
        {40 * GB, smaller, 40 * GB - GB / 10},
        {37'430'000'000, larger, 37'500'000'000},
        {37'430'000'000, smaller, 37'400'000'000},
        // A step rounded down to a MiB is still on it.
        {38 * GB - 100'000, larger, 38'100'000'000},
        {38 * GB - 100'000, smaller, 37'900'000'000},
        {dlg->min, smaller, dlg->min},
        {dlg->min, left, dlg->min},
        {top, larger, top},
        {top, right, top},
    };
    for (const Step& s : steps) {
        a.dialog_as<app::ResizeDialog>()->size = s.from;
        s.move();
        const std::uint64_t got = a.dialog_as<app::ResizeDialog>()->size;
        SCOPED_TRACE(fmt::format("from {} to {}, got {}", s.from, s.to, got));
        // Aligned to a MiB, within one below the step.
        EXPECT_LE(got, s.to);
        EXPECT_LT(s.to - got, M);
        EXPECT_TRUE(got == s.to || got % M == 0);
    }
}

} // namespace sizing_layout_test
