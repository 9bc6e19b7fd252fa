// The access tree as a screen reader walks it: ids, roles and states,
// names, labels and descriptions, focus, the window and its modal layer.
// Its fields' contents are in tree_fields_test.cpp.
#include "tree_fixtures.hpp"

#include <gtest/gtest.h>

namespace zem::access {
namespace tree_test {

using namespace tree_fixtures;

TEST(AccessIds, LayoutOfTheBits) {
    EXPECT_EQ(widget_node_id(0, 7), (1ull << 48) + 7);
    EXPECT_EQ(static_node_id(2, 3), (1ull << 48) + (1ull << 32) + (2ull << 40) + 3);
    EXPECT_EQ(text_run_node_id(1, 9), (1ull << 48) + (2ull << 32) + (1ull << 40) + 9);
    EXPECT_EQ(surface_node_id(255), (1ull << 48) + (3ull << 32) + (255ull << 40));
    // Only the low 32 bits of a widget number fit.
    EXPECT_EQ(widget_node_id(0, (1ull << 32) + 5), (1ull << 48) + 5);
}

// A scrolled area is a scroll pane with the bounds it shows its content
// through (overlays moved to where they sit), read before what it holds:
// a reader tells from it which part of a text inside is on screen.
TEST(AccessTree, ScrolledAreasAreScrollPanesBeforeTheirContent) {
    A11ySurface s = main_surface();
    s.regions.push_back(region(7, {HitAction::Press{}}, "Row"));
    s.statics.push_back(static_node(2, AccessNodeKind::Text, "Title"));
    s.scroll_areas.push_back(ScrollArea{{0, 100, 800, 400}, 5, ScrollAxis::Vertical});
    A11ySurface d;
    d.number = 1;
    d.x = 50;
    d.y = 60;
    d.width = 300;
    d.height = 200;
    d.scroll_areas.push_back(ScrollArea{{10, 20, 280, 100}, 3, ScrollAxis::Vertical});
    TreeUpdate t = build_accessibility_tree({s, d}, 0, "app");

    const Node* pane = t.find(scroll_area_node_id(0, 0));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->role, Role::ScrollPane);
    EXPECT_EQ(pane->bounds, (Bounds{0, 100, 800, 500}));
    EXPECT_EQ(t.find(window_node_id)->children, (std::vector<NodeId>{static_node_id(0, 0), scroll_area_node_id(0, 0),
                                                                     widget_node_id(0, 7), surface_node_id(1)}));
    const Node* inner = t.find(scroll_area_node_id(1, 0));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->bounds, (Bounds{60, 80, 340, 180}));
    EXPECT_EQ(t.find(surface_node_id(1))->children, std::vector<NodeId>{scroll_area_node_id(1, 0)});
    EXPECT_FALSE(decode_widget_target(scroll_area_node_id(0, 0)));
}

TEST(AccessIds, OnlyWidgetsAreTargets) {
    EXPECT_EQ(decode_widget_target(widget_node_id(3, 42)), (WidgetTarget{3, 42}));
    for (NodeId id : {window_node_id, static_node_id(0, 1), text_run_node_id(0, 1), surface_node_id(1), NodeId{42}})
        EXPECT_FALSE(decode_widget_target(id)) << id;
}

TEST(AccessTree, RolesDisabledAndToggledByKind) {
    struct Case {
        const char* name;
        HitAction action;
        Role role;
        bool disabled;
        std::optional<bool> toggled;
    };
    HitAction::Press live_press;
    live_press.on_long_press = Message(1);
    HitAction::TextEdit multiline;
    multiline.multiline = true;
    multiline.on_submit = Message(1);
    HitAction::TextEdit dead_field;
    HitAction::Slider live_slider;
    live_slider.on_change = value_callback();
    const Case cases[] = {
        {"none", {HitAction::None{}}, Role::GenericContainer, true, std::nullopt},
        {"press without messages", {HitAction::Press{}}, Role::Button, true, false},
        {"press with long press only", {live_press}, Role::Button, false, false},
        {"switch on", {HitAction::Switch{true, Message(1)}}, Role::Switch, false, true},
        {"switch without message", {HitAction::Switch{false, std::nullopt}}, Role::Switch, true, false},
        {"checkbox", {HitAction::Checkbox{true, Message(1)}}, Role::CheckBox, false, true},
        {"radio", {HitAction::RadioButton{false, Message(1)}}, Role::RadioButton, false, false},
        {"list item", {HitAction::ListItem{Message(1)}}, Role::ListItem, false, false},
        {"window button", {HitAction::WindowButton{std::nullopt}}, Role::Button, true, false},
        {"multi-line field", {multiline}, Role::MultilineTextInput, false, std::nullopt},
        {"field without callbacks", {dead_field}, Role::TextInput, true, std::nullopt},
        {"slider", {live_slider}, Role::Slider, false, std::nullopt},
        {"slider without callback", {HitAction::Slider{}}, Role::Slider, true, std::nullopt},
    };
    for (const Case& c : cases) {
        A11ySurface s = main_surface();
        s.regions.push_back(region(5, c.action));
        TreeUpdate t = build_accessibility_tree({s}, 0, "app");
        const Node* n = t.find(widget_node_id(0, 5));
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_EQ(n->role, c.role) << c.name;
        EXPECT_EQ(n->disabled, c.disabled) << c.name;
        EXPECT_EQ(n->toggled, c.toggled) << c.name;
    }
}

TEST(AccessTree, PressedButtonIsToggledOnlyWhilePressed) {
    A11ySurface s = main_surface();
    s.regions.push_back(region(1, {HitAction::Press{}}));
    s.regions.push_back(region(2, {HitAction::ListItem{Message(1)}}));
    s.pressed = 2;
    TreeUpdate t = build_accessibility_tree({s}, 0, "app");
    EXPECT_EQ(t.find(widget_node_id(0, 1))->toggled, false);
    EXPECT_EQ(t.find(widget_node_id(0, 2))->toggled, true);
}

TEST(AccessTree, RootBoundsLabelAndChildrenInPageOrder) {
    A11ySurface s = main_surface();
    // The frame records regions and nodes separately; the page order is
    // their layout numbers: heading, button, label, bar.
    s.regions.push_back(region(3, {HitAction::Press{}}, "Primary"));
    s.statics.push_back(static_node(1, AccessNodeKind::Text, "Gallery"));
    s.statics.push_back(static_node(7, AccessNodeKind::ProgressBar));
    s.statics.push_back(static_node(5, AccessNodeKind::Text, "Copying files"));
    TreeUpdate t = build_accessibility_tree({s}, 0, "net.example.App");
    const Node* root = t.find(window_node_id);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(t.nodes.front().first, window_node_id);
    EXPECT_EQ(root->role, Role::Window);
    // The window is named by the page's heading, its first text.
    EXPECT_EQ(root->label, "Gallery");
    EXPECT_EQ(root->bounds, (Bounds{0, 0, 800, 600}));
    EXPECT_EQ(root->children, (std::vector<NodeId>{static_node_id(0, 0), widget_node_id(0, 3), static_node_id(0, 2),
                                                   static_node_id(0, 1)}));
    EXPECT_EQ(t.find(static_node_id(0, 1))->role, Role::ProgressIndicator);
    EXPECT_EQ(t.find(static_node_id(0, 1))->max_value, 1.0);
    EXPECT_EQ(t.find(static_node_id(0, 0))->label, "Gallery");
}

TEST(AccessTree, LiveStaticsStayLive) {
    A11ySurface s = main_surface();
    s.statics.push_back(static_node(1, AccessNodeKind::Text, "Installing"));
    s.statics.push_back(static_node(2, AccessNodeKind::Text, "40%"));
    s.statics.back().live = true;
    TreeUpdate t = build_accessibility_tree({s}, 0, "net.example.App");
    EXPECT_FALSE(t.find(static_node_id(0, 0))->live);
    EXPECT_TRUE(t.find(static_node_id(0, 1))->live);
}

// A row or card without a name of its own is named by the texts drawn in
// it; one given a name keeps it. Both say what they describe and whether
// they are the chosen one.
TEST(AccessTree, AreasAreNamedByWhatTheyShow) {
    A11ySurface s = main_surface();
    HitRegion row = region(1, {HitAction::Press{}});
    row.inner_text = "Disk, 64.0 GB";
    row.tooltip = "Choose";
    row.selected = true;
    row.focusable = true;
    HitRegion card = region(2, {HitAction::Press{}}, "Gestures");
    card.inner_text = "Gestures, Swipe";
    card.description = "Swipe";
    card.selected = false;
    card.focusable = true;
    // A card the keys pass by, pressed through a radio of its own.
    HitRegion around = card;
    around.id = 4;
    around.focusable = false;
    s.regions = {row, card, region(3, {HitAction::Press{}}, "Continue"), around};
    TreeUpdate t = build_accessibility_tree({s}, 0, "a");
    const Node* r = t.find(widget_node_id(0, 1));
    EXPECT_EQ(r->label, "Disk, 64.0 GB");
    EXPECT_EQ(r->selected, true);
    EXPECT_EQ(r->description, std::nullopt);
    const Node* c = t.find(widget_node_id(0, 2));
    EXPECT_EQ(c->label, "Gestures");
    EXPECT_EQ(c->description, "Swipe");
    EXPECT_EQ(c->selected, false);
    // A control that shows no choice carries no selected state at all.
    EXPECT_EQ(t.find(widget_node_id(0, 3))->selected, std::nullopt);
    // Choices are radio buttons, checked when chosen: a screen reader says
    // a radio button's choice whenever it presents it (as Tab reaches it,
    // where am I), a push button's only when it changes.
    EXPECT_EQ(r->role, Role::RadioButton);
    EXPECT_EQ(r->toggled, true);
    EXPECT_EQ(c->role, Role::RadioButton);
    EXPECT_EQ(c->toggled, false);
    EXPECT_EQ(t.find(widget_node_id(0, 3))->role, Role::Button);
    EXPECT_EQ(t.find(widget_node_id(0, 4))->role, Role::Button);
}

// A field is labelled by the text read right before it that says its name,
// and that text is the label for the field; a text elsewhere that happens to
// say the same is not its label.
TEST(AccessTree, FieldIsLabelledByTheTextRightBeforeIt) {
    struct Case {
        const char* what;
        std::vector<AccessNode> statics;
        bool control_between;
        std::optional<std::size_t> label; // index into statics
    };
    const auto text = [](LayoutId id, const char* t) { return static_node(id, AccessNodeKind::Text, t); };
    const Case cases[] = {
        {"its label above it", {text(1, "Title"), text(4, "Username")}, false, 1},
        {"a hint between them", {text(4, "Username"), text(5, "Letters only")}, false, std::nullopt},
        {"another control between them", {text(4, "Username")}, true, std::nullopt},
        {"the same words after it", {text(7, "Username")}, false, std::nullopt},
        {"a text saying something else", {text(5, "Name")}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        A11ySurface s = main_surface();
        HitAction::TextEdit field;
        field.on_change = text_callback();
        s.statics = c.statics;
        if (c.control_between) s.regions.push_back(region(5, {HitAction::Press{}}, "Help"));
        s.regions.push_back(region(6, {field}, "Username"));
        TreeUpdate t = build_accessibility_tree({s}, 0, "a");
        const Node* f = t.find(widget_node_id(0, 6));
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_EQ(f->label, "Username") << c.what;
        if (!c.label) {
            EXPECT_TRUE(f->labelled_by.empty()) << c.what;
            for (std::size_t i = 0; i < c.statics.size(); ++i)
                EXPECT_TRUE(t.find(static_node_id(0, i))->label_for.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(f->labelled_by, std::vector<NodeId>{static_node_id(0, *c.label)}) << c.what;
        EXPECT_EQ(t.find(static_node_id(0, *c.label))->label_for, std::vector<NodeId>{widget_node_id(0, 6)}) << c.what;
    }
}

TEST(AccessTree, LabelFallsBackToTooltip) {
    A11ySurface s = main_surface();
    HitRegion r = region(1, {HitAction::Press{}});
    r.tooltip = "Close";
    s.regions.push_back(r);
    EXPECT_EQ(build_accessibility_tree({s}, 0, "a").find(widget_node_id(0, 1))->label, "Close");
}

// A password field is named like any field (by its label, else its
// placeholder; by what it is without either) and never carries its text.
// The texts that explain the page are the window's description, in page
// order; a dialog open over the page explains itself and leaves it alone.
TEST(AccessTree, PageExplanationsDescribeTheWindow) {
    auto explains = [](AccessNode n, bool in_modal = false) {
        n.describes_page = true;
        n.in_modal = in_modal;
        return n;
    };
    A11ySurface s = main_surface();
    s.statics.push_back(static_node(1, AccessNodeKind::Text, "Permissions"));
    s.statics.push_back(explains(static_node(6, AccessNodeKind::Text, "Change them at any time.")));
    s.statics.push_back(explains(static_node(2, AccessNodeKind::Text, "You decide what apps see.")));
    s.statics.push_back(static_node(3, AccessNodeKind::Text, "Location"));
    s.statics.push_back(explains(static_node(8, AccessNodeKind::Text, "Question over the page"), true));
    s.statics.push_back(explains(static_node(9, AccessNodeKind::Text, "")));
    TreeUpdate t = build_accessibility_tree({s}, 0, "a");
    EXPECT_EQ(t.find(window_node_id)->description, "You decide what apps see. Change them at any time.");
    A11ySurface bare = main_surface();
    bare.statics.push_back(static_node(1, AccessNodeKind::Text, "Permissions"));
    const TreeUpdate plain = build_accessibility_tree({bare}, 0, "a");
    EXPECT_EQ(plain.find(window_node_id)->description, std::nullopt);
}

TEST(AccessTree, FocusFollowsTheKeyboardSurface) {
    A11ySurface m = main_surface();
    m.regions.push_back(region(1, {HitAction::Press{}}));
    m.focus = 1;
    A11ySurface o;
    o.number = 1;
    o.width = 100;
    o.height = 50;
    o.x = 40;
    o.y = 60;
    o.title = "Menu";
    o.regions.push_back(region(2, {HitAction::Press{}}, std::nullopt, {0, 0, 10, 10}));
    o.statics.push_back(static_node(1, AccessNodeKind::Text, "Title"));
    o.focus = 2;

    TreeUpdate on_main = build_accessibility_tree({m, o}, 0, "a");
    EXPECT_EQ(on_main.focus, widget_node_id(0, 1));
    // A focused widget offers focus even when its kind does not.
    EXPECT_TRUE(on_main.find(widget_node_id(0, 1))->has(Action::Focus));

    TreeUpdate on_overlay = build_accessibility_tree({m, o}, 1, "a");
    EXPECT_EQ(on_overlay.focus, widget_node_id(1, 2));
    EXPECT_EQ(on_overlay.find(widget_node_id(1, 2))->bounds, (Bounds{40, 60, 50, 70}));

    o.focus.reset();
    EXPECT_EQ(build_accessibility_tree({m, o}, 1, "a").focus, window_node_id);

    const Node* root = on_overlay.find(window_node_id);
    EXPECT_EQ(root->children.back(), surface_node_id(1));
    const Node* dialog = on_overlay.find(surface_node_id(1));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role, Role::Dialog);
    EXPECT_EQ(dialog->label, "Menu");
    EXPECT_EQ(dialog->bounds, (Bounds{40, 60, 140, 110}));
    EXPECT_EQ(dialog->children, (std::vector<NodeId>{static_node_id(1, 0), widget_node_id(1, 2)}));
}

// A page without a text of its own, or whose only texts are in a dialog
// over it, leaves the window with the application's name; the page's view
// reaches the tree so that a new page can be told from a changed one.
TEST(AccessTree, WindowNameAndPage) {
    struct Case {
        const char* name;
        std::vector<AccessNode> statics;
        const char* window;
    };
    AccessNode in_dialog = static_node(1, AccessNodeKind::Text, "Erase?");
    in_dialog.in_modal = true;
    HitAction::Press back;
    back.on_press = Message(1);
    AccessNode caption = static_node(2, AccessNodeKind::Text, "Back");
    caption.rect = {15, 25, 20, 10};
    AccessNode step_title = static_node(4, AccessNodeKind::Text, "Swipe up");
    step_title.heading = true;
    const Case cases[] = {
        {"no text", {static_node(1, AccessNodeKind::Image)}, "app"},
        // A tutorial step's number comes before its title.
        {"the text marked as the title", {static_node(3, AccessNodeKind::Text, "1"), step_title}, "Swipe up"},
        {"empty text", {static_node(1, AccessNodeKind::Text, "")}, "app"},
        {"heading comes first in page order",
         {static_node(9, AccessNodeKind::Text, "Later"), static_node(2, AccessNodeKind::Text, "Welcome")},
         "Welcome"},
        {"a dialog's text is not the page's", {in_dialog, static_node(3, AccessNodeKind::Text, "Disks")}, "Disks"},
        // "Back" is drawn inside the Back button (at 10,20 30x40).
        {"a control's caption is not the page's",
         {caption, static_node(3, AccessNodeKind::Text, "Account")},
         "Account"},
        // A list of rows scrolled within 0..580: rows past its edges left
        // the frame's controls, their texts stay.
        {"a text below the window", {at(static_node(3, AccessNodeKind::Text, "Русский"), {10, 700, 60, 20})}, "app"},
        {"a text cut by the list's edge",
         {at(static_node(3, AccessNodeKind::Text, "Français"), {10, 570, 60, 20})},
         "app"},
        {"a text beside the list still names the page",
         {at(static_node(3, AccessNodeKind::Text, "Languages"), {10, 582, 60, 15})},
         "Languages"},
    };
    for (const Case& c : cases) {
        A11ySurface s = main_surface();
        s.regions.push_back(region(1, {back}, "Back"));
        s.scroll_areas.push_back(ScrollArea{{0, 0, 800, 580}, 7, ScrollAxis::Vertical});
        s.statics = c.statics;
        s.view = 42;
        TreeUpdate t = build_accessibility_tree({s}, 0, "app");
        EXPECT_EQ(t.find(window_node_id)->label, c.window) << c.name;
        EXPECT_EQ(t.page, 42u) << c.name;
    }
}

// While a modal layer is open the page behind it leaves the tree, the
// layer's backdrop and panel guard are no controls, and the layer is one
// dialog named by its question and described by its warning.
TEST(AccessTree, ModalLayerIsADialogOverAHiddenPage) {
    A11ySurface s = main_surface();
    s.scroll_areas.push_back(ScrollArea{{0, 0, 800, 600}, 1, ScrollAxis::Vertical});
    s.statics.push_back(static_node(2, AccessNodeKind::Text, "Choose a disk"));
    s.regions.push_back(region(3, {HitAction::ListItem{Message(1)}}, "Disk A"));
    HitAction::Press backdrop;
    backdrop.on_escape = Message(2);
    HitRegion scrim = region(10, {backdrop}, std::nullopt, {0, 0, 800, 600});
    scrim.in_modal = true;
    HitRegion guard = region(11, {HitAction::Press{}}, std::nullopt, {200, 200, 400, 200});
    guard.in_modal = true;
    AccessNode question = static_node(12, AccessNodeKind::Text, "Erase Disk A?");
    question.in_modal = true;
    question.rect = {220, 220, 300, 30};
    AccessNode warning = static_node(13, AccessNodeKind::Text, "All data on it is lost.");
    warning.in_modal = true;
    warning.rect = {220, 260, 300, 30};
    HitAction::Press press;
    press.on_press = Message(3);
    HitRegion cancel = region(14, {press}, "Cancel", {220, 320, 100, 40});
    cancel.in_modal = true;
    cancel.focusable = true;
    s.regions.insert(s.regions.end(), {scrim, guard, cancel});
    s.statics.insert(s.statics.end(), {question, warning});
    s.focus = 14;
    TreeUpdate t = build_accessibility_tree({s}, 0, "app");

    EXPECT_EQ(t.find(window_node_id)->children, std::vector<NodeId>{modal_node_id(0)});
    EXPECT_EQ(t.find(window_node_id)->label, "Choose a disk");
    const Node* dialog = t.find(modal_node_id(0));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role, Role::Dialog);
    EXPECT_EQ(dialog->label, "Erase Disk A?");
    EXPECT_EQ(dialog->description, "All data on it is lost.");
    EXPECT_EQ(dialog->bounds, (Bounds{220, 220, 520, 360}));
    EXPECT_EQ(dialog->children,
              (std::vector<NodeId>{static_node_id(0, 1), static_node_id(0, 2), widget_node_id(0, 14)}));
    for (NodeId hidden : {scroll_area_node_id(0, 0), static_node_id(0, 0), widget_node_id(0, 3), widget_node_id(0, 10),
                          widget_node_id(0, 11)})
        EXPECT_EQ(t.find(hidden), nullptr) << hidden;
    EXPECT_EQ(t.focus, widget_node_id(0, 14));

    // Closed again, the page is back and no dialog is left.
    A11ySurface closed = main_surface();
    closed.statics.push_back(static_node(2, AccessNodeKind::Text, "Choose a disk"));
    closed.regions.push_back(region(3, {HitAction::ListItem{Message(1)}}, "Disk A"));
    TreeUpdate after = build_accessibility_tree({closed}, 0, "app");
    EXPECT_EQ(after.find(modal_node_id(0)), nullptr);
    EXPECT_NE(after.find(widget_node_id(0, 3)), nullptr);
}

TEST(AccessTree, NoMainSurfaceGivesAnEmptyWindow) {
    TreeUpdate t = build_accessibility_tree({}, 0, "a");
    ASSERT_EQ(t.nodes.size(), 1u);
    EXPECT_EQ(t.nodes[0].second.bounds, Bounds{});
    EXPECT_EQ(t.focus, window_node_id);
}

} // namespace
} // namespace zem::access
