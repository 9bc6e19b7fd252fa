// A control brought into view by a tap or by Tab shows whole with what is
// drawn around it when it holds the focus: a field's outline, a button's
// ring. One stopped exactly at the viewport's edge has that edge cut.
#include "fields_fixture.hpp"
#include "input_internal.hpp"
#include "text_fields.hpp"
#include <zem/shell/draw_frame.hpp>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace reveal_ring_test {

namespace {

using zem::HitAction;
using zem::HitRegion;
using zem::LayoutId;

enum class Control { Field, Button, TallField };
enum class Edge { Top, Bottom };

// A form drawn as the shell draws it, without a compositor, in a window of
// 360 x 600 at a buffer scale: a scroll holding 700 px of other content,
// then a field, a button and a field taller than the window, then 700 px
// more.
struct RingInView : zem::test::FieldsFixture {
    zem::Element page;
    zem::FrameInputs in;

    // A custom painter's size is in buffer pixels.
    static zem::Element filler(float scale) {
        zem::CustomPaint f;
        f.painter = zem::CustomPaint::Draw{
            std::make_shared<const zem::CustomPaint::DrawFn>([](zem::Canvas& c, const zem::Rect& r) {
                c.fill_rounded_rect(r, zem::Color{0, 0, 1, 1}, zem::Radii{});
            })};
        f.width = 300 * scale;
        f.height = 700 * scale;
        return zem::Element(std::move(f));
    }

    void build(std::int32_t scale) {
        setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
        zem::Column form;
        form.spacing = zem::Length::px(16);
        form.children.push_back(filler(static_cast<float>(scale)));
        zem::TextEdit field;
        field.label = "User name";
        field.value = std::string_view("ann");
        field.on_change = zem::text_callback(
            [](const std::string& t) -> std::optional<zem::Message> { return zem::Message("field:" + t); });
        form.children.push_back(zem::Element(field));
        zem::Button go;
        go.content = std::string("Continue");
        go.on_press = zem::Message(std::string("go"));
        go.focusable = true;
        form.children.push_back(zem::Element(std::move(go)));
        zem::TextEdit tall = field;
        tall.label = "Notes";
        tall.multiline = true;
        tall.rows = 40;
        form.children.push_back(zem::Element(std::move(tall)));
        form.children.push_back(filler(static_cast<float>(scale)));
        page = zem::Scroll{{}, zem::Box<zem::Element>(zem::Element(std::move(form))), zem::ScrollAxis::Vertical};
        in.root = &page;
        in.background = {1, 1, 1, 1};
        auto& s = d.main_surface;
        if (!s.configured) {
            ASSERT_TRUE(zem::configure_surface(s, nullptr, 360, 600));
        }
        zem::apply_buffer_scale(s, nullptr, scale);
        ASSERT_EQ(s.scale, scale);
    }
    void frame() {
        auto& s = d.main_surface;
        zem::FramePlan p = zem::plan_frame(s);
        if (p.kind != zem::FrameKind::Skipped) zem::paint_frame(s, in, p);
        zem::follow_revealed_focus(d, main);
    }
    const HitRegion* region_of(Control c) {
        const char* name = c == Control::Field ? "User name" : c == Control::Button ? "Continue" : "Notes";
        for (const auto* list : {&d.main_surface.regions, &d.main_surface.out_of_view})
            for (const HitRegion& r : *list)
                if (r.text == name) return &r;
        return nullptr;
    }
    zem::Rect area() { return d.main_surface.scroll_regions.front().rect; }
    float& offset() { return d.main_surface.kept.scroll_offsets[d.main_surface.scroll_regions.front().id].second; }
};

// Brought into view from just past either edge of the viewport, or from
// exactly at it, a control shows its box grown by its ring's outset: a
// field's 2 px outline reaches 1 px out, a filled button's ring, 5 px out
// and 3 px wide, 6.5 px. A control taller than the viewport shows its top,
// at the viewport's top.
TEST_F(RingInView, ARevealedControlShowsItsRingWhole) {
    struct Row {
        const char* name;
        Control control;
        bool tap; // else Tab: into the field from nothing, to the button from the field
        Edge edge;
        float past; // logical px the box lies beyond the edge; below 0, inside it
        float outset;
    };
    const std::vector<Row> rows = {
        {"field tapped, cut at the bottom", Control::Field, true, Edge::Bottom, 3, 1},
        {"field tapped, flush with the bottom", Control::Field, true, Edge::Bottom, 0, 1},
        {"field tapped, cut at the top", Control::Field, true, Edge::Top, 3, 1},
        {"field tapped, flush with the top", Control::Field, true, Edge::Top, 0, 1},
        {"field by Tab, flush with the bottom", Control::Field, false, Edge::Bottom, 0, 1},
        {"button by Tab, flush with the bottom", Control::Button, false, Edge::Bottom, 0, 6.5f},
        {"button by Tab, cut at the top", Control::Button, false, Edge::Top, 2, 6.5f},
        {"field taller than the viewport, tapped", Control::TallField, true, Edge::Bottom, -300, 0},
    };
    for (std::int32_t scale : {1, 3}) {
        build(scale);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " at scale " + std::to_string(scale));
            auto& s = d.main_surface;
            zem::set_focus(d, main, std::nullopt);
            s.focus_keeper.reveal_frames = 0;
            s.focus_keeper.focus_seen.reset();
            s.relayout = s.redraw = true;
            frame();
            const float k = static_cast<float>(scale);
            {
                const HitRegion* r = region_of(row.control);
                ASSERT_NE(r, nullptr);
                const zem::Rect a = area();
                // Where the box stands in the content, then the offset that
                // puts it `past` beyond the edge.
                const float top = r->rect.y + offset();
                offset() =
                    row.edge == Edge::Bottom ? top + r->rect.h - row.past * k - (a.y + a.h) : top + row.past * k - a.y;
                s.relayout = s.redraw = true;
                frame();
            }
            const HitRegion* r = region_of(row.control);
            ASSERT_NE(r, nullptr);
            ASSERT_NE(zem::region_with_id(s.regions, r->id), nullptr) << "the control shows in part";
            const LayoutId id = r->id;
            if (row.tap) {
                const zem::Rect a = area();
                const float y0 = std::max(r->rect.y, a.y), y1 = std::min(r->rect.y + r->rect.h, a.y + a.h);
                const float x = r->rect.x + r->rect.w / 3.0f, y = (y0 + y1) / 2.0f;
                d.pointing.clicks = {};
                zem::input_press(d, main, x, y, false);
                zem::input_release(d, main, x, y);
            } else {
                if (row.control == Control::Button) zem::set_focus(d, main, region_of(Control::Field)->id);
                zem::handle_key(d, main, zem::KeyStroke{XKB_KEY_Tab, 0, 0, std::nullopt});
            }
            ASSERT_EQ(s.focus, std::optional<LayoutId>(id));
            for (int i = 0; i < 4; ++i) frame();
            const HitRegion* now = zem::region_with_id(s.regions, id);
            ASSERT_NE(now, nullptr);
            const zem::Rect a = area();
            const float out = row.outset * k;
            EXPECT_GE(now->rect.y - out, a.y - 0.5f) << "top at " << now->rect.y << ", the viewport's at " << a.y;
            if (row.control == Control::TallField) {
                EXPECT_NEAR(now->rect.y, a.y, 0.5f);
            } else {
                EXPECT_LE(now->rect.y + now->rect.h + out, a.y + a.h + 0.5f)
                    << "bottom at " << now->rect.y + now->rect.h << ", the viewport's at " << a.y + a.h;
            }
            messages();
        }
    }
}

} // namespace

} // namespace reveal_ring_test
