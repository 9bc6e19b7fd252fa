// The wizard's own parts drawn in the project's theme and measured against
// what lies behind them: what a user must see to find a control or a card
// stands out by at least 3:1, and a text by at least 4.5:1.

#include "app_fixture.hpp"
#include "app/pages/disk_page.hpp"
#include "app/pages/page_parts.hpp"
#include "app/pages/pages.hpp"
#include "app/scaffolds.hpp"

#include <fmt/format.h>
#include <zem/canvas/canvas.hpp>
#include <zem/frame/layout_and_draw.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

namespace contrast_test {

namespace {

using app::Msg;
using app::Page;

constexpr std::uint64_t G = 1ull << 30;

double luminance(zem::Color c) {
    auto lin = [](float v) { return v <= 0.04045f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(zem::Color a, zem::Color b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The strongest contrast against `bg` of a pixel in `r`: where the part is
// drawn at its full colour.
double strongest(const zem::Canvas& canvas, const zem::Rect& r, zem::Color bg) {
    const auto w = static_cast<int>(canvas.width());
    const auto h = static_cast<int>(canvas.height());
    double best = 1.0;
    for (int y = std::max(0, int(r.y)); y < std::min(h, int(std::ceil(r.y + r.h))); ++y)
        for (int x = std::max(0, int(r.x)); x < std::min(w, int(std::ceil(r.x + r.w))); ++x) {
            const auto p = canvas.software()->pixel(std::uint32_t(x), std::uint32_t(y));
            best = std::max(best, contrast(zem::Color{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1}, bg));
        }
    return best;
}

const std::string BLANK_SVG = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";

// One part of a page, drawn alone on the page's grey at `rect`; `measured`
// is where only that part is drawn.
struct AlonePart {
    const char* name;
    std::function<zem::Element()> make;
    zem::Rect rect;
    zem::Rect measured;
    bool focused = false; // drawn as the keyboard's focus leaves it
};

// The strongest contrast to the page's grey within the part's measured area.
double contrast_alone(const AlonePart& p) {
    const zem::Color grey = app::PAGE_GREY;
    zem::Canvas canvas = zem::Canvas::new_software(320, 300);
    canvas.clear_color(grey);
    zem::FrameLayout layout;
    zem::layout_and_draw(p.make(), canvas, p.rect, layout, 1);
    if (p.focused) {
        if (layout.regions.empty()) {
            ADD_FAILURE() << "nothing to focus";
            return 1.0;
        }
        zem::FrameLayout again;
        again.focused = layout.regions.front().id;
        canvas.clear_color(grey);
        zem::layout_and_draw(p.make(), canvas, p.rect, again, 1);
    }
    return strongest(canvas, p.measured, grey);
}

class Contrast : public apptest::ThemedWizardTest {};

// The edges that tell a white card or an unmarked choice from the page's
// grey, each drawn alone on that grey and measured along its edge (away
// from any text it holds).
TEST_F(Contrast, CardEdgesStandOutFromThePage) {
    const std::vector<AlonePart> parts = {
        // The frame is at the top of the card, its texts below it.
        {"unmarked navigation card",
         [] { return app::navigation_card("Gestures", "Swipe", BLANK_SVG, false, Msg::Next{}, zem::Color{}, 96); },
         {0, 0, 300, 260},
         {0, 12, 300, 10}},
        {"info card", [] { return app::info_card(std::nullopt, {"Text"}); }, {20, 20, 260, 120}, {17, 50, 6, 40}},
        {"unselected choice row",
         [] { return app::choice_row("English", std::nullopt, false, Msg::Next{}); },
         {20, 20, 260, 52},
         {17, 40, 6, 12}},
    };
    for (const AlonePart& p : parts) {
        SCOPED_TRACE(p.name);
        EXPECT_GE(contrast_alone(p), 3.0);
    }
}

// What shows where the user is and what is chosen, each drawn alone on the
// page's grey and measured where only that part is drawn: the ring around
// the focused control, the outline of the chosen navigation card and the
// edge of the chosen security method, the progress bar's fill and its
// empty track, the turning ring, and the page-step dots not yet reached.
TEST_F(Contrast, MarksOfFocusChoiceAndProgressStandOut) {
    auto bar = [] {
        zem::ProgressBar b;
        b.color = zem::theme::palette().accent;
        b.value = 0.5f;
        return zem::Element(b);
    };
    const std::vector<AlonePart> parts = {
        // A plain button draws no fill of its own: what stands out around
        // its label is the ring, 2 px outside it.
        {"focus ring",
         [] { return app::parts::plain_button("Skip", Msg::Next{}); },
         {40, 40, 200, 44},
         {36, 60, 5, 4},
         true},
        {"marked navigation card",
         [] {
             return app::navigation_card("Gestures", "Swipe", BLANK_SVG, true, Msg::Next{},
                                         zem::theme::palette().accent, 96);
         },
         {0, 0, 300, 260},
         {0, 12, 300, 10}},
        {"chosen security method",
         [] { return app::security_method_row("PIN", "Four digits", true, app::SecurityMethod(0)); },
         {20, 20, 280, 80},
         {17, 50, 6, 6}},
        {"progress fill", bar, {20, 20, 280, 20}, {30, 22, 100, 16}},
        {"progress track", bar, {20, 20, 280, 20}, {200, 20, 90, 20}},
        {"turning ring",
         [] {
             zem::Spinner s;
             s.color = zem::theme::palette().accent;
             s.size = 64;
             s.stroke = 4;
             s.phase = 0.0f;
             return zem::Element(s);
         },
         {20, 20, 64, 64},
         {20, 20, 64, 64}},
        // Six dots with the first current: the last ones are those not yet
        // reached.
        {"dots not reached", [] { return app::progress_dots(0, 6); }, {20, 20, 200, 6}, {60, 20, 30, 6}},
    };
    for (const AlonePart& p : parts) {
        SCOPED_TRACE(p.name);
        EXPECT_GE(contrast_alone(p), 3.0);
    }
}

// On the disk page: the edge of a disk's white card, and the title of a gap
// an MBR table has no entry left for, which is set apart but must still read
// against the card.
TEST_F(Contrast, DiskPageCardAndUnusableGapRead) {
    drop_jobs();
    fx = std::make_shared<support::RecordingEffects>();
    effects_made.push_back(fx);
    fx->home = true;
    fx->system_size = 10'000'000'000;
    std::vector<disks::Partition> full;
    for (std::uint32_t n = 1; n <= 4; ++n)
        full.push_back({"/dev/sdd" + std::to_string(n), std::nullopt, "ext4", n * G, G - (1 << 20), n, false, false});
    full.push_back({"/dev/sdd", std::nullopt, std::nullopt, 5 * G, 40 * G, 0, true, false});
    fx->disks = {support::make_disk("/dev/sdd", 64 * G, full, "msdos")};
    app::InstallerApp a(std::nullopt, false, false, fx);
    a.set_sender(fx->sender());
    a.first_frame_shown();
    settle(a);
    a.set_page(Page::Disk);
    a.surface_resized(412, 915);
    zem::Canvas canvas = zem::Canvas::new_software(412, 915);
    zem::FrameLayout l;
    zem::layout_and_draw(a.view(), canvas, zem::Rect{0, 0, 412, 915}, l, 1);

    // The disk's own row spans its card.
    const auto row = std::find_if(l.regions.begin(), l.regions.end(), [](const zem::HitRegion& r) {
        return r.inner_text && r.inner_text->find("68.7\u00a0GB") != std::string::npos;
    });
    ASSERT_NE(row, l.regions.end()) << "no row for the disk";
    // Left of the row's texts: the page's grey, the card's edge, its white.
    EXPECT_GE(strongest(canvas, zem::Rect{row->rect.x - 24, row->rect.y + row->rect.h / 2 - 4, 20, 8}, app::PAGE_GREY),
              3.0)
        << "the card's edge left of x " << row->rect.x;

    const std::string gap = i18n::translate("disk.free_space");
    const auto title = std::find_if(l.access_nodes.begin(), l.access_nodes.end(),
                                    [&](const zem::AccessNode& n) { return n.text == gap && n.text_rect; });
    ASSERT_NE(title, l.access_nodes.end()) << "no unusable gap shown";
    EXPECT_GE(strongest(canvas, *title->text_rect, zem::theme::palette().surface), 4.5);
}

// The fingerprint page's step numbers, on the page's grey, read as text.
TEST_F(Contrast, FingerprintStepDigitsRead) {
    auto a = make({true, true, true});
    a.update(Msg::GoTo{std::uint8_t(Page::FingerprintEnroll), 0});
    ASSERT_EQ(a.page, Page::FingerprintEnroll);
    a.surface_resized(412, 915);
    zem::Canvas canvas = zem::Canvas::new_software(412, 915);
    zem::FrameLayout l;
    zem::layout_and_draw(a.view(), canvas, zem::Rect{0, 0, 412, 915}, l, 1);
    for (const char* digit : {"1", "2", "3"}) {
        SCOPED_TRACE(digit);
        const auto node = std::find_if(l.access_nodes.begin(), l.access_nodes.end(),
                                       [&](const zem::AccessNode& n) { return n.text == digit && n.text_rect; });
        ASSERT_NE(node, l.access_nodes.end());
        EXPECT_GE(strongest(canvas, *node->text_rect, app::PAGE_GREY), 4.5);
    }
}

// The disk rows' icon buttons at scale 1, at the sizes the rows give them
// from a small phone to a laptop: their thin strokes, smoothed over whole
// pixels, must still stand out from the white card.
TEST_F(Contrast, RowIconsStandOutAtScaleOne) {
    const zem::Color white = zem::theme::palette().surface;
    for (const char* name : {"navigation/full-screen-expand", "actions/delete", "actions/add"}) {
        for (std::uint32_t h : {640u, 768u, 800u, 915u, 1080u}) {
            const std::uint32_t px = app::row_metrics({1280, h}).button;
            SCOPED_TRACE(fmt::format("{} at {} px (a window {} high)", name, px, h));
            zem::Button b;
            b.content = zem::icon_image_data(name, px);
            b.on_press = zem::Message(1);
            b.style = zem::ButtonStyle::Plain;
            b.width = b.height = zem::Length::px(44);
            b.icon_size = zem::Length::px(float(px));
            zem::Canvas canvas = zem::Canvas::new_software(64, 64);
            canvas.clear_color(white);
            zem::FrameLayout layout;
            zem::layout_and_draw(zem::Element(std::move(b)), canvas, zem::Rect{10, 10, 44, 44}, layout, 1);
            EXPECT_GE(strongest(canvas, zem::Rect{10, 10, 44, 44}, white), 3.0);
        }
    }
}

} // namespace

} // namespace contrast_test
