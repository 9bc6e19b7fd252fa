// The rows of focus groups read as lists: a screen reader says a list and
// how many items it holds as the focus comes in, and a row's place among
// its list's rows. Every group is an item of one list of groups, headed by
// its first row, its other rows a list inside that item; each row sits in
// an item of its own with its own controls and the texts drawn inside it.
#include "tree_fixtures.hpp"

#include <gtest/gtest.h>

namespace zem::access {
namespace {

using namespace tree_fixtures;

HitRegion row(LayoutId id, std::uint32_t group, float y, std::optional<std::string> name = std::nullopt) {
    HitRegion r = region(id, HitAction{HitAction::Press{}}, std::move(name), Rect{0, y, 400, 50});
    r.focusable = true;
    r.focus_group = group;
    return r;
}

HitRegion own_button(LayoutId id, std::uint32_t group, float y) {
    HitRegion r = region(id, HitAction{HitAction::Press{}}, "Delete", Rect{350, y + 5, 40, 40});
    r.focusable = true;
    r.focus_group = row_control(group);
    return r;
}

AccessNode text_at(LayoutId id, float y) {
    return at(static_node(id, AccessNodeKind::Text, "t"), Rect{10, y + 5, 100, 20});
}

TEST(AccessTreeLists, FocusGroupsAreListsOfRowsWithTheirOwnControls) {
    A11ySurface s = main_surface();
    // Back; disk 1: its row, a divider, a partition with two buttons, a gap
    // with one; disk 2: its row alone; Continue, a text after it.
    s.regions = {region(1, HitAction{HitAction::Press{}}, "Back"),
                 row(2, 1, 100, "Disk one"),
                 row(5, 1, 160),
                 own_button(7, 1, 160),
                 own_button(8, 1, 160),
                 row(9, 1, 210),
                 own_button(10, 1, 210),
                 row(11, 2, 300),
                 region(20, HitAction{HitAction::Press{}}, "Continue", Rect{0, 500, 100, 40})};
    s.statics = {text_at(3, 100), at(static_node(4, AccessNodeKind::Divider), Rect{0, 152, 400, 2}), text_at(6, 160),
                 text_at(12, 300), at(static_node(21, AccessNodeKind::Text, "after"), Rect{0, 560, 100, 20})};
    const TreeUpdate t = build_accessibility_tree({s}, 0, "app");

    const NodeId every = list_node_id(0, every_group), rows = list_node_id(0, 1);
    auto w = [](LayoutId id) { return widget_node_id(0, id); };
    auto item = [](LayoutId id) { return list_item_node_id(0, id); };
    struct Case {
        const char* what;
        NodeId node;
        Role role;
        std::vector<NodeId> children;
        std::vector<NodeId> rows = {};
    };
    const Case cases[] = {
        {"the window holds the list where the rows stand",
         window_node_id,
         Role::Window,
         {w(1), every, w(20), static_node_id(0, 4)}},
        {"the list of groups: an item a group", every, Role::List, {item(2), item(11)}, {w(2), w(11)}},
        {"a group's item: its first row, what lies before its next row, its list",
         item(2),
         Role::ListItem,
         {w(2), static_node_id(0, 0), static_node_id(0, 1), rows}},
        {"the group's other rows", rows, Role::List, {item(5), item(9)}, {w(5), w(9)}},
        {"a row's item holds its texts and its own buttons",
         item(5),
         Role::ListItem,
         {w(5), static_node_id(0, 2), w(7), w(8)}},
        {"a gap's item its Add", item(9), Role::ListItem, {w(9), w(10)}},
        {"a group of one row", item(11), Role::ListItem, {w(11), static_node_id(0, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Node* n = t.find(c.node);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->role, c.role);
        EXPECT_EQ(n->children, c.children);
        EXPECT_EQ(n->rows, c.rows);
        EXPECT_TRUE(n->actions.empty()) << "a list or item is no control";
    }
    // Each row knows its list; a row's own button is no row of it.
    EXPECT_EQ(t.find(w(2))->row_of, std::optional<NodeId>(every));
    EXPECT_EQ(t.find(w(11))->row_of, std::optional<NodeId>(every));
    EXPECT_EQ(t.find(w(9))->row_of, std::optional<NodeId>(rows));
    EXPECT_EQ(t.find(w(7))->row_of, std::nullopt);
    // The list of a group's rows is named by the row that heads it; items
    // and lists cover their rows.
    EXPECT_EQ(t.find(rows)->label, std::optional<std::string>("Disk one"));
    EXPECT_EQ(t.find(item(5))->bounds, (Bounds{0, 160, 400, 210}));
    EXPECT_EQ(t.find(rows)->bounds, (Bounds{0, 160, 400, 260}));
    EXPECT_EQ(t.find(every)->bounds, (Bounds{0, 100, 400, 350}));
}

// Controls outside any focus group stay where they were, under the window.
TEST(AccessTreeLists, APageWithoutGroupsStaysFlat) {
    A11ySurface s = main_surface();
    s.regions = {region(1, HitAction{HitAction::Press{}}, "Back"), region(2, HitAction{HitAction::Press{}}, "Next")};
    const TreeUpdate t = build_accessibility_tree({s}, 0, "app");
    EXPECT_EQ(t.find(window_node_id)->children, (std::vector<NodeId>{widget_node_id(0, 1), widget_node_id(0, 2)}));
    EXPECT_EQ(t.find(list_node_id(0, every_group)), nullptr);
}

} // namespace
} // namespace zem::access
