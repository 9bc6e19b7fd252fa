// A password field's eye as the keyboard reaches it: a stop of its own
// after the field's text, pressed by space and Return, taking no typing,
// with the field's caret and selection kept across the move between the two.
#include "fields_fixture.hpp"
#include "input_internal.hpp"
#include "text_fields.hpp"
#include <zem/shell/draw_frame.hpp>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace reveal_focus_test {

namespace {

using zem::HitAction;
using zem::HitRegion;
using zem::KeyStroke;
using zem::LayoutId;

// Button 1, password field 2 holding "abc" with its eye, button 3.
struct Eye : zem::test::FieldsFixture {
    void build(bool caret_to_end) {
        auto button = [&](LayoutId id) {
            HitRegion r;
            r.id = id;
            HitAction::Press p;
            p.on_press = zem::Message(std::string("button"));
            r.action = HitAction{std::move(p)};
            r.focusable = true;
            d.main_surface.regions.push_back(std::move(r));
        };
        button(1);
        HitAction::TextEdit f;
        f.text = std::string_view("abc");
        f.password = true;
        f.caret_to_end = caret_to_end;
        f.on_change = zem::text_callback(
            [](const std::string& t) -> std::optional<zem::Message> { return zem::Message("field:" + t); });
        f.reveal_toggle = zem::Message(std::string("eye"));
        HitRegion r;
        r.id = 2;
        r.action = HitAction{std::move(f)};
        r.focusable = true;
        d.main_surface.regions.push_back(std::move(r));
        button(3);
    }
    void press(std::uint32_t keysym, std::optional<std::string> text = std::nullopt) {
        zem::handle_key(d, main, KeyStroke{keysym, 0, 0, std::move(text)});
    }
    // Where the focus stands: "1", "2", "2 eye", "3" or "none".
    std::string focus() {
        const auto& s = d.main_surface;
        if (!s.focus) return "none";
        return std::to_string(*s.focus) + (s.focus_keeper.reveal_focused ? " eye" : "");
    }
};

TEST_F(Eye, TabStopsOnTheEyeWhichTakesSpaceAndReturnAndNoTyping) {
    build(false);
    std::vector<std::string> stops;
    for (int i = 0; i < 5; ++i) {
        press(XKB_KEY_Tab);
        stops.push_back(focus());
    }
    EXPECT_EQ(stops, (std::vector<std::string>{"1", "2", "2 eye", "3", "1"}));
    stops.clear();
    for (int i = 0; i < 4; ++i) {
        press(XKB_KEY_ISO_Left_Tab);
        stops.push_back(focus());
    }
    EXPECT_EQ(stops, (std::vector<std::string>{"3", "2 eye", "2", "1"}));

    press(XKB_KEY_Tab); // from 1
    ASSERT_EQ(focus(), "2");
    press(XKB_KEY_d, "d");
    EXPECT_EQ(messages(), (std::vector<std::string>{"field:abcd"}));
    press(XKB_KEY_Tab);
    ASSERT_EQ(focus(), "2 eye");
    // The eye is a button: space and Return press it, and a key that types
    // or edits reaches nothing through it.
    press(XKB_KEY_space, " ");
    press(XKB_KEY_Return);
    press(XKB_KEY_KP_Enter);
    press(XKB_KEY_e, "e");
    press(XKB_KEY_BackSpace);
    press(XKB_KEY_Left);
    EXPECT_EQ(messages(), (std::vector<std::string>{"eye", "eye", "eye"}));
    EXPECT_EQ(focus(), "2 eye");
    // Back on the text, typing goes on where it stopped.
    press(XKB_KEY_ISO_Left_Tab);
    ASSERT_EQ(focus(), "2");
    press(XKB_KEY_f, "f");
    EXPECT_EQ(messages(), (std::vector<std::string>{"field:abcdf"}));
}

// Entering a field by Tab selects all of a caret-at-end field's text, so the
// first key replaces it; the move between the field and its own eye is no
// such entry: the typed text is kept, caret and selection as they were.
TEST_F(Eye, TheFieldKeepsItsCaretAndSelectionAcrossItsEye) {
    struct Row {
        bool caret_to_end;
        const char* before_eye; // typed after entering the field
        std::vector<std::string> seen;
    };
    const Row rows[] = {{false, "d", {"field:abcd", "field:abcdx"}}, {true, "d", {"field:d", "field:dx"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caret_to_end ? "caret at the end" : "free caret");
        d.main_surface.regions.clear();
        zem::set_focus(d, main, std::nullopt);
        build(row.caret_to_end);
        press(XKB_KEY_Tab);
        press(XKB_KEY_Tab);
        ASSERT_EQ(focus(), "2");
        press(XKB_KEY_d, row.before_eye);
        const auto caret = d.main_surface.kept.carets.at(2), anchor = d.main_surface.kept.anchors.at(2);
        press(XKB_KEY_Tab);
        press(XKB_KEY_space, " ");
        press(XKB_KEY_ISO_Left_Tab);
        ASSERT_EQ(focus(), "2");
        EXPECT_EQ(d.main_surface.kept.carets.at(2), caret);
        EXPECT_EQ(d.main_surface.kept.anchors.at(2), anchor);
        press(XKB_KEY_x, "x");
        std::vector<std::string> want = row.seen;
        want.insert(want.begin() + 1, "eye");
        EXPECT_EQ(messages(), want);
    }
}

// A press on the field's text takes the focus from its eye; the focus set
// on another control leaves the eye too.
TEST_F(Eye, AnyOtherFocusLeavesTheEye) {
    build(false);
    zem::focus_reveal(d, main, 2, true);
    ASSERT_EQ(focus(), "2 eye");
    zem::set_focus(d, main, 2);
    EXPECT_EQ(focus(), "2");
    zem::focus_reveal(d, main, 2, true);
    zem::set_focus(d, main, 3);
    EXPECT_EQ(focus(), "3");
    // The eye gone from the field (it no longer has one): keys type again.
    zem::focus_reveal(d, main, 2, true);
    std::get<HitAction::TextEdit>(d.main_surface.regions[1].action.value).reveal_toggle.reset();
    press(XKB_KEY_g, "g");
    EXPECT_EQ(focus(), "2");
    EXPECT_EQ(messages(), (std::vector<std::string>{"field:abcg"}));
}

// A field focused in a viewport 0..300 as frames show it: the field at
// `field_y` (40 px tall), and the refusal describing it, when it has one,
// 16 px under it. Each frame is followed as the shell follows a drawn frame.
struct KeptInView : zem::test::FieldsFixture {
    static constexpr LayoutId AREA = 10;
    void frame(float field_y, bool refused, std::pair<float, float> offset = {0, 0}) {
        auto& s = d.main_surface;
        s.regions.clear();
        s.statics.clear();
        s.scroll_regions = {zem::ScrollArea{zem::Rect{0, 0, 400, 300}, AREA, zem::ScrollAxis::Vertical}};
        s.kept.scroll_offsets[AREA] = offset;
        HitAction::TextEdit f;
        f.text = std::string_view("secreT");
        HitRegion r;
        r.id = 2;
        r.action = HitAction{std::move(f)};
        r.focusable = true;
        r.rect = zem::Rect{20, field_y, 360, 40};
        r.scroll = AREA;
        if (refused) {
            r.description = "Passwords do not match.";
            zem::AccessNode n;
            n.text = r.description;
            n.rect = zem::Rect{20, field_y + 56, 360, 16};
            s.statics.push_back(n);
        }
        s.regions.push_back(std::move(r));
        if (!s.focus) zem::set_focus(d, main, 2);
        zem::follow_revealed_focus(d, main);
    }
    float scrolled() { return d.main_surface.kept.scroll_offsets[AREA].second; }
};

// A refusal appearing under the field being typed into, below the
// viewport's end, is scrolled into view with the field; the field pushed
// down out of view by what appeared above it likewise. A field the user
// scrolled away, or one that was not in view, is left where it is.
TEST_F(KeptInView, TheFocusedFieldAndItsRefusalStayInView) {
    struct Row {
        const char* name;
        float y_before, y_after;
        bool refused_after;
        std::pair<float, float> offset_after;
        bool moved;
    };
    const Row rows[] = {
        {"a refusal appears under the viewport's end", 240, 240, true, {0, 0}, true},
        {"a hint above pushes the field out", 240, 290, false, {0, 0}, true},
        {"a refusal appears within the viewport", 100, 100, true, {0, 0}, false},
        {"the user scrolled the field away", 200, 320, false, {0, 120}, false},
        {"the field was out of view already", 320, 320, true, {0, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        d.main_surface.focus_keeper.focus_seen.reset();
        d.main_surface.focus_keeper.reveal_frames = 0;
        frame(row.y_before, false);
        ASSERT_EQ(d.main_surface.focus, std::optional<LayoutId>(2));
        frame(row.y_after, row.refused_after, row.offset_after);
        const float moved_by = scrolled() - row.offset_after.second;
        EXPECT_EQ(moved_by > 0, row.moved) << "scrolled by " << moved_by;
        if (row.moved) {
            const float bottom = row.y_after + (row.refused_after ? 72 : 40);
            EXPECT_GE(moved_by, bottom - 300 - 0.5f);
        }
    }
}

// A plain blue fill: the boxes that give the pages below their heights.
zem::CustomPaint::Draw blue_fill() {
    return zem::CustomPaint::Draw{
        std::make_shared<const zem::CustomPaint::DrawFn>([](zem::Canvas& c, const zem::Rect& r) {
            c.fill_rounded_rect(r, zem::Color{0, 0, 1, 1}, zem::Radii{});
        })};
}

// A form drawn as the shell draws it, without a compositor: a scroll holding
// 560 px of other content, then the repeat field with the refusal under it
// that describes it. The window starts as a phone held upright (360x780).
struct Turned : zem::test::FieldsFixture {
    static constexpr const char* REFUSAL = "Passwords do not match.";
    zem::Element page;
    zem::FrameInputs in;
    Turned() {
        // Painting a field loads the theme once for the process: the one
        // every test of the shell paints with.
        setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
        zem::Column form;
        zem::CustomPaint filler;
        filler.painter = blue_fill();
        filler.width = 300;
        filler.height = 560;
        form.children.push_back(zem::Element(std::move(filler)));
        zem::TextEdit field;
        field.label = "Repeat password";
        field.description = REFUSAL;
        field.value = std::string_view("secre");
        field.on_change = zem::text_callback(
            [](const std::string& t) -> std::optional<zem::Message> { return zem::Message("field:" + t); });
        form.children.push_back(zem::Element(std::move(field)));
        zem::Text refusal;
        refusal.text = REFUSAL;
        form.children.push_back(zem::Element(std::move(refusal)));
        page = zem::Scroll{{}, zem::Box<zem::Element>(zem::Element(std::move(form))), zem::ScrollAxis::Vertical};
        in.root = &page;
        in.background = {1, 1, 1, 1};
        auto& s = d.main_surface;
        s.scale = 1;
        EXPECT_TRUE(zem::configure_surface(s, nullptr, 360, 780));
    }
    // One frame as the frame step draws and follows it.
    void frame() {
        auto& s = d.main_surface;
        zem::FramePlan p = zem::plan_frame(s);
        if (p.kind != zem::FrameKind::Skipped) zem::paint_frame(s, in, p);
        zem::follow_revealed_focus(d, main);
    }
    std::optional<LayoutId> field_id() {
        for (const auto* list : {&d.main_surface.regions, &d.main_surface.out_of_view})
            for (const HitRegion& r : *list)
                if (r.action.as<HitAction::TextEdit>()) return r.id;
        return std::nullopt;
    }
    // The field and its refusal both lie whole in the scroll's viewport.
    bool field_and_refusal_shown() {
        const auto& s = d.main_surface;
        if (s.scroll_regions.empty() || !s.focus) return false;
        const zem::Rect view = s.scroll_regions.front().rect;
        auto inside = [&](const zem::Rect& r) { return r.y >= view.y - 0.5f && r.y + r.h <= view.y + view.h + 0.5f; };
        const HitRegion* field = zem::region_with_id(s.regions, *s.focus);
        auto refusal = std::find_if(s.statics.begin(), s.statics.end(),
                                    [](const zem::AccessNode& n) { return n.text == REFUSAL; });
        return field != nullptr && inside(field->rect) && refusal != s.statics.end() && inside(refusal->rect);
    }
};

// The phone turns with the repeat field focused: the window's new size
// keeps the field and its refusal in view, and a field out of view or
// shown only in part (the window turned while nothing kept it) comes back
// whole with the first key typed into it, the key landing after the text
// it held.
TEST_F(Turned, TheFocusedFieldAndItsRefusalStayInViewAcrossANewSize) {
    struct Row {
        const char* name;
        std::uint32_t w, h;
        bool typed;  // the keeper let go after the turn; the user types
        bool partly; // the field showed its top 20 px when typed into
    };
    const Row rows[] = {
        {"turned to landscape", 780, 360, false, false},
        {"made shorter", 360, 420, false, false},
        {"typed into after the turn", 780, 360, true, false},
        {"typed into, partly shown", 780, 360, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& s = d.main_surface;
        zem::set_focus(d, main, std::nullopt);
        s.kept.scroll_offsets.clear();
        s.focus_keeper.focus_seen.reset();
        s.focus_keeper.reveal_frames = 0;
        zem::configure_surface(s, nullptr, 360, 780);
        s.relayout = s.redraw = true;
        frame();
        const auto id = field_id();
        ASSERT_TRUE(id);
        zem::set_focus(d, main, *id);
        frame();
        ASSERT_TRUE(field_and_refusal_shown()) << "upright, the form shows whole";

        ASSERT_TRUE(zem::configure_surface(s, nullptr, row.w, row.h));
        if (row.typed) {
            s.focus_keeper.reveal_frames = 0;
            frame();
            s.focus_keeper.focus_seen.reset();
            s.focus_keeper.reveal_frames = 0;
            s.kept.scroll_offsets.clear();
            s.relayout = s.redraw = true;
            frame();
            if (row.partly) {
                const HitRegion* f = zem::region_with_id(s.out_of_view, *id);
                ASSERT_NE(f, nullptr);
                const zem::Rect view = s.scroll_regions.front().rect;
                s.kept.scroll_offsets[s.scroll_regions.front().id] = {0, f->rect.y + 20 - (view.y + view.h)};
                s.relayout = s.redraw = true;
                frame();
                ASSERT_NE(zem::region_with_id(s.regions, *id), nullptr) << "the field shows in part";
            }
            ASSERT_FALSE(field_and_refusal_shown()) << "the turn left the field out of view";
            zem::handle_key(d, main, zem::KeyStroke{XKB_KEY_t, 0, 0, std::string("t")});
            EXPECT_EQ(messages(), (std::vector<std::string>{"field:secret"}));
        }
        for (int i = 0; i < 4; ++i) frame();
        EXPECT_TRUE(field_and_refusal_shown());
        EXPECT_EQ(s.focus, id);
        messages();
    }
}

// A list of 30 rows of 56 px in a scroll, its title above it on a phone
// held upright and beside it, with a subtitle, on one turned: the turned
// page numbers its controls anew, as the disk page does.
struct TurnedList : zem::test::FieldsFixture {
    static constexpr int CHOSEN = 25;
    zem::Element page;
    zem::FrameInputs in;
    void build(bool upright) {
        zem::Column rows;
        for (int i = 0; i < 30; ++i) {
            zem::CustomPaint box;
            box.painter = blue_fill();
            box.width = 300;
            box.height = 56;
            zem::GestureArea row;
            row.on_tap = zem::Message("row " + std::to_string(i));
            row.focusable = true;
            row.label = "Row " + std::to_string(i);
            row.selected = i == CHOSEN;
            row.child = zem::Element(std::move(box));
            rows.children.push_back(zem::Element(std::move(row)));
        }
        zem::Element list =
            zem::Scroll{{}, zem::Box<zem::Element>(zem::Element(std::move(rows))), zem::ScrollAxis::Vertical};
        zem::Text title;
        title.text = "Disks";
        if (upright) {
            zem::Column c;
            c.children.push_back(zem::Element(std::move(title)));
            zem::Expanded e;
            e.child = std::move(list);
            c.children.push_back(zem::Element(std::move(e)));
            page = zem::Element(std::move(c));
        } else {
            zem::Column texts;
            texts.children.push_back(zem::Element(std::move(title)));
            zem::Text subtitle;
            subtitle.text = "Choose where to install";
            texts.children.push_back(zem::Element(std::move(subtitle)));
            zem::Row r;
            r.stretch = true;
            r.children.push_back(zem::Element(std::move(texts)));
            zem::Expanded e;
            e.child = std::move(list);
            r.children.push_back(zem::Element(std::move(e)));
            page = zem::Element(std::move(r));
        }
        in.root = &page;
        in.background = {1, 1, 1, 1};
    }
    void frame() {
        auto& s = d.main_surface;
        zem::FramePlan p = zem::plan_frame(s);
        if (p.kind == zem::FrameKind::Skipped) {
            zem::follow_revealed_focus(d, main);
            return;
        }
        zem::paint_frame(s, in, p);
        // As the frame step does after a drawn frame: a focus the new
        // layout numbered anew is dropped first, then followed.
        zem::forget_replaced_controls(d, main);
        zem::follow_revealed_focus(d, main);
    }
    const HitRegion* chosen() {
        for (const HitRegion& r : d.main_surface.regions)
            if (r.text == "Row " + std::to_string(CHOSEN)) return &r;
        return nullptr;
    }
    bool chosen_shown() {
        const auto& s = d.main_surface;
        const HitRegion* r = chosen();
        if (r == nullptr || s.scroll_regions.empty()) return false;
        const zem::Rect view = s.scroll_regions.front().rect;
        return r->rect.y >= view.y - 0.5f && r->rect.y + r->rect.h <= view.y + view.h + 0.5f;
    }
};

// The phone turns with a row far down the list chosen (tapped, so also
// focused; reached by keys, so focused with its ring; or chosen with
// nothing focused): the turned page, numbered anew, still shows that row,
// and a focused row keeps the focus, and its ring where it had one.
TEST_F(TurnedList, TheChosenRowStaysInViewAcrossANewSize) {
    struct Case {
        const char* name;
        bool focused;
        bool by_keys;
    };
    for (const Case& c : {Case{"chosen, nothing focused", false, false}, Case{"tapped", true, false},
                          Case{"reached by keys", true, true}}) {
        SCOPED_TRACE(c.name);
        const bool focused = c.focused;
        auto& s = d.main_surface;
        s.scale = 1;
        zem::set_focus(d, main, std::nullopt);
        s.kept.scroll_offsets.clear();
        s.focus_keeper = {};
        build(true);
        ASSERT_TRUE(zem::configure_surface(s, nullptr, 360, 780));
        s.relayout = s.redraw = true;
        frame();
        ASSERT_FALSE(s.scroll_regions.empty());
        s.kept.scroll_offsets[s.scroll_regions.front().id] = {0, CHOSEN * 56.0f - 300};
        s.relayout = s.redraw = true;
        frame();
        ASSERT_TRUE(chosen_shown()) << "upright, the chosen row shows";
        if (focused) zem::set_focus(d, main, chosen()->id);
        s.focus_keeper.focus_from_keys = c.by_keys;

        build(false);
        ASSERT_TRUE(zem::configure_surface(s, nullptr, 780, 360));
        for (int i = 0; i < 4; ++i) frame();
        EXPECT_TRUE(chosen_shown());
        if (focused) {
            ASSERT_NE(chosen(), nullptr);
            EXPECT_EQ(s.focus, chosen()->id);
            EXPECT_EQ(s.focus_keeper.focus_from_keys, c.by_keys) << "the focus ring";
        }
    }
}

// The focus beyond the fold is the focus keeper's alone: a surface holds
// who has the focus and its keeper, no flags of its own about it.
template <class S>
concept FoldFlagsOnSurface =
    requires(S s) { s.reveal_focus; } || requires(S s) { s.field_focus_pending; } || requires(S s) { s.focus_seen; } ||
    requires(S s) { s.focus_from_keys; } || requires(S s) { s.keys_lead; } || requires(S s) { s.reveal_focused; };
static_assert(!FoldFlagsOnSurface<zem::SurfaceState>);

// A field Tab focused far below a viewport 0..300, which the frame pass
// only placed (at 1000, in content and on screen alike before any scroll):
// the keeper scrolls it in at once, scrolls again when its first real
// layout puts it lower (1100), hands the field back to be focused once it
// has a region, and stops once it shows whole.
TEST(FocusKeeper, BringsATabbedFieldIntoViewOverItsFirstFrames) {
    constexpr LayoutId AREA = 10;
    zem::SurfaceState s;
    s.scroll_regions = {zem::ScrollArea{zem::Rect{0, 0, 400, 300}, AREA, zem::ScrollAxis::Vertical}};
    auto field_at = [&](float content_y) {
        HitAction::TextEdit f;
        f.text = std::string_view("x");
        HitRegion r;
        r.id = 2;
        r.action = HitAction{std::move(f)};
        r.focusable = true;
        r.scroll = AREA;
        r.rect = zem::Rect{20, content_y - s.kept.scroll_offsets[AREA].second, 360, 40};
        return r;
    };
    s.out_of_view = {field_at(1000)};
    s.focus = 2;
    s.focus_keeper.reveal(s);
    EXPECT_EQ(s.kept.scroll_offsets[AREA].second, 740.0f);
    EXPECT_TRUE(s.focus_keeper.field_focus_pending);

    struct Frame {
        float content_y;
        float offset_after;
        std::optional<LayoutId> focus_again;
    };
    const Frame frames[] = {{1100, 840, 2}, {1100, 840, std::nullopt}};
    for (const Frame& f : frames) {
        s.out_of_view.clear();
        s.regions = {field_at(f.content_y)};
        EXPECT_EQ(s.focus_keeper.follow(s), f.focus_again);
        EXPECT_EQ(s.kept.scroll_offsets[AREA].second, f.offset_after);
    }
    EXPECT_EQ(s.focus_keeper.reveal_frames, 0);
    EXPECT_FALSE(s.focus_keeper.field_focus_pending);
}

} // namespace

} // namespace reveal_focus_test
