// What one layout-and-draw pass records: ids in pre-order, hit regions,
// accessibility nodes, where text was drawn, and the state it keeps across
// frames (focus, hover, press, carets). Scrolls and layers are in
// frame_scroll_layer_test.cpp.
#include "frame_fixtures.hpp"

#include <algorithm>

using namespace zem::frame_fixtures;

namespace zem {

namespace frame_test {

TEST_F(Frame, IdsArePreOrderAndOnlyInteractiveLeavesRecordRegions) {
    Column page;
    Text title;
    title.text = "Title";
    page.children.push_back(title);                 // id 0: access node
    page.children.push_back(button("OK", 1));       // id 1: region
    GestureArea quiet;                              // id 2: no messages, no capture
    quiet.child = Box<Element>(button("inner", 2)); // id 3
    page.children.push_back(std::move(quiet));
    page.children.push_back(Column{}); // no id
    page.children.push_back(Row{});    // no id
    TextEdit disabled;
    disabled.disabled = true;
    page.children.push_back(disabled);   // id 4: nothing
    page.children.push_back(RichText{}); // id 5: no links, still one id
    page.children.push_back(Switch{});   // id 6
    Text empty;
    page.children.push_back(empty);    // id 7: no node for empty text
    page.children.push_back(Spacer{}); // id 8

    const LayoutId next = layout_and_draw(page, canvas, Rect{0, 0, 412, 915}, layout, 0);
    EXPECT_EQ(next, 9u);
    EXPECT_EQ(region_ids(layout), (std::vector<LayoutId>{1, 3, 6}));
    ASSERT_EQ(layout.access_nodes.size(), 1u);
    EXPECT_EQ(layout.access_nodes[0].text, "Title");
    EXPECT_EQ(layout.access_nodes[0].kind, AccessNodeKind::Text);
    EXPECT_EQ(layout.regions[0].text, "OK");
    EXPECT_EQ(*layout.regions[0].action.as<HitAction::Press>()->on_press->get<int>(), 1);
    EXPECT_EQ(layout.regions[0].cursor, cursor_pointer);
    EXPECT_FALSE(layout.regions[0].focusable); // a button is focusable only on request
    EXPECT_TRUE(layout.regions[2].focusable);

    // The same tree drawn from another first id shifts every id.
    FrameLayout again;
    EXPECT_EQ(layout_and_draw(page, canvas, Rect{0, 0, 412, 915}, again, 100), 109u);
    EXPECT_EQ(region_ids(again), (std::vector<LayoutId>{101, 103, 106}));
}

// Focus, hover and press are held by widget number. Drawn again, the same
// control keeps them (a field whose text changed, a switch turned); when
// another control now has the number (Continue where Discard was) or none
// does, the pass drops them before painting anything with them.
TEST_F(Frame, FocusHoverAndPressStayOnlyWithTheSameControl) {
    auto page = [](Element at) {
        Column c;
        c.children.push_back(Spacer{});
        c.children.push_back(std::move(at));
        c.children.push_back(button("Apply", 2));
        return c;
    };
    auto field = [](const char* text) {
        TextEdit t;
        t.value = std::string_view(text);
        return t;
    };
    auto toggle = [](bool on) {
        Switch w;
        w.on = on;
        w.label = "Wi-Fi";
        return w;
    };
    Text plain;
    plain.text = "Nothing staged";
    struct Case {
        const char* name;
        Element before, after;
        bool kept;
    };
    const std::vector<Case> cases{
        {"the same button again", button("Discard", 1), button("Discard", 1), true},
        {"a field typed into", field("a"), field("ab"), true},
        {"a switch turned", toggle(false), toggle(true), true},
        {"another button at its number", button("Discard", 1), button("Continue", 3), false},
        {"a field where a button was", button("Discard", 1), field(""), false},
        {"no control at its number", button("Discard", 1), plain, false},
    };
    for (const Case& c : cases) {
        FrameLayout first;
        layout_and_draw(page(c.before), canvas, Rect{0, 0, 412, 915}, first, 0);
        ASSERT_FALSE(first.regions.empty()) << c.name;
        const LayoutId held = first.regions.front().id;
        FrameLayout next;
        next.previous_regions = first.regions;
        next.focused = next.hovered = next.pressed = held;
        layout_and_draw(page(c.after), canvas, Rect{0, 0, 412, 915}, next, 0);
        EXPECT_EQ(next.focused.has_value(), c.kept) << c.name;
        EXPECT_EQ(next.hovered.has_value(), c.kept) << c.name;
        EXPECT_EQ(next.pressed.has_value(), c.kept) << c.name;
    }
}

TEST_F(Frame, LiveTextLeavesALiveNode) {
    Column page;
    Text status;
    status.text = "40%";
    status.live = true;
    Text title;
    title.text = "Installing";
    page.children.push_back(title);
    page.children.push_back(status);
    layout_and_draw(page, canvas, Rect{0, 0, 412, 915}, layout, 0);
    ASSERT_EQ(layout.access_nodes.size(), 2u);
    EXPECT_FALSE(layout.access_nodes[0].live);
    EXPECT_TRUE(layout.access_nodes[1].live);
    EXPECT_EQ(layout.access_nodes[1].text, "40%");
}

// Where each widget's text went: a text that fits lies inside its rectangle,
// one that cannot wrap runs past it, a shortened one counts at its whole
// width, and a button's label is its region's.
TEST_F(Frame, RecordsWhereEachWidgetsTextWasDrawn) {
    const std::string long_text = "A sentence far too long for the narrow column";
    auto text = [&](std::string s, bool truncate) {
        Text t;
        t.text = std::move(s);
        t.truncate = truncate;
        return Element(t);
    };
    Column page;
    page.children.push_back(text("Fits", false));
    page.children.push_back(text(long_text, false));
    page.children.push_back(text(long_text, true));
    page.children.push_back(button("OK", 1));
    Column narrow = page;
    Container box{Element(std::move(narrow))};
    box.max_width = 120.0f;
    (void)layout_and_draw(Element(std::move(box)), canvas, Rect{0, 0, 412, 915}, layout, 0);

    ASSERT_EQ(layout.access_nodes.size(), 3u);
    auto inside = [](const Rect& in, const Rect& out) {
        return in.x >= out.x - 0.5f && in.x + in.w <= out.x + out.w + 0.5f;
    };
    const AccessNode& fits = layout.access_nodes[0];
    ASSERT_TRUE(fits.text_rect);
    EXPECT_TRUE(inside(*fits.text_rect, fits.rect));
    for (std::size_t i : {1u, 2u}) {
        const AccessNode& over = layout.access_nodes[i];
        ASSERT_TRUE(over.text_rect) << i;
        EXPECT_GT(over.text_rect->x + over.text_rect->w, over.rect.x + over.rect.w + 50) << i;
    }
    ASSERT_EQ(layout.regions.size(), 1u);
    ASSERT_TRUE(layout.regions[0].text_rect);
    EXPECT_TRUE(inside(*layout.regions[0].text_rect, layout.regions[0].rect));
}

// How large each widget's text was drawn, in the canvas's pixels: the
// smallest of its runs, so a reader can tell a text too small to read.
TEST_F(Frame, RecordsTheSizeOfEachWidgetsText) {
    Column page;
    Text small;
    small.text = "Note";
    small.size = Length::px(11);
    page.children.push_back(small);
    Button ok;
    ok.content = std::string("OK");
    ok.on_press = Message(1);
    ok.font_size = Length::px(14);
    page.children.push_back(ok);
    page.children.push_back(Spacer{});
    for (float scale : {1.0f, 3.0f}) {
        SCOPED_TRACE(scale);
        Canvas c = Canvas::new_software(412 * 3, 915 * 3);
        c.set_scale(scale);
        FrameLayout l;
        layout_and_draw(page, c, Rect{0, 0, 412 * scale, 915 * scale}, l, 0);
        ASSERT_EQ(l.access_nodes.size(), 1u);
        ASSERT_EQ(l.regions.size(), 1u);
        EXPECT_EQ(l.access_nodes[0].text_size, 11.0f * scale);
        EXPECT_EQ(l.regions[0].text_size, 14.0f * scale);
    }
    // A widget that drew no text has no size.
    Column none;
    none.children.push_back(Switch{});
    FrameLayout l;
    layout_and_draw(none, canvas, Rect{0, 0, 412, 915}, l, 0);
    ASSERT_EQ(l.regions.size(), 1u);
    EXPECT_FALSE(l.regions[0].text_size);
}

TEST_F(Frame, GestureAreaRecordsBeforeItsChildAndKeepsItsKey) {
    GestureArea area;
    area.on_tap = Message(7);
    area.key = "card";
    area.child = Box<Element>(button("in", 8));
    Container modal{Element(std::move(area))};
    modal.modal = true;
    Column page;
    page.children.push_back(std::move(modal));
    page.children.push_back(button("out", 9));
    layout_and_draw(page, canvas, Rect{0, 0, 412, 915}, layout, 0);
    ASSERT_EQ(layout.regions.size(), 3u);
    EXPECT_EQ(layout.regions[0].id, 0u);
    EXPECT_EQ(layout.regions[0].key, "card");
    EXPECT_EQ(layout.regions[0].cursor, cursor_pointer);
    EXPECT_TRUE(layout.regions[0].in_modal);
    EXPECT_EQ(layout.regions[1].id, 1u);
    EXPECT_TRUE(layout.regions[1].in_modal);
    EXPECT_FALSE(layout.regions[2].in_modal); // the depth is back to 0 after the container
    EXPECT_EQ(layout.modal_depth, 0u);
    GestureArea capture;
    capture.capture = true;
    capture.child = Box<Element>(Spacer{});
    FrameLayout l2;
    layout_and_draw(capture, canvas, Rect{0, 0, 10, 10}, l2, 0);
    ASSERT_EQ(l2.regions.size(), 1u);
    EXPECT_FALSE(l2.regions[0].action.as<HitAction::Press>()->on_press.has_value());
}

// What a screen reader is told about each control: an area without a name
// is named by the texts drawn in it (not by a control inside it, which has
// its own), a card keeps the name, description and choice it is given, and
// a switch, a field and a bar carry the names given for them.
TEST_F(Frame, ControlsRecordTheirNamesAndChoices) {
    auto text = [](const char* t) {
        Text x;
        x.text = t;
        return Element(x);
    };
    Column texts;
    texts.children.push_back(text("sda"));
    texts.children.push_back(text("64 GB"));
    Row inside;
    inside.children.push_back(std::move(texts));
    inside.children.push_back(button("Delete", 2));
    GestureArea row;
    row.on_tap = Message(1);
    row.selected = true;
    row.child = Box<Element>(Element(std::move(inside)));
    GestureArea card;
    card.on_tap = Message(3);
    card.label = "Gestures";
    card.description = "Swipe to go back";
    card.selected = false;
    card.child = Box<Element>(text("Gestures"));
    Switch sw;
    sw.access_label = "Encrypt";
    TextEdit field;
    field.label = "Username";
    field.placeholder = "e.g. ann";
    field.on_change = text_callback([](const std::string&) { return std::optional<Message>(); });
    TextEdit hinted = field;
    hinted.label.reset();
    ProgressBar bar;
    bar.label = "Copying files";
    ListItem chosen;
    chosen.title = "Home";
    chosen.on_tap = Message(4);
    chosen.selected = true;
    // Only catches presses (a dialog's guard): no control, so not named.
    GestureArea guard;
    guard.capture = true;
    guard.child = Box<Element>(text("Erase the disk?"));
    Column page;
    page.children.push_back(std::move(row));   // 0: texts 1, 2; Delete 3
    page.children.push_back(std::move(card));  // 4: its text 5
    page.children.push_back(sw);               // 6
    page.children.push_back(field);            // 7
    page.children.push_back(hinted);           // 8
    page.children.push_back(bar);              // 9
    page.children.push_back(chosen);           // 10
    page.children.push_back(std::move(guard)); // 11: its text 12
    layout_and_draw(page, canvas, Rect{0, 0, 412, 915}, layout, 0);

    ASSERT_EQ(region_ids(layout), (std::vector<LayoutId>{0, 3, 4, 6, 7, 8, 10, 11}));
    const HitRegion& r = layout.regions[0];
    EXPECT_EQ(r.text, std::nullopt);
    EXPECT_EQ(r.inner_text, "sda, 64 GB");
    EXPECT_EQ(r.selected, true);
    EXPECT_EQ(layout.regions[1].text, "Delete");
    EXPECT_EQ(layout.regions[1].selected, std::nullopt);
    const HitRegion& c = layout.regions[2];
    EXPECT_EQ(c.text, "Gestures");
    EXPECT_EQ(c.inner_text, std::nullopt);
    EXPECT_EQ(c.description, "Swipe to go back");
    EXPECT_EQ(c.selected, false);
    EXPECT_EQ(layout.regions[3].text, "Encrypt");
    EXPECT_EQ(layout.regions[4].text, "Username");
    EXPECT_EQ(layout.regions[5].text, "e.g. ann");
    EXPECT_EQ(layout.regions[6].selected, true);
    EXPECT_EQ(layout.regions[7].inner_text, std::nullopt);
    const auto bar_node = std::find_if(layout.access_nodes.begin(), layout.access_nodes.end(),
                                       [](const AccessNode& a) { return a.kind == AccessNodeKind::ProgressBar; });
    ASSERT_NE(bar_node, layout.access_nodes.end());
    EXPECT_EQ(bar_node->text, "Copying files");
}

TEST_F(Frame, AnchoredHangsBelowLastFramesRegionWithItsKey) {
    HitRegion anchor;
    anchor.key = "menu-button";
    anchor.rect = Rect{10, 20, 30, 40};
    layout.previous_regions.push_back(anchor);
    Anchored a{{}, Box<Element>(sized_button(30, 1)), "menu-button", 4.0f};
    layout_and_draw(a, canvas, Rect{0, 0, 400, 400}, layout, 0);
    ASSERT_EQ(layout.regions.size(), 1u);
    EXPECT_FLOAT_EQ(layout.regions[0].rect.x, 10);
    EXPECT_FLOAT_EQ(layout.regions[0].rect.y, 64);
    EXPECT_FLOAT_EQ(layout.regions[0].rect.h, 30);

    FrameLayout missing;
    Anchored b{{}, Box<Element>(sized_button(30, 1)), "no-such-key", 4.0f};
    layout_and_draw(b, canvas, Rect{7, 8, 100, 50}, missing, 0);
    EXPECT_FLOAT_EQ(missing.regions[0].rect.x, 7);
    EXPECT_FLOAT_EQ(missing.regions[0].rect.h, 50);
}

TEST_F(Frame, RichTextTakesOneIdPerLinkRectangle) {
    RichText t;
    t.text = "one two three";
    t.links = {{Message(1), 0, 3}, {Message(2), 4, 7}, {Message(3), 8, 13}};
    Column page;
    page.children.push_back(t);
    page.children.push_back(Switch{});
    const LayoutId next = layout_and_draw(page, canvas, Rect{0, 0, 400, 400}, layout, 0);
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(region_ids(layout), (std::vector<LayoutId>{0, 1, 2, 3}));
    const HitRegion& link = layout.regions[1];
    EXPECT_EQ(link.cursor, cursor_pointer);
    EXPECT_FALSE(link.focusable);
    EXPECT_FALSE(link.key.has_value());
    EXPECT_FALSE(link.tooltip.has_value());
    const auto* press = link.action.as<HitAction::Press>();
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(*press->on_press->get<int>(), 2);
    EXPECT_FALSE(press->on_long_press.has_value());
    // The joining space before "two" belongs to the link that starts at "two".
    EXPECT_FLOAT_EQ(link.rect.x, canvas.measure_text("one", 16.0f));
    EXPECT_FLOAT_EQ(link.rect.w, canvas.measure_text(" two", 16.0f));
}

TEST_F(Frame, SliderRegionCarriesTheResponsiveKnobInset) {
    Canvas big = phone_canvas(1600, 1000);
    layout_and_draw(Slider{}, big, Rect{0, 0, 400, 60}, layout, 0);
    ASSERT_EQ(layout.regions.size(), 1u);
    EXPECT_FLOAT_EQ(layout.regions[0].action.as<HitAction::Slider>()->track_inset, 36.0f);
}

TEST_F(Frame, FocusedFieldDrawsItsCaretAtTheStoredIndex) {
    TextEdit field;
    field.value = "abc";
    layout.focused = 0;
    layout.carets[0] = 3;
    layout_and_draw(field, canvas, Rect{0, 0, 300, 48}, layout, 0);
    ASSERT_EQ(layout.regions.size(), 1u);
    EXPECT_EQ(layout.regions[0].cursor, cursor_text);
    const float caret_x = 20 + canvas.measure_text("abc", 16.0f);
    EXPECT_TRUE(testing::is_colour(canvas, caret_x + 1, 24, theme::palette_text_primary(), 40));
}

Element filled(Color c) {
    Container box{Element(Spacer{})};
    box.fill = Paint{c};
    return box;
}

TEST_F(Frame, StackChildClipReplacesTheClipInForceAndRestoresIt) {
    canvas.set_clip_rects(std::vector<Rect>{Rect{0, 0, 10, 10}});
    Stack s;
    StackChild child;
    child.element = filled(Color{1, 0, 0, 1});
    child.placement = Rect{0, 0, 100, 100};
    child.clip = Rect{50, 50, 20, 20};
    s.children.push_back(std::move(child));
    layout_and_draw(s, canvas, Rect{0, 0, 200, 200}, layout, 0);
    EXPECT_TRUE(testing::is_colour(canvas, 55, 55, Color{1, 0, 0, 1})); // outside the outer clip, inside its own
    EXPECT_TRUE(testing::is_transparent(canvas, 5, 5));
    EXPECT_TRUE(testing::is_transparent(canvas, 75, 75));
    ASSERT_EQ(canvas.clip_rects().size(), 1u);
    EXPECT_EQ(canvas.clip_rects()[0], (Rect{0, 0, 10, 10}));
}

TEST_F(Frame, ContainerOpacityAppliesToItsSubtreeOnly) {
    Container outer{filled(Color{0, 0, 1, 1})};
    outer.fill.reset();
    outer.opacity = 0.5f;
    outer.insets(Length::px(10));
    layout_and_draw(outer, canvas, Rect{0, 0, 100, 40}, layout, 0);
    EXPECT_NEAR(testing::pixel(canvas, 50, 20).a, 128, 2);
    EXPECT_TRUE(testing::is_transparent(canvas, 5, 5)); // the inset stays clear
    EXPECT_FLOAT_EQ(canvas.opacity(), 1.0f);
}

TEST_F(Frame, CarouselLaysItsPagesSideBySide) {
    Carousel c;
    c.item_fraction = 0.5f;
    c.gap = 10;
    c.offset = -30;
    for (int i = 0; i < 3; ++i) c.children.push_back(sized_button(40, i));
    const LayoutId next = layout_and_draw(c, canvas, Rect{0, 0, 400, 40}, layout, 0);
    EXPECT_EQ(next, 3u);
    ASSERT_EQ(layout.regions.size(), 3u);
    // Pages of 200 with a stride of 210, the first centred and shifted by the offset.
    EXPECT_FLOAT_EQ(layout.regions[0].rect.x, 70);
    EXPECT_FLOAT_EQ(layout.regions[1].rect.x, 280);
    EXPECT_FLOAT_EQ(layout.regions[2].rect.x, 490); // beyond the rect: drawn, left to the clip
    EXPECT_FLOAT_EQ(layout.regions[2].rect.w, 200);
    EXPECT_TRUE(layout_and_draw(Carousel{}, canvas, Rect{0, 0, 400, 40}, layout, 7) == 7u);
}

} // namespace

} // namespace zem

namespace frame_test {

// What a field draws for typed text and an input method's uncommitted text.
TEST(FieldDrawing, ShowsEditedTextAndUnderlinedPreeditNeverInItsValue) {
    zem::testing::use_test_theme();
    auto render = [](std::optional<std::string_view> edited, std::optional<std::string_view> preedit) {
        zem::Canvas canvas = zem::testing::phone_canvas(300, 60);
        zem::TextEdit field;
        field.value = std::string_view("ab");
        zem::FrameLayout layout;
        layout.focused = 0;
        if (edited) layout.edited_texts[0] = *edited;
        if (preedit) layout.preedit = zem::FrameLayout::Preedit{0, *preedit, preedit->size()};
        zem::layout_and_draw(zem::Element(field), canvas, zem::Rect{0, 0, 300, 60}, layout, 0);
        EXPECT_EQ(layout.regions.at(0).action.as<zem::HitAction::TextEdit>()->text, "ab");
        return canvas;
    };
    auto differ = [](const zem::Canvas& a, const zem::Canvas& b) {
        for (std::uint32_t y = 0; y < 60; ++y)
            for (std::uint32_t x = 0; x < 300; ++x)
                if (a.software()->pixel(x, y) != b.software()->pixel(x, y)) return true;
        return false;
    };
    const zem::Canvas plain = render(std::nullopt, std::nullopt);
    // The typed text is what the field shows, as if the value held it.
    EXPECT_TRUE(differ(plain, render("abc", std::nullopt)));
    // The preedit looks like typed text plus a line under it.
    EXPECT_TRUE(differ(render("abxy", std::nullopt), render(std::nullopt, "xy")));
}

} // namespace
