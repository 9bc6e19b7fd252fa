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
