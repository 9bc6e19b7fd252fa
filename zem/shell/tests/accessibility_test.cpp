// Requests from assistive technologies, carried out by the loop.
#include "accessibility.hpp"
#include "app_data.hpp"
#include "text_fields.hpp"

#include <zem/input/keys.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace zem {
namespace accessibility_test {

using access::A11yAction;
using access::ActionRequest;
using namespace std::chrono_literals;

struct Fixture {
    std::unique_ptr<event_loop::Reactor> reactor;
    AppData d{nullptr};

    Fixture() {
        auto r = event_loop::Reactor::create();
        EXPECT_TRUE(r);
        reactor = std::move(*r);
        d.reactor = reactor.get();
        EXPECT_TRUE(setup_accessibility(d, *reactor, false));
        d.main_surface.size = {400, 300};
    }
};

HitRegion region(LayoutId id, HitAction action, Rect rect = {0, 0, 50, 20}) {
    HitRegion r;
    r.id = id;
    r.action = std::move(action);
    r.rect = rect;
    return r;
}

int message_value(const Message& m) {
    const int* v = m.get<int>();
    return v ? *v : -1;
}

// A request sent from another thread wakes a loop that sleeps with no
// deadline of its own; without the wake the dispatch would return empty
// after its whole timeout.
TEST(Accessibility, RequestsFromTheBusWakeTheLoop) {
    Fixture f;
    std::thread bus([&f] { f.d.a11y.accessibility->request(ActionRequest{A11yAction::Click, 42, {}, {}}); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (f.d.a11y.a11y_pending.empty() && std::chrono::steady_clock::now() < deadline)
        ASSERT_TRUE(f.reactor->dispatch(10s));
    bus.join();
    ASSERT_EQ(f.d.a11y.a11y_pending.size(), 1u);
    EXPECT_EQ(f.d.a11y.a11y_pending.front().target, 42u);
}

TEST(Accessibility, ActionsReachTheirWidgets) {
    Fixture f;
    auto on_value = std::make_shared<const std::function<std::optional<Message>(float)>>(
        [](float v) -> std::optional<Message> { return Message(int(v * 100 + 0.5f)); });
    auto on_text = std::make_shared<const std::function<std::optional<Message>(const std::string&)>>(
        [](const std::string& t) -> std::optional<Message> { return Message(int(t.size())); });
    HitAction::Press press;
    press.on_press = Message(7);
    HitAction::Slider slider;
    slider.value = 0.996f;
    slider.step = 0.01f;
    slider.on_change = on_value;
    HitAction::TextEdit field;
    field.on_change = on_text;
    // A slider read in megabytes, 0 to 60000.
    HitAction::Slider sizes = slider;
    sizes.value = 0.5f;
    sizes.scale = SliderScale{0, 60000, 1, "30.0 GB"};
    HitAction::TextEdit secret = field;
    secret.password = true;
    secret.reveal_toggle = Message(9);
    f.d.main_surface.regions = {region(1, {press}), region(2, {slider}), region(3, {field}), region(4, {sizes}),
                                region(5, {secret})};

    struct Case {
        const char* name;
        ActionRequest request;
        int message; // -1: none
    };
    const Case cases[] = {
        {"click", {A11yAction::Click, access::widget_node_id(0, 1), {}, {}}, 7},
        {"click on the window", {A11yAction::Click, access::window_node_id, {}, {}}, -1},
        {"click on a text run", {A11yAction::Click, access::text_run_node_id(0, 1), {}, {}}, -1},
        {"click on an unknown overlay", {A11yAction::Click, access::widget_node_id(3, 1), {}, {}}, -1},
        {"increment past the end", {A11yAction::Increment, access::widget_node_id(0, 2), {}, {}}, 100},
        // By the step the slider's keys move.
        {"decrement", {A11yAction::Decrement, access::widget_node_id(0, 2), {}, {}}, 99},
        {"set megabytes", {A11yAction::SetValue, access::widget_node_id(0, 4), {}, 15000}, 25},
        {"press a password's eye", {A11yAction::Click, access::reveal_node_id(0, 5), {}, {}}, 9},
        {"press the eye of a field without one", {A11yAction::Click, access::reveal_node_id(0, 3), {}, {}}, -1},
        {"set a number", {A11yAction::SetValue, access::widget_node_id(0, 2), {}, 1.7}, 100},
        {"set text on a slider", {A11yAction::SetValue, access::widget_node_id(0, 2), "abc", {}}, -1},
        {"set text", {A11yAction::SetValue, access::widget_node_id(0, 3), "Tavix", {}}, 5},
        {"set a number on a field", {A11yAction::SetValue, access::widget_node_id(0, 3), {}, 0.5}, -1},
    };
    for (const Case& c : cases) {
        f.d.messages.clear();
        f.d.a11y.a11y_work_left = false;
        f.d.a11y.a11y_pending.push_back(c.request);
        apply_accessibility_actions(f.d);
        if (c.message < 0) {
            EXPECT_TRUE(f.d.messages.empty()) << c.name;
            EXPECT_FALSE(f.d.a11y.a11y_work_left) << c.name;
        } else {
            ASSERT_EQ(f.d.messages.size(), 1u) << c.name;
            EXPECT_EQ(message_value(f.d.messages.front()), c.message) << c.name;
            // The next dispatch must not sleep on the message.
            EXPECT_TRUE(f.d.a11y.a11y_work_left) << c.name;
        }
    }
    // Focused, the eye holds the keyboard's focus itself, as Tab gives it;
    // focused, its field takes the focus back from it.
    f.d.a11y.a11y_pending.push_back(ActionRequest{A11yAction::Focus, access::reveal_node_id(0, 5), {}, {}});
    apply_accessibility_actions(f.d);
    EXPECT_EQ(f.d.main_surface.focus, LayoutId{5});
    EXPECT_TRUE(f.d.main_surface.focus_keeper.reveal_focused);
    f.d.a11y.a11y_pending.push_back(ActionRequest{A11yAction::Focus, access::widget_node_id(0, 5), {}, {}});
    apply_accessibility_actions(f.d);
    EXPECT_EQ(f.d.main_surface.focus, LayoutId{5});
    EXPECT_FALSE(f.d.main_surface.focus_keeper.reveal_focused);
}

TEST(Accessibility, FocusIsSetEvenOnAWidgetNotInTheLastFrame) {
    Fixture f;
    f.d.a11y.a11y_pending.push_back(ActionRequest{A11yAction::Focus, access::widget_node_id(0, 9), {}, {}});
    apply_accessibility_actions(f.d);
    EXPECT_EQ(f.d.main_surface.focus, LayoutId{9});
    EXPECT_TRUE(f.d.main_surface.redraw);
}

// The frame lists the inner scroll area before the one around it.
TEST(Accessibility, ScrollingMovesTheInnermostArea) {
    Fixture f;
    SurfaceState& s = f.d.main_surface;
    s.scroll_regions = {ScrollArea{{0, 100, 200, 100}, 5}, ScrollArea{{0, 0, 400, 300}, 1}};
    s.regions = {region(8, {HitAction::ListItem{Message(1)}}, {0, 180, 200, 40})};
    f.d.a11y.a11y_pending.push_back(ActionRequest{A11yAction::ScrollIntoView, access::widget_node_id(0, 8), {}, {}});
    apply_accessibility_actions(f.d);
    EXPECT_EQ(s.kept.scroll_offsets[5], (std::pair<float, float>{0, 20}));
    EXPECT_FALSE(s.kept.scroll_offsets.contains(1));
    EXPECT_TRUE(s.redraw && s.relayout);

    s.scale = 2;
    f.d.a11y.a11y_pending.push_back(ActionRequest{A11yAction::ScrollDown, access::widget_node_id(0, 77), {}, {}});
    apply_accessibility_actions(f.d);
    EXPECT_EQ(s.kept.scroll_offsets[5], (std::pair<float, float>{0, 180}));
    EXPECT_FALSE(s.kept.scroll_offsets.contains(1));
}

} // namespace
} // namespace zem

namespace zem {
namespace accessibility_test {

// While nothing listens no tree is built; activation asks the loop for one
// at once, so an idle application is readable without another event.
TEST(Accessibility, TreesAreBuiltOnlyWhileSomeoneListens) {
    Fixture f;
    f.d.app_id = "net.example.App";
    f.d.main_surface.regions = {region(1, {HitAction::Press{}})};
    update_accessibility(f.d, true);
    EXPECT_EQ(f.d.a11y.accessibility->published().tree->nodes.size(), 1u);

    f.d.a11y.accessibility->activate();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (f.d.a11y.a11y_pending.empty() && std::chrono::steady_clock::now() < deadline)
        ASSERT_TRUE(f.reactor->dispatch(10s));
    ASSERT_EQ(f.d.a11y.a11y_pending.size(), 1u);
    EXPECT_EQ(f.d.a11y.a11y_pending.front().action, A11yAction::Refresh);
    // Nothing was drawn, yet the first tree is built.
    update_accessibility(f.d, false);
    auto tree = f.d.a11y.accessibility->published().tree;
    EXPECT_EQ(tree->nodes.size(), 2u);
    EXPECT_EQ(tree->find(access::window_node_id)->label, "net.example.App");
    // Only once: later iterations that draw nothing build nothing.
    f.d.main_surface.regions.clear();
    update_accessibility(f.d, false);
    EXPECT_EQ(f.d.a11y.accessibility->published().tree, tree);

    f.d.a11y.accessibility->deactivate();
    update_accessibility(f.d, true);
    EXPECT_EQ(f.d.a11y.accessibility->published().tree, tree);
}

// A page that names nothing (a splash before the first page) leaves the
// window its title, as the compositor shows it: the application's id is
// heard only where the window has no title at all.
TEST(Accessibility, AWindowWhosePageNamesNothingIsCalledByItsTitle) {
    struct Case {
        std::string title, heard;
    };
    for (const Case& c : {Case{"Example Product", "Example Product"}, Case{"", "net.example.App"}}) {
        SCOPED_TRACE(c.title);
        Fixture f;
        f.d.app_id = "net.example.App";
        f.d.main_surface.title = c.title;
        f.d.main_surface.regions = {region(1, {HitAction::Press{}})};
        // Kept while nobody listens, then updated once someone does: both
        // name the window alike.
        update_accessibility(f.d, true);
        f.d.a11y.accessibility->activate();
        EXPECT_EQ(f.d.a11y.accessibility->published().tree->find(access::window_node_id)->label, c.heard);
        update_accessibility(f.d, true);
        EXPECT_EQ(f.d.a11y.accessibility->published().tree->find(access::window_node_id)->label, c.heard);
    }
}

// Overlays that show nothing take no number; requests for a later overlay
// reach it by the number it carried in the last tree.
// Overlay nodes stand where the overlay is on the main surface: a layer
// surface by its anchored edges (centred on an axis anchored on both sides
// or neither), a popup where the compositor configured it; the regions
// inside move with it, so a click by their bounds lands on them.
TEST(Accessibility, OverlayNodesStandWhereTheOverlayIs) {
    struct Case {
        const char* name;
        SurfaceRole role;
        std::array<uint32_t, 2> size;
        int32_t scale; // of the main surface
        std::pair<int32_t, int32_t> popup_position;
        access::Bounds dialog; // buffer pixels of the main surface
    };
    auto layer = [](uint32_t anchor) {
        LayerParams p;
        p.anchor = anchor;
        return SurfaceRole(PendingLayerRole{p});
    };
    std::vector<Case> cases;
    cases.push_back({"bottom sheet", layer(2 | 4 | 8), {400, 100}, 1, {}, {0, 200, 400, 300}});
    cases.push_back({"top-left", layer(1 | 4), {100, 40}, 1, {}, {0, 0, 100, 40}});
    cases.push_back({"right edge", layer(8), {100, 40}, 1, {}, {300, 130, 400, 170}});
    cases.push_back({"centred", layer(0), {100, 40}, 1, {}, {150, 130, 250, 170}});
    cases.push_back({"all four edges", layer(15), {400, 300}, 1, {}, {0, 0, 400, 300}});
    cases.push_back({"bottom sheet at scale 2", layer(2 | 4 | 8), {400, 100}, 2, {}, {0, 400, 800, 600}});
    cases.push_back({"popup", SurfaceRole(PopupRole{}), {120, 60}, 2, {20, 50}, {40, 100, 280, 220}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.d.main_surface.scale = c.scale;
        SurfaceState& o = f.d.overlays.overlay_surfaces[7];
        o.role = std::move(c.role);
        o.scale = c.scale;
        o.size = c.size;
        o.popup_position = c.popup_position;
        o.regions = {region(2, {HitAction::Press{}}, Rect{10, 20, 50, 20})};
        auto surfaces = snapshot_surfaces(f.d);
        ASSERT_EQ(surfaces.size(), 2u);
        auto tree = access::build_accessibility_tree(surfaces, 0, "app");
        const access::Node* dialog = tree.find(access::surface_node_id(1));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->bounds, c.dialog);
        const access::Node* button = tree.find(access::widget_node_id(1, 2));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->bounds,
                  (access::Bounds{c.dialog.x0 + 10, c.dialog.y0 + 20, c.dialog.x0 + 60, c.dialog.y0 + 40}));
    }
}

// An overlay placed wholly off the main surface has no nodes.
TEST(Accessibility, OverlaysOffTheMainSurfaceHaveNoNodes) {
    Fixture f;
    LayerParams p;
    p.anchor = 2; // on the bottom edge
    f.d.overlays.overlay_surfaces[7].role = SurfaceRole(PendingLayerRole{p});
    f.d.overlays.overlay_surfaces[7].size = {100, 40};
    f.d.overlays.overlay_surfaces[9].role = SurfaceRole(PopupRole{});
    f.d.overlays.overlay_surfaces[9].size = {100, 40};
    f.d.overlays.overlay_surfaces[9].popup_position = {0, 300}; // just below it
    auto surfaces = snapshot_surfaces(f.d);
    ASSERT_EQ(surfaces.size(), 2u);
    EXPECT_EQ(f.d.a11y.a11y_overlay_numbers, (std::vector<OverlayId>{7}));
}

TEST(Accessibility, OverlaysAreNumberedAsTheTreeShowsThem) {
    Fixture f;
    f.d.overlays.overlay_surfaces[3].size = {0, 40};
    f.d.overlays.overlay_surfaces[7].size = {100, 40};
    f.d.overlays.overlay_surfaces[7].regions = {region(2, {HitAction::Press{}})};
    auto surfaces = snapshot_surfaces(f.d);
    ASSERT_EQ(surfaces.size(), 2u);
    EXPECT_EQ(surfaces[1].number, 1);
    EXPECT_EQ(f.d.a11y.a11y_overlay_numbers, (std::vector<OverlayId>{7}));
    f.d.a11y.a11y_pending.push_back(ActionRequest{A11yAction::Focus, access::widget_node_id(1, 2), {}, {}});
    f.d.a11y.a11y_pending.push_back(ActionRequest{A11yAction::Focus, access::widget_node_id(2, 2), {}, {}});
    apply_accessibility_actions(f.d);
    EXPECT_EQ(f.d.overlays.overlay_surfaces[7].focus, LayoutId{2});
    EXPECT_FALSE(f.d.overlays.overlay_surfaces[3].focus);
    EXPECT_FALSE(f.d.main_surface.focus);
}

// While a screen reader listens a key waits for the registry's answer: a
// key a listener consumed (the reader's own command) never presses the
// focused button, one it let pass does, and one never answered does once
// the deadline passed, so a hung registry never stops typing.
TEST(Accessibility, AHeldKeyActsUnlessConsumed) {
    struct Case {
        const char* name;
        std::optional<bool> consumed; // none: no answer
        bool acts;
        std::chrono::milliseconds late{0}; // how long the answer takes
    };
    const Case cases[] = {
        {"consumed", true, false},
        {"passed on", false, true},
        // A screen reader busy with a page's events answers late; the
        // registry itself waits up to 3 s for it. Acting on the key after
        // half a second pressed the button Orca's "where am I" was on.
        {"consumed after a second", true, false, 1s},
        {"never answered", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A key nobody answers acts after the deadline: a short one here.
        if (!c.consumed) f.d.a11y.key_answer_deadline = 100ms;
        HitAction::Press press;
        press.on_press = Message(7);
        f.d.main_surface.regions = {region(1, {press})};
        f.d.main_surface.focus = LayoutId{1};
        f.d.a11y.accessibility->activate();
        ASSERT_TRUE(f.reactor->dispatch(0ms)); // the activation's refresh
        apply_accessibility_actions(f.d);
        KeyStroke enter{keys::kReturn, 28, 0, std::nullopt};
        ASSERT_TRUE(a11y_key(f.d, enter, true));
        ASSERT_TRUE(a11y_key(f.d, enter, false));
        EXPECT_TRUE(f.d.messages.empty()) << "acted before the answer";
        std::vector<access::KeyEvent> sent = f.d.a11y.accessibility->take_keys();
        ASSERT_EQ(sent.size(), 2u);
        for (auto until = std::chrono::steady_clock::now() + c.late; std::chrono::steady_clock::now() < until;) {
            ASSERT_TRUE(f.reactor->dispatch(until - std::chrono::steady_clock::now()));
            apply_accessibility_actions(f.d);
        }
        if (c.consumed)
            for (const access::KeyEvent& k : sent)
                f.d.a11y.accessibility->request(
                    ActionRequest{A11yAction::KeyAnswer, k.serial, {}, *c.consumed ? 1.0 : 0.0});
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!f.d.a11y.held_keys.empty() && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(f.reactor->dispatch(1s));
            apply_accessibility_actions(f.d);
        }
        EXPECT_TRUE(f.d.a11y.held_keys.empty());
        ASSERT_EQ(f.d.messages.size(), c.acts ? 1u : 0u);
        if (c.acts) {
            EXPECT_EQ(message_value(f.d.messages.front()), 7);
        }
    }
}

// The screen reader holds its keys through the keyboard's grab: a key let
// pass acts with the modifiers it came with, and the keyboard's own (what
// everything else on the keyboard reads, here a field's change handler
// while the key acts) stay those the compositor last sent. Shift+Ctrl+a
// came while Shift and Ctrl were down; both were let go before the
// reader's answer.
TEST(Accessibility, AHeldKeyActsThroughTheGrabWithItsOwnModifiers) {
    Fixture f;
    EXPECT_EQ(f.d.keys.grab, &f.d.a11y);
    std::vector<Modifiers> seen;
    HitAction::TextEdit field;
    field.on_change = std::make_shared<const std::function<std::optional<Message>(const std::string&)>>(
        [&](const std::string&) -> std::optional<Message> {
            seen.push_back(f.d.keys.modifiers());
            return Message(1);
        });
    f.d.main_surface.regions = {region(3, {field})};
    f.d.main_surface.focus = LayoutId{3};
    f.d.main_surface.edited_texts[3].text = WipingString("abc");
    f.d.main_surface.kept.carets[3] = 3;
    f.d.main_surface.kept.anchors[3] = 3;
    f.d.a11y.accessibility->activate();
    ASSERT_TRUE(f.reactor->dispatch(0ms));
    apply_accessibility_actions(f.d);
    f.d.keys.shift = f.d.keys.ctrl = true;
    ASSERT_TRUE(f.d.keys.grab->key(f.d, KeyStroke{'a', 30, 0, "a"}, true, f.d.keys.modifiers()));
    f.d.keys.shift = f.d.keys.ctrl = false;
    std::vector<access::KeyEvent> sent = f.d.a11y.accessibility->take_keys();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].modifiers, 5u) << "the registry hears the key with its modifiers";
    f.d.a11y.accessibility->request(ActionRequest{A11yAction::KeyAnswer, sent[0].serial, {}, 0.0});
    ASSERT_TRUE(f.reactor->dispatch(0ms));
    apply_accessibility_actions(f.d);
    ASSERT_TRUE(f.d.a11y.held_keys.empty());
    // Ctrl+a selected all, which changes no text; so a typed Backspace shows
    // the selection was made: it empties the field.
    EXPECT_TRUE(seen.empty()) << "Ctrl+a typed an a";
    EXPECT_EQ(f.d.main_surface.kept.anchors[3], 0u) << "Ctrl+a did not select all";
    ASSERT_TRUE(f.d.keys.grab->key(f.d, KeyStroke{'b', 48, 0, "b"}, true, f.d.keys.modifiers()));
    sent = f.d.a11y.accessibility->take_keys();
    ASSERT_EQ(sent.size(), 1u);
    f.d.keys.shift = true; // pressed after b came: b acts without it
    f.d.a11y.accessibility->request(ActionRequest{A11yAction::KeyAnswer, sent[0].serial, {}, 0.0});
    ASSERT_TRUE(f.reactor->dispatch(0ms));
    apply_accessibility_actions(f.d);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].shift) << "the grab wrote the keyboard's modifiers";
    EXPECT_FALSE(seen[0].ctrl);
    EXPECT_EQ(field_text(f.d.main_surface, 3), "b");
}

// A key reaches the registry as toolkits send it: a visible character as
// itself, any other key by its name. Orca reads "space" as the key that
// chooses (and says "selected"); sent as " ", it did so only where the
// key's release happened to reach it before the choice did.
TEST(Accessibility, KeysReachTheRegistryAsToolkitsSendThem) {
    struct Case {
        std::uint32_t keysym;
        std::optional<std::string> typed;
        const char* sent;
        bool is_text;
    };
    const Case cases[] = {
        {keys::kSpace, " ", "space", true}, {'a', "a", "a", true},
        {0xe9, "\u00e9", "\u00e9", true},   {keys::kReturn, "\r", "Return", false},
        {keys::kTab, "\t", "Tab", false},   {keys::kBackSpace, std::nullopt, "BackSpace", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        Fixture f;
        f.d.a11y.accessibility->activate();
        ASSERT_TRUE(f.reactor->dispatch(0ms));
        apply_accessibility_actions(f.d);
        ASSERT_TRUE(a11y_key(f.d, KeyStroke{c.keysym, 30, 0, c.typed}, true));
        std::vector<access::KeyEvent> sent = f.d.a11y.accessibility->take_keys();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].text, c.sent);
        EXPECT_EQ(sent[0].is_text, c.is_text);
    }
}

// The window's bounds are what "showing" is judged by: they follow a new
// scale, which comes without any resize (the bounds stay those the last
// resize told otherwise, and a control low on the page is not showing).
TEST(Accessibility, WindowBoundsFollowTheScale) {
    Fixture f;
    f.d.a11y.accessibility->activate();
    a11y_set_window_bounds(f.d, 400, 300); // as the first configure tells them, at scale 1
    struct Case {
        std::int32_t scale;
        std::uint32_t width, height;
    };
    for (Case c : {Case{2, 800, 600}, Case{3, 1200, 900}, Case{1, 400, 300}}) {
        SCOPED_TRACE(c.scale);
        f.d.main_surface.scale = c.scale;
        update_accessibility(f.d, true);
        access::Adapter::Published p = f.d.a11y.accessibility->published();
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.tree->find(access::window_node_id)->bounds.x1, double(c.width));
    }
}

} // namespace
} // namespace zem
