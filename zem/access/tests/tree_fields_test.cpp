// The access tree's fields and what they hold: a password counted but
// never read, its eye a toggle, a slider in its own units, a text field's
// text and caret.
#include "tree_fixtures.hpp"

#include <gtest/gtest.h>

namespace zem::access {
namespace tree_fields_test {

using namespace tree_fixtures;

// A hidden password is counted, never read: one "*" per character of what
// was typed (not per byte), the caret where it is among them.
TEST(AccessTree, PasswordFieldNeverCarriesItsText) {
    for (const std::optional<std::string>& name :
         {std::optional<std::string>("Your PIN"), std::optional<std::string>()}) {
        A11ySurface s = main_surface();
        HitAction::TextEdit field;
        field.password = true;
        field.text = "hunter2";
        field.on_change = text_callback();
        s.regions.push_back(region(4, {field}, name));
        s.edited_texts[4] = "s3cr\xC3\xA9t";
        s.carets[4] = 3;
        TreeUpdate t = build_accessibility_tree({s}, 0, "a");
        const Node* n = t.find(widget_node_id(0, 4));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->label, name.value_or("password"));
        EXPECT_TRUE(n->password);
        EXPECT_EQ(n->value, "******");
        EXPECT_EQ(n->caret, 3u);
        const Node* run = t.find(text_run_node_id(0, 4));
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run->value, "******");
        EXPECT_EQ(run->character_lengths, std::vector<std::uint8_t>(6, 1));
        for (const auto& [id, node] : t.nodes)
            for (const auto& text : {node.value, node.label, node.description})
                if (text) {
                    EXPECT_EQ(text->find("s3cr"), std::string::npos);
                    EXPECT_EQ(text->find("hunter2"), std::string::npos);
                }
    }
}

// The eye of a password field is a toggle button of its own, right after
// the field, named after what a press does; once it is pressed the field is
// read as plain text.
TEST(AccessTree, RevealedPasswordIsReadAndItsEyeIsAToggle) {
    struct Case {
        bool revealed;
        const char* eye;
        const char* value;
        bool password;
    };
    const Case cases[] = {{false, "Show password", "****", true}, {true, "Hide password", "pa55", false}};
    for (const Case& c : cases) {
        A11ySurface s = main_surface();
        s.scale = 2.0f;
        HitAction::TextEdit field;
        field.password = true;
        field.revealed = c.revealed;
        field.text = "pa55";
        field.on_change = text_callback();
        field.reveal_toggle = Message(1);
        field.reveal_label = c.eye;
        s.regions.push_back(region(4, {field}, "Password", Rect{10, 20, 300, 40}));
        s.regions.push_back(region(9, {HitAction::Press{}}, "Connect"));
        TreeUpdate t = build_accessibility_tree({s}, 0, "a");
        const Node* n = t.find(widget_node_id(0, 4));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->value, c.value) << c.eye;
        EXPECT_EQ(n->password, c.password) << c.eye;
        EXPECT_EQ(t.find(text_run_node_id(0, 4))->value, c.value) << c.eye;
        const Node* eye = t.find(reveal_node_id(0, 4));
        ASSERT_NE(eye, nullptr) << c.eye;
        EXPECT_EQ(eye->role, Role::ToggleButton);
        EXPECT_EQ(eye->label, c.eye);
        EXPECT_EQ(eye->toggled, c.revealed);
        EXPECT_TRUE(eye->has(Action::Click) && eye->has(Action::Focus));
        // The field's last 44 logical pixels (a finger's width), at the window's scale.
        EXPECT_EQ(eye->bounds, (Bounds{222, 20, 310, 60})) << c.eye;
        EXPECT_EQ(t.nodes.front().second.children,
                  (std::vector<NodeId>{widget_node_id(0, 4), reveal_node_id(0, 4), widget_node_id(0, 9)}));
        EXPECT_EQ(decode_reveal_target(reveal_node_id(0, 4)), (WidgetTarget{0, 4}));
        EXPECT_EQ(decode_widget_target(reveal_node_id(0, 4)), std::nullopt);
        // The keyboard's focus on the field's text, then on its eye.
        s.focus = 4;
        EXPECT_EQ(build_accessibility_tree({s}, 0, "a").focus, widget_node_id(0, 4)) << c.eye;
        s.reveal_focused = true;
        EXPECT_EQ(build_accessibility_tree({s}, 0, "a").focus, reveal_node_id(0, 4)) << c.eye;
    }
    // A field without an eye has none in the tree, nor a focus on one.
    A11ySurface s = main_surface();
    HitAction::TextEdit field;
    field.password = true;
    s.regions.push_back(region(4, {field}));
    s.focus = 4;
    s.reveal_focused = true;
    const TreeUpdate t = build_accessibility_tree({s}, 0, "a");
    EXPECT_EQ(t.find(reveal_node_id(0, 4)), nullptr);
    EXPECT_EQ(t.focus, widget_node_id(0, 4));
}

// A slider with a scale reads in its own units, from its lowest value, by
// the step its keys move; one without reads 0..1 by that same step.
TEST(AccessTree, SliderValueInItsOwnUnits) {
    struct Case {
        const char* name;
        std::optional<SliderScale> scale;
        double value, min, max, step;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"megabytes", SliderScale{0, 60000, 1, "48.0 GB"}, 48000, 1, 60000, 600, "48.0 GB"},
        {"offset range", SliderScale{100, 300, std::nullopt, std::nullopt}, 260, 100, 300, 2, std::nullopt},
        {"fraction", std::nullopt, 0.8, 0, 1, 0.01, std::nullopt},
    };
    for (const Case& c : cases) {
        A11ySurface s = main_surface();
        HitAction::Slider slider;
        slider.value = 0.8f;
        slider.step = 0.01f;
        slider.on_change = value_callback();
        slider.scale = c.scale;
        s.regions.push_back(region(5, {slider}, "New partition"));
        const TreeUpdate t = build_accessibility_tree({s}, 0, "a");
        const Node* n = t.find(widget_node_id(0, 5));
        ASSERT_NE(n, nullptr);
        EXPECT_NEAR(n->numeric_value.value_or(-1), c.value, c.max * 1e-6) << c.name;
        EXPECT_DOUBLE_EQ(n->min_value.value_or(-1), c.min) << c.name;
        EXPECT_DOUBLE_EQ(n->max_value.value_or(-1), c.max) << c.name;
        EXPECT_NEAR(n->step.value_or(-1), c.step, c.max * 1e-6) << c.name;
        EXPECT_EQ(n->value_text, c.text) << c.name;
    }
}

// A reader says a progress bar's value as a whole percentage by dropping
// what is past the point, as Orca does; a bar at a whole percentage is read
// as that percentage, though the float nearest it lies under it.
TEST(AccessTree, ProgressBarReadAsTheWholePercentageItStandsAt) {
    // The bar at a whole percentage, and between two where the page rounds
    // (half away from zero) to the one it writes.
    std::vector<std::pair<float, int>> cases = {{0.1575f, 16}, {0.125f, 13}, {0.124f, 12}, {0.995f, 100}};
    for (int percent : {0, 1, 16, 29, 35, 57, 58, 65, 90, 96, 100})
        cases.push_back({static_cast<float>(percent) / 100.0f, percent});
    for (const auto& [value, percent] : cases) {
        A11ySurface s = main_surface();
        AccessNode bar = static_node(1, AccessNodeKind::ProgressBar);
        bar.value = value;
        s.statics.push_back(bar);
        const TreeUpdate t = build_accessibility_tree({s}, 0, "a");
        const Node* n = t.find(static_node_id(0, 0));
        ASSERT_NE(n, nullptr);
        const double span = n->max_value.value_or(0) - n->min_value.value_or(0);
        EXPECT_EQ(int(n->numeric_value.value_or(-1) / span * 100), percent);
    }
}

TEST(AccessTree, TextFieldTextAndCaret) {
    struct Case {
        std::optional<std::size_t> caret_byte;
        std::size_t index;
    };
    // "aé": é takes two bytes; a caret inside it moves back to its start.
    const Case cases[] = {{std::nullopt, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}, {99, 2}};
    for (const Case& c : cases) {
        A11ySurface s = main_surface();
        HitAction::TextEdit field;
        field.text = "old";
        field.on_change = text_callback();
        s.regions.push_back(region(4, {field}));
        s.edited_texts[4] = "a\xC3\xA9";
        if (c.caret_byte) s.carets[4] = *c.caret_byte;
        TreeUpdate t = build_accessibility_tree({s}, 0, "a");
        const Node* n = t.find(widget_node_id(0, 4));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->value, "a\xC3\xA9");
        EXPECT_EQ(n->character_lengths, (std::vector<std::uint8_t>{1, 2}));
        EXPECT_EQ(n->caret, c.index) << (c.caret_byte ? *c.caret_byte : 1000);
        EXPECT_EQ(n->children, (std::vector<NodeId>{text_run_node_id(0, 4)}));
        // The text run follows its field directly.
        auto at =
            std::find_if(t.nodes.begin(), t.nodes.end(), [](const auto& p) { return p.first == widget_node_id(0, 4); });
        ASSERT_NE(std::next(at), t.nodes.end());
        EXPECT_EQ(std::next(at)->first, text_run_node_id(0, 4));
    }
}

TEST(AccessTree, UneditedFieldShowsItsOwnText) {
    A11ySurface s = main_surface();
    HitAction::TextEdit field;
    field.text = "Tavix";
    s.regions.push_back(region(4, {field}));
    EXPECT_EQ(build_accessibility_tree({s}, 0, "a").find(widget_node_id(0, 4))->value, "Tavix");
}

TEST(AccessTree, CharLengths) {
    EXPECT_EQ(utf8_char_lengths("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(utf8_char_lengths("").empty());
    // A cut sequence, a stray continuation byte and a lead byte that starts
    // nothing are one character each; the text after them keeps its own.
    EXPECT_EQ(utf8_char_lengths("\xE2\x82"
                                "a\x80"
                                "b\xF8"
                                "c"),
              (std::vector<std::uint8_t>{2, 1, 1, 1, 1, 1}));
}

} // namespace tree_fields_test
} // namespace zem::access
