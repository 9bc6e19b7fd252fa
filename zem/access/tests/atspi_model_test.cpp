#include "atspi_model_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zem::access::atspi {
namespace atspi_model_test {

using namespace model_fixture;

TEST(AtspiModel, RoleNumbers) {
    const std::pair<Role, std::uint32_t> cases[] = {
        {Role::Window, 23},
        {Role::Dialog, 16},
        {Role::GenericContainer, 39},
        {Role::Button, 43},
        {Role::Switch, 62},
        {Role::CheckBox, 7},
        {Role::RadioButton, 44},
        {Role::ListItem, 32},
        {Role::TextInput, 79},
        {Role::MultilineTextInput, 79},
        {Role::Slider, 51},
        {Role::Label, 29},
        {Role::Image, 27},
        {Role::Splitter, 50},
        {Role::ProgressIndicator, 42},
        {Role::ScrollPane, 49},
    };
    for (auto [role, number] : cases) EXPECT_EQ(role_number(role), number) << role_name(role);
}

TEST(AtspiModel, StatesOfAFocusedCheckedSwitch) {
    Index ix = tree();
    auto w = ix.states(10);
    for (std::uint32_t s : {Enabled, Focusable, Focused, Sensitive, Showing, Visible, Checkable, Checked})
        EXPECT_TRUE(has_state(w, s)) << s;
    EXPECT_FALSE(has_state(w, Pressed));
    EXPECT_TRUE(has_state(ix.states(window_node_id), Active));
    // Out of the window: not showing.
    EXPECT_FALSE(has_state(ix.states(40), Showing));
    // Without window focus nothing is focused.
    EXPECT_FALSE(has_state(tree({}, false).states(10), Focused));
    // A node gone since the client learnt of it is defunct.
    auto gone = ix.states(99);
    EXPECT_TRUE(has_state(gone, Defunct));
    EXPECT_FALSE(has_state(gone, Showing));
    auto field = ix.states(20);
    EXPECT_TRUE(has_state(field, Editable));
    EXPECT_TRUE(has_state(field, SingleLine));
}

// A field names its visible label and the label the field, both ways; a
// target that left the tree is not handed out.
TEST(AtspiModel, LabelRelationsBothWays) {
    Index ix = tree([](TreeUpdate& t) {
        t.nodes[0].second.children.push_back(50);
        Node caption = node(Role::Label);
        caption.label_for = {20, 77};
        t.nodes.emplace_back(50, caption);
        t.nodes[2].second.labelled_by = {50};
    });
    using Relations = std::vector<std::pair<std::uint32_t, std::vector<NodeId>>>;
    EXPECT_EQ(relations(ix, 20), (Relations{{relation_labelled_by, {50}}}));
    EXPECT_EQ(relations(ix, 50), (Relations{{relation_label_for, {20}}}));
    EXPECT_EQ(relations(ix, 10), Relations{});
    EXPECT_EQ(relations(ix, 99), Relations{});
}

// A list's rows and each row's list, both ways, as a reader counts a row's
// place among its list's rows.
TEST(AtspiModel, ListRowRelationsBothWays) {
    Index ix = tree([](TreeUpdate& t) {
        t.nodes[0].second.children.push_back(60);
        Node list = node(Role::List);
        list.rows = {20, 77};
        t.nodes.emplace_back(60, list);
        t.nodes[2].second.row_of = 60;
    });
    using Relations = std::vector<std::pair<std::uint32_t, std::vector<NodeId>>>;
    EXPECT_EQ(relations(ix, 20), (Relations{{relation_node_child_of, {60}}}));
    EXPECT_EQ(relations(ix, 60), (Relations{{relation_node_parent_of, {20}}}));
    EXPECT_EQ(role_number(Role::List), 31u);
}

// Rows and cards that can be chosen say so, and the chosen one says it is;
// a radio says it by its checked state alone.
TEST(AtspiModel, SelectableItems) {
    struct Case {
        Role role;
        std::optional<bool> selected;
        bool selectable, is_selected, checked;
    };
    const Case cases[] = {{Role::Button, std::nullopt, false, false, false},
                          {Role::Button, false, true, false, false},
                          {Role::Button, true, true, true, false},
                          {Role::RadioButton, false, false, false, false},
                          {Role::RadioButton, true, false, false, true}};
    for (const Case& c : cases) {
        Index ix = tree([&](TreeUpdate& t) {
            t.nodes[1].second.role = c.role;
            t.nodes[1].second.selected = c.selected;
            if (c.role == Role::RadioButton) t.nodes[1].second.toggled = c.selected;
        });
        auto w = ix.states(10);
        const std::string at = std::to_string(role_number(c.role)) + " " + std::to_string(c.selected.value_or(-1));
        EXPECT_EQ(has_state(w, Selectable), c.selectable) << at;
        EXPECT_EQ(has_state(w, Selected), c.is_selected) << at;
        EXPECT_EQ(has_state(w, Checked), c.checked) << at;
    }
}

// An object is a node in one life: the path a client holds names the node
// while it stays what it was, and nothing once it went or became another
// kind of control, even when the node comes back as it was.
TEST(AtspiModel, ObjectsLiveUntilTheirNodeGoesOrChangesKind) {
    Index first = tree();
    ObjectRef sw = first.ref(10), field = first.ref(20);
    Index kept = tree([](TreeUpdate& t) { t.nodes[1].second.label = "Wi-Fi"; }, true, &first);
    EXPECT_EQ(kept.resolve(sw), NodeId{10});
    Index other = tree([](TreeUpdate& t) { t.nodes[1].second.role = Role::Button; }, true, &kept);
    EXPECT_EQ(other.resolve(sw), std::nullopt);
    EXPECT_NE(other.ref(10), sw);
    EXPECT_EQ(other.resolve(field), NodeId{20});
    Index gone = tree([](TreeUpdate& t) { t.nodes.erase(t.nodes.begin() + 2); }, true, &other);
    EXPECT_EQ(gone.resolve(field), std::nullopt);
    Index back = tree({}, true, &gone);
    EXPECT_EQ(back.resolve(field), std::nullopt);
    EXPECT_EQ(back.resolve(back.ref(20)), NodeId{20});
}

// A node under another parent is another object, and so is what lies
// under it: a client keeps the parent it first read (a button where a
// closed dialog's stood was read inside the dialog).
TEST(AtspiModel, ANodeUnderAnotherParentIsAnotherObject) {
    auto in_dialog = [](TreeUpdate& t) {
        t.nodes[0].second.children = {10, 60, 40};
        Node dialog = node(Role::Dialog);
        dialog.children = {20};
        t.nodes.emplace_back(60, dialog);
    };
    Index first = tree(in_dialog);
    ObjectRef sw = first.ref(10), field = first.ref(20), run = first.ref(30);
    Index closed = tree({}, true, &first);
    EXPECT_EQ(closed.resolve(sw), NodeId{10});
    EXPECT_EQ(closed.resolve(field), std::nullopt);
    EXPECT_EQ(closed.resolve(run), std::nullopt);
    Index again = tree({}, true, &closed);
    EXPECT_EQ(again.resolve(closed.ref(20)), NodeId{20});
    EXPECT_EQ(again.resolve(closed.ref(30)), NodeId{30});
}

// A field that hides its text is a password text, so that a screen reader
// neither reads nor echoes it; a field turned into one is a new object.
TEST(AtspiModel, HiddenFieldsArePasswordTexts) {
    struct Case {
        Role role;
        bool password;
        std::uint32_t number;
        std::string_view name;
    };
    const Case cases[] = {{Role::TextInput, true, 40, "password text"},
                          {Role::MultilineTextInput, true, 40, "password text"},
                          {Role::TextInput, false, 79, "entry"},
                          {Role::Button, true, 43, "push button"}};
    for (const Case& c : cases) {
        Node n;
        n.role = c.role;
        n.password = c.password;
        EXPECT_EQ(role_number(n), c.number) << c.name;
        EXPECT_EQ(role_name(n), c.name);
    }
    Index first = tree();
    ObjectRef field = first.ref(20);
    Index hidden = tree([](TreeUpdate& t) { t.nodes[2].second.password = true; }, true, &first);
    EXPECT_EQ(hidden.resolve(field), std::nullopt);
}

TEST(AtspiModel, TextRunsAreNotChildren) {
    Index ix = tree();
    EXPECT_TRUE(ix.children(20).empty());
    EXPECT_EQ(ix.children(window_node_id), (std::vector<NodeId>{10, 20, 40}));
    auto ifaces = ix.interfaces(20);
    EXPECT_NE(std::find(ifaces.begin(), ifaces.end(), "org.a11y.atspi.EditableText"), ifaces.end());
    EXPECT_EQ(std::find(ifaces.begin(), ifaces.end(), "org.a11y.atspi.Value"), ifaces.end());
    // Setting a value is not offered as an action.
    EXPECT_EQ(listed_actions(*ix.node(20)), (std::vector<Action>{Action::Focus}));
}

TEST(AtspiModel, TextBetweenCharacterOffsets) {
    Index ix = tree();
    const Node& field = *ix.node(20);
    struct Case {
        std::int32_t start, end;
        const char* text;
    };
    const Case cases[] = {{0, -1, "a\xC3\xA9z"}, {1, 2, "\xC3\xA9"}, {2, 99, "z"},
                          {-5, 1, "a"},          {3, 1, ""},         {4, -1, ""}};
    for (const Case& c : cases) EXPECT_EQ(text_between(field, c.start, c.end), c.text) << c.start << "," << c.end;
}

} // namespace
} // namespace zem::access::atspi
