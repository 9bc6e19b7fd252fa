// Scrolls and layers in the layout-and-draw pass: regions translated and
// clipped to their viewport, offsets clamped and stored back, inner scroll
// areas before outer ones, and the canvases layers keep across frames.
#include "frame_fixtures.hpp"

#include <algorithm>

using namespace zem::frame_fixtures;

namespace zem {

namespace frame_scroll_layer_test {

Element block(float w, float h) {
    CustomPaint p;
    p.width = w;
    p.height = h;
    return p;
}

Element scroll_of_buttons(int n, float h) {
    Column content;
    for (int i = 0; i < n; ++i) content.children.push_back(sized_button(h, i));
    return Scroll{{}, Box<Element>(Element(std::move(content))), ScrollAxis::Vertical};
}

TEST_F(Frame, ScrolledRegionsAreTranslatedClippedAndDroppedOutsideTheViewport) {
    layout.scroll_offsets[0] = {0.0f, 100.0f};
    layout_and_draw(scroll_of_buttons(10, 48), canvas, Rect{5, 10, 400, 200}, layout, 0);
    // Button i lies at 48 i - 100 in the viewport: 2 to 6 show.
    EXPECT_EQ(region_ids(layout), (std::vector<LayoutId>{3, 4, 5, 6, 7}));
    const HitRegion& partly = layout.regions.front();
    EXPECT_FLOAT_EQ(partly.rect.y, 10 - 4); // keeps its full rect
    EXPECT_FLOAT_EQ(partly.rect.h, 48);
    EXPECT_FLOAT_EQ(partly.painted_rect.y, 10); // its painted rect is clipped to the viewport
    EXPECT_FLOAT_EQ(layout.regions.back().painted_rect.y + layout.regions.back().painted_rect.h, 210);
    ASSERT_EQ(layout.scroll_areas.size(), 1u);
    EXPECT_EQ(layout.scroll_areas[0], (ScrollArea{Rect{5, 10, 400, 200}, 0, ScrollAxis::Vertical}));
    EXPECT_EQ(layout.scroll_offsets[0], (std::pair<float, float>{0.0f, 100.0f})); // in range: unchanged
}

// A hover frame redraws only its areas: a viewport's kept canvas is
// cleared and painted there, and left as it was everywhere else.
TEST_F(Frame, AFrameOfSomeAreasRepaintsAViewportOnlyThere) {
    const Element page = scroll_of_buttons(10, 48);
    const Rect viewport{0, 100, 400, 200};
    layout_and_draw(page, canvas, viewport, layout, 0);
    ASSERT_TRUE(layout.layer_canvases.contains(0));
    Canvas& kept = layout.layer_canvases.at(0);
    ASSERT_NE(kept.software(), nullptr);
    // A mark inside the area to redraw and one outside it, in the
    // viewport's own pixels.
    const Color mark{1.0f, 0.0f, 1.0f, 1.0f};
    kept.fill_rounded_rect(Rect{300, 20, 8, 8}, mark, Radii{});
    kept.fill_rounded_rect(Rect{300, 150, 8, 8}, mark, Radii{});
    const auto marked = kept.software()->pixel(303, 23);
    ASSERT_EQ(kept.software()->pixel(303, 153), marked);

    layout.previous_regions = std::exchange(layout.regions, {});
    layout.scroll_areas.clear();
    canvas.set_clip_rects(std::vector<Rect>{Rect{0, 100, 400, 50}});
    layout_and_draw(page, canvas, viewport, layout, 0);
    canvas.reset_clip();
    const Canvas& drawn = layout.layer_canvases.at(0);
    EXPECT_NE(drawn.software()->pixel(303, 23), marked) << "the area redrawn";
    EXPECT_EQ(drawn.software()->pixel(303, 153), marked) << "outside it";
    // The regions are those of a whole frame.
    EXPECT_EQ(region_ids(layout), (std::vector<LayoutId>{1, 2, 3, 4, 5}));
}

TEST_F(Frame, ScrollOffsetsAreClampedAndStoredBack) {
    struct Case {
        std::string name;
        ScrollAxis axis;
        std::pair<float, float> stored;
        std::pair<float, float> want;
    };
    const std::vector<Case> cases = {
        {"beyond the content", ScrollAxis::Vertical, {0, 1000}, {0, 280}},
        {"negative", ScrollAxis::Vertical, {0, -5}, {0, 0}},
        {"vertical keeps no x offset", ScrollAxis::Vertical, {30, 10}, {0, 10}},
        {"horizontal keeps no y offset", ScrollAxis::Horizontal, {30, 10}, {0, 0}},
    };
    for (const Case& c : cases) {
        FrameLayout l;
        l.scroll_offsets[0] = c.stored;
        Column content;
        for (int i = 0; i < 10; ++i) content.children.push_back(block(40, 48));
        const Scroll s{{}, Box<Element>(Element(std::move(content))), c.axis};
        layout_and_draw(s, canvas, Rect{0, 0, 400, 200}, l, 0);
        EXPECT_EQ(l.scroll_offsets[0], c.want) << c.name;
    }
    // Content that fits keeps an offset of 0 and stores nothing new.
    FrameLayout fits;
    layout_and_draw(scroll_of_buttons(2, 48), canvas, Rect{0, 0, 400, 200}, fits, 0);
    EXPECT_TRUE(fits.scroll_offsets.empty());
}

TEST_F(Frame, InnerScrollAreasComeBeforeOuterAndAreClipped) {
    Row strip;
    for (int i = 0; i < 8; ++i) strip.children.push_back(block(100, 40));
    Column content;
    content.children.push_back(block(10, 150));
    content.children.push_back(Scroll{{}, Box<Element>(Element(std::move(strip))), ScrollAxis::Horizontal}); // id 2
    content.children.push_back(block(10, 400));
    const Scroll outer{{}, Box<Element>(Element(std::move(content))), ScrollAxis::Vertical}; // id 0
    layout_and_draw(outer, canvas, Rect{0, 0, 300, 170}, layout, 0);
    ASSERT_EQ(layout.scroll_areas.size(), 2u);
    EXPECT_EQ(layout.scroll_areas[0].id, 2u); // the block before it is a leaf with id 1
    EXPECT_EQ(layout.scroll_areas[0].axis, ScrollAxis::Horizontal);
    // The strip runs from y 150 to 190 in the content; the viewport ends at 170.
    EXPECT_FLOAT_EQ(layout.scroll_areas[0].rect.y, 150);
    EXPECT_FLOAT_EQ(layout.scroll_areas[0].rect.h, 20);
    EXPECT_EQ(layout.scroll_areas[1].id, 0u);
}

TEST_F(Frame, ListItemsInAScrollLeaveTheirSpans) {
    Column content;
    for (int i = 0; i < 4; ++i) {
        ListItem item;
        item.title = "Item " + std::to_string(i);
        item.on_tap = Message(i);
        content.children.push_back(item);
    }
    layout.scroll_offsets[0] = {0, 30};
    layout_and_draw(Scroll{{}, Box<Element>(Element(std::move(content))), ScrollAxis::Vertical}, canvas,
                    Rect{0, 50, 400, 100}, layout, 0);
    ASSERT_EQ(layout.list_items.count(0), 1u);
    const auto& spans = layout.list_items[0];
    // Every item drawn is listed at its top in the content, also the one
    // scrolled out of view, whose region is dropped.
    EXPECT_EQ(spans, (std::vector<ListItemSpan>{{1, 0, 56}, {2, 56, 56}, {3, 112, 56}, {4, 168, 56}}));
    EXPECT_EQ(region_ids(layout), (std::vector<LayoutId>{1, 2, 3}));
}

// A long page of buttons, rows that choose and rows that cannot be chosen
// now; the last but one (a row) asks for the focus.
Element page_of_controls(int n) {
    Column content;
    for (int i = 0; i < n; ++i) {
        if (i % 3 == 0) {
            Button b;
            b.content = std::string("x");
            b.height = Length::px(48);
            b.on_press = Message(i);
            b.focusable = true;
            content.children.push_back(b);
            continue;
        }
        GestureArea g;
        g.focusable = true;
        if (i % 3 == 1) g.on_tap = Message(i);
        else g.disabled = true;
        if (i == n - 2) g.take_focus = 9;
        g.child = Box<Element>(block(300, 48));
        content.children.push_back(g);
    }
    return Scroll{{}, Box<Element>(Element(std::move(content))), ScrollAxis::Vertical};
}

// What Tab must reach: the controls out of the viewport, next to it or far
// away (rows the pass only places), are recorded beside those in view, each
// with the viewport that brings it into view; none of them takes a press.
TEST_F(Frame, ControlsOutOfViewAreKeptForTheKeyboard) {
    constexpr int n = 40;
    FrameLayout whole;
    layout_and_draw(page_of_controls(n), canvas, Rect{0, 0, 400, 48 * n + 100}, whole, 0);
    std::vector<LayoutId> every;
    for (const HitRegion& r : whole.regions)
        if (r.focusable) every.push_back(r.id);
    ASSERT_EQ(every.size(), std::size_t(n));
    for (float offset : {0.0f, 700.0f, 1e6f}) {
        SCOPED_TRACE(offset);
        FrameLayout l;
        l.scroll_offsets[0] = {0.0f, offset};
        layout_and_draw(page_of_controls(n), canvas, Rect{0, 30, 400, 200}, l, 0);
        std::vector<LayoutId> seen;
        for (const auto* list : {&l.regions, &l.out_of_view})
            for (const HitRegion& r : *list)
                if (r.focusable) seen.push_back(r.id);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, every);
        EXPECT_FALSE(l.out_of_view.empty());
        for (const HitRegion& r : l.out_of_view) {
            EXPECT_EQ(r.scroll, std::optional<LayoutId>(0)) << r.id;
            EXPECT_TRUE(r.rect.y + r.rect.h <= 30 || r.rect.y >= 230) << r.id << " at " << r.rect.y;
        }
        const auto asking = std::find_if(l.out_of_view.begin(), l.out_of_view.end(),
                                         [](const HitRegion& r) { return r.take_focus.has_value(); });
        if (offset == 0.0f) {
            ASSERT_NE(asking, l.out_of_view.end());
            EXPECT_EQ(asking->id, every[n - 2]);
            EXPECT_EQ(asking->take_focus, std::optional<std::uint32_t>(9));
        }
    }
    // A row that cannot be chosen is a control that does nothing.
    const HitRegion* disabled = nullptr;
    for (const HitRegion& r : whole.regions)
        if (r.id == every[2]) disabled = &r;
    ASSERT_NE(disabled, nullptr);
    const auto* press = disabled->action.as<HitAction::Press>();
    ASSERT_NE(press, nullptr);
    EXPECT_FALSE(press->on_press || press->on_long_press || press->on_drag);
}

TEST_F(Frame, AccessNodesInAScrollSitAtTheirOnScreenPosition) {
    Column content;
    content.children.push_back(block(10, 300));
    Text label;
    label.text = "Below the fold";
    content.children.push_back(label);
    content.children.push_back(ProgressBar{Color{0, 0, 1, 1}, 0.5f, std::nullopt});
    layout.scroll_offsets[0] = {0, 200};
    layout_and_draw(Scroll{{}, Box<Element>(Element(std::move(content))), ScrollAxis::Vertical}, canvas,
                    Rect{20, 40, 300, 100}, layout, 0);
    ASSERT_EQ(layout.access_nodes.size(), 2u);
    EXPECT_FLOAT_EQ(layout.access_nodes[0].rect.y, 300 - 200 + 40);
    EXPECT_EQ(layout.access_nodes[1].kind, AccessNodeKind::ProgressBar);
    EXPECT_FLOAT_EQ(layout.access_nodes[1].value, 0.5f);
}

TEST_F(Frame, LayerKeepsRegionsBesideItButNotAboveOrBelow) {
    Stack inside;
    StackChild beside;
    beside.element = button("beside", 1);
    beside.placement = Rect{300, 10, 50, 30};
    inside.children.push_back(std::move(beside));
    StackChild below;
    below.element = button("below", 2);
    below.placement = Rect{10, 150, 50, 30};
    inside.children.push_back(std::move(below));
    Layer layer;
    layer.child = Box<Element>(Element(std::move(inside)));
    layer.height = 100.0f;
    layout_and_draw(layer, canvas, Rect{10, 20, 200, 100}, layout, 0);
    ASSERT_EQ(layout.regions.size(), 1u);
    EXPECT_EQ(layout.regions[0].text, "beside");
    EXPECT_FLOAT_EQ(layout.regions[0].rect.x, 310);
    EXPECT_FLOAT_EQ(layout.regions[0].rect.y, 30);
}

// A Layer (and a Layer directly inside it, which shares its child's id) keeps
// its canvas from frame to frame; one that is no longer drawn loses it, and so
// does a Scroll that went.
TEST_F(Frame, LayerCanvasesLiveWhileTheirLayersDo) {
    auto nested = [] {
        Layer inner;
        inner.child = Box<Element>(block(100, 40));
        Layer outer;
        outer.child = Box<Element>(Element(std::move(inner)));
        return Element(std::move(outer));
    };
    layout_and_draw(nested(), canvas, Rect{0, 0, 200, 100}, layout, 0);
    ASSERT_EQ(layout.fade_layers.size(), 2u);
    // Mark the kept canvases: a reused canvas keeps the mark.
    auto marker = std::make_shared<const FontRegistry>();
    for (auto& [key, c] : layout.fade_layers) c.state().theme_fonts = marker;
    layout_and_draw(nested(), canvas, Rect{0, 0, 200, 100}, layout, 0);
    ASSERT_EQ(layout.fade_layers.size(), 2u);
    for (auto& [key, c] : layout.fade_layers) EXPECT_EQ(c.state().theme_fonts, marker) << key;

    // Another size replaces the canvas.
    layout_and_draw(nested(), canvas, Rect{0, 0, 150, 100}, layout, 0);
    for (auto& [key, c] : layout.fade_layers) EXPECT_EQ(c.width(), 150u) << key;

    layout_and_draw(scroll_of_buttons(10, 48), canvas, Rect{0, 0, 200, 100}, layout, 0);
    EXPECT_TRUE(layout.fade_layers.empty());
    EXPECT_EQ(layout.layer_canvases.size(), 1u);
    layout_and_draw(block(10, 10), canvas, Rect{0, 0, 200, 100}, layout, 0);
    EXPECT_TRUE(layout.layer_canvases.empty());
}

// A new page's list where the last page had one of its own (another place
// in the tree, another size) draws in the last page's canvas, resized, not
// in a new one; a list still drawn keeps its own.
TEST_F(Frame, ANewViewportTakesTheCanvasALostViewportLeft) {
    layout_and_draw(scroll_of_buttons(10, 48), canvas, Rect{0, 0, 200, 100}, layout, 0);
    ASSERT_EQ(layout.layer_canvases.size(), 1u);
    auto marker = std::make_shared<const FontRegistry>();
    layout.layer_canvases.begin()->second.state().theme_fonts = marker;

    Column page;
    page.children.push_back(sized_button(20, 1));
    page.children.push_back(scroll_of_buttons(10, 48));
    layout_and_draw(page, canvas, Rect{0, 0, 200, 140}, layout, 0);
    ASSERT_EQ(layout.layer_canvases.size(), 1u);
    // A copy: the next pass takes the canvas out of the map and puts it back.
    const LayoutId key = layout.layer_canvases.begin()->first;
    const Canvas& kept = layout.layer_canvases.begin()->second;
    EXPECT_NE(key, 0u) << "the list is elsewhere in the new tree";
    EXPECT_EQ(kept.state().theme_fonts, marker) << "a new canvas was made";
    EXPECT_EQ(kept.width(), 200u);
    EXPECT_EQ(kept.height(), 120u);

    // Two lists, one of them the one above: it keeps its canvas.
    Column two;
    two.children.push_back(sized_button(20, 1));
    two.children.push_back(scroll_of_buttons(10, 48));
    two.children.push_back(scroll_of_buttons(10, 48));
    layout_and_draw(two, canvas, Rect{0, 0, 200, 140}, layout, 0);
    ASSERT_EQ(layout.layer_canvases.size(), 2u);
    ASSERT_EQ(layout.layer_canvases.count(key), 1u);
    EXPECT_EQ(layout.layer_canvases.at(key).state().theme_fonts, marker);
}

TEST_F(Frame, TinyScrollViewportUsesAOnePixelLayerThatIsKept) {
    layout_and_draw(scroll_of_buttons(1, 10), canvas, Rect{0, 0, 0.4f, 0.4f}, layout, 0);
    ASSERT_EQ(layout.layer_canvases.count(0), 1u);
    EXPECT_EQ(layout.layer_canvases.at(0).width(), 1u);
    EXPECT_EQ(layout.layer_canvases.at(0).height(), 1u);
}

TEST_F(Frame, AKeptScrollLayerFollowsTheWindowItIsDrawnIn) {
    layout_and_draw(scroll_of_buttons(3, 48), canvas, Rect{0, 0, 300, 100}, layout, 0);
    ASSERT_EQ(layout.layer_canvases.count(0), 1u);
    EXPECT_EQ(layout.layer_canvases.at(0).viewport(), (SizeF{412, 915}));
    // The window grows; the viewport keeps its size, so its canvas is reused,
    // yet responsive sizes inside must follow the new window.
    Canvas bigger = phone_canvas(1000, 1600);
    bigger.set_opacity(0.5f);
    layout_and_draw(scroll_of_buttons(3, 48), bigger, Rect{0, 0, 300, 100}, layout, 0);
    EXPECT_EQ(layout.layer_canvases.at(0).viewport(), (SizeF{1000, 1600}));
    EXPECT_FLOAT_EQ(layout.layer_canvases.at(0).opacity(), 0.5f);
}

TEST_F(Frame, HorizontalScrollOverContentWithoutAWidthStaysFinite) {
    Column content; // asks for all of whatever width it is offered
    content.children.push_back(sized_button(40, 1));
    layout.scroll_offsets[0] = {50, 0};
    layout_and_draw(Scroll{{}, Box<Element>(Element(std::move(content))), ScrollAxis::Horizontal}, canvas,
                    Rect{0, 0, 300, 100}, layout, 0);
    EXPECT_EQ(layout.scroll_offsets[0], (std::pair<float, float>{0, 0}));
    ASSERT_EQ(layout.regions.size(), 1u);
    EXPECT_TRUE(std::isfinite(layout.regions[0].rect.x));
    EXPECT_TRUE(std::isfinite(layout.regions[0].rect.w));
}

} // namespace

} // namespace zem

namespace zem {

namespace frame_scroll_layer_test {

Element text_layer(float fade) {
    Text t;
    t.text = "Layer";
    Layer layer;
    layer.child = Box<Element>(Element(std::move(t)));
    layer.fade_bottom = fade;
    return layer;
}

TEST_F(Frame, ALayerKeepsItsCanvasAcrossFramesAndLosesItWhenItGoes) {
    layout_and_draw(text_layer(10), canvas, Rect{0, 0, 200, 80}, layout, 0);
    ASSERT_EQ(layout.fade_layers.size(), 1u);
    // Mark the kept canvas: glyphs it alone has drawn stay in its cache.
    SoftwareCanvas* kept = layout.fade_layers.begin()->second.software();
    ASSERT_NE(kept, nullptr);
    kept->draw_text("QZXJ", 0, 20, 31, Color{1, 1, 1, 1});
    const std::size_t marked = kept->glyph_cache_size();
    layout_and_draw(text_layer(10), canvas, Rect{0, 0, 200, 80}, layout, 0);
    ASSERT_EQ(layout.fade_layers.size(), 1u);
    EXPECT_EQ(layout.fade_layers.begin()->second.software()->glyph_cache_size(), marked) << "a new canvas each frame";
    // A frame without the layer, or without the scroll viewport, drops it.
    layout_and_draw(Element(Text{}), canvas, Rect{0, 0, 200, 80}, layout, 0);
    EXPECT_TRUE(layout.fade_layers.empty());
    layout_and_draw(scroll_of_buttons(3, 48), canvas, Rect{0, 0, 200, 80}, layout, 0);
    EXPECT_EQ(layout.layer_canvases.size(), 1u);
    layout_and_draw(Element(Text{}), canvas, Rect{0, 0, 200, 80}, layout, 0);
    EXPECT_TRUE(layout.layer_canvases.empty());
}

TEST_F(Frame, NestedLayersKeepACanvasEach) {
    // The inner Layer shares the outer one's first id; each keeps its own.
    Layer outer;
    outer.child = Box<Element>(text_layer(0));
    layout_and_draw(Element(std::move(outer)), canvas, Rect{0, 0, 200, 80}, layout, 0);
    EXPECT_EQ(layout.fade_layers.size(), 2u);
}

} // namespace

} // namespace zem
