// What a client is told as the tree changes: events between two trees,
// and the announcements a live text makes, spaced so that a screen reader
// can follow them.

#include "atspi_model_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace zem::access::atspi {
namespace atspi_events_test {

using namespace model_fixture;

// A live text that keeps changing is said at most every interval per node;
// another node's text is not held back by it.
TEST(AtspiModel, AnnouncementsAreSpacedPerNode) {
    struct Step {
        NodeId node;
        std::uint64_t at;
        bool said;
    };
    const Step steps[] = {{50, 0, true},    {50, 999, false},  {60, 999, true},
                          {50, 1000, true}, {50, 1500, false}, {50, 2000, true}};
    std::unordered_map<NodeId, std::uint64_t> last;
    for (const Step& s : steps) EXPECT_EQ(announce_due(last, s.node, s.at, 1000), s.said) << s.node << "@" << s.at;
}

// A text held back by the spacing is not lost: the newest one a node
// showed meanwhile is said when the node may speak again (a copy's first
// percentage, which came right after the step before it had spoken, was
// never heard).
TEST(AtspiModel, AHeldBackAnnouncementIsSaidWhenItsTurnComes) {
    struct Step {
        std::uint64_t at;
        std::optional<std::string> offered; // none: only the waiting ones
        std::vector<std::string> said;
    };
    const Step steps[] = {
        {0, "Copying", {"Copying"}}, {300, "10%", {}},  {999, std::nullopt, {}},       {1000, std::nullopt, {"10%"}},
        {1200, "20%", {}},           {1500, "30%", {}}, {2000, std::nullopt, {"30%"}}, {2000, std::nullopt, {}},
    };
    AnnounceQueue q;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        std::vector<std::string> said;
        if (s.offered && q.offer(50, *s.offered, s.at, 1000)) said.push_back(*s.offered);
        for (auto& [node, text] : q.due(s.at, 1000)) said.push_back(text);
        EXPECT_EQ(said, s.said);
    }
    EXPECT_EQ(q.next_due(1000), std::nullopt);
    EXPECT_FALSE(q.offer(50, "40%", 2500, 1000));
    EXPECT_EQ(q.next_due(1000), std::optional<std::uint64_t>(3000));
}

// A text's change is told as the stretch that changed, in characters: a
// screen reader says an inserted text that is more than the key typed.
TEST(AtspiModel, TextEditsAreTheStretchThatChanged) {
    struct Case {
        const char* before;
        const char* after;
        TextEdit edit;
    };
    const Case cases[] = {
        {"walk", "walke", {4, 0, 1, "", "e"}},
        {"", "w", {0, 0, 1, "", "w"}},
        {"walke", "walk", {4, 1, 0, "e", ""}},
        {"Wal", "", {0, 3, 0, "Wal", ""}},
        // In the middle, after a character of two bytes.
        {"\xC3\xA9te", "\xC3\xA9tte", {2, 0, 1, "", "t"}},
        // A run of like characters: the insertion is put after the alike.
        {"aa", "aaa", {2, 0, 1, "", "a"}},
        // Two bytes for one; a character only half alike is all changed.
        {"a\xC3\xA9z", "a\xC3\xA8z", {1, 1, 1, "\xC3\xA9", "\xC3\xA8"}},
        {"abc", "xbz", {0, 3, 3, "abc", "xbz"}},
    };
    for (const Case& c : cases) {
        const TextEdit e = text_edit(c.before, c.after);
        EXPECT_EQ(e.offset, c.edit.offset) << c.before << " -> " << c.after;
        EXPECT_EQ(e.removed_chars, c.edit.removed_chars) << c.before << " -> " << c.after;
        EXPECT_EQ(e.inserted_chars, c.edit.inserted_chars) << c.before << " -> " << c.after;
        EXPECT_EQ(e.removed, c.edit.removed) << c.before << " -> " << c.after;
        EXPECT_EQ(e.inserted, c.edit.inserted) << c.before << " -> " << c.after;
    }
}

std::vector<std::string> described(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events)
        out.push_back(std::to_string(e.node) + " " + e.member + ":" + e.detail + " " + std::to_string(e.detail1));
    return out;
}

TEST(AtspiModel, EventsBetweenTrees) {
    struct Case {
        const char* name;
        std::function<void(TreeUpdate&)> edit;
        std::vector<std::string> events;
    };
    auto at = [](TreeUpdate& t, NodeId id) -> Node& {
        for (auto& [nid, n] : t.nodes)
            if (nid == id) return n;
        throw std::logic_error("no node");
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"focus moves",
         [](TreeUpdate& t) { t.focus = 20; },
         {"10 StateChanged:focused 0", "20 StateChanged:focused 1"}},
        {"switch turned off", [&](TreeUpdate& t) { at(t, 10).toggled = false; }, {"10 StateChanged:checked 0"}},
        {"progress",
         [&](TreeUpdate& t) { at(t, 40).numeric_value = 0.5; },
         {"40 PropertyChange:accessible-value 0", "40 ValueChanged: 0"}},
        // A control that turned into another kind is another object: the
        // switch's object leaves its parent and the button's comes, so no
        // client reads the button through what it kept of the switch; the
        // focus it held is not taken back from an object that is gone.
        {"focused switch became a button",
         [&](TreeUpdate& t) {
             at(t, 10).role = Role::Button;
             at(t, 10).label = "Restart now";
             t.focus = 20;
         },
         {"1 ChildrenChanged:remove 0", "1 ChildrenChanged:add 0", "20 StateChanged:focused 1"}},
        // The focused control gone and another drawn under its number as
        // the focus moves on: another object too. Told as the old one
        // renamed, a reader said the newcomer's name and description as
        // news of the control it held before the focus's move.
        {"focused control replaced as the focus moves",
         [&](TreeUpdate& t) {
             at(t, 10).label = "Continue";
             at(t, 10).description = "No install target selected.";
             t.focus = 20;
         },
         {"1 ChildrenChanged:remove 0", "1 ChildrenChanged:add 0", "20 StateChanged:focused 1"}},
        // Still focused as a button: the focus is told again, of the new object.
        {"switch became the focused button",
         [&](TreeUpdate& t) { at(t, 10).role = Role::Button; },
         {"1 ChildrenChanged:remove 0", "1 ChildrenChanged:add 0", "10 StateChanged:focused 1"}},
        {"name and description go",
         [&](TreeUpdate& t) {
             at(t, 40).label = "Copying";
             at(t, 40).description = "3 of 9";
         },
         {"40 PropertyChange:accessible-name 0", "40 PropertyChange:accessible-description 0"}},
        {"row chosen",
         [&](TreeUpdate& t) { at(t, 10).selected = true; },
         {"10 StateChanged:selectable 1", "10 StateChanged:selected 1"}},
        {"field disabled",
         [&](TreeUpdate& t) { at(t, 20).disabled = true; },
         {"20 StateChanged:editable 0", "20 StateChanged:enabled 0", "20 StateChanged:sensitive 0"}},
        // A new page comes in a window object of its own, named and
        // described after it, which takes the old window's place beside the
        // application and is activated. A screen reader presents only a
        // window other than the one it holds: the same window renamed and
        // activated again was heard by a bare title, and its focus stayed
        // on the page that was gone. The old window is never told
        // deactivated: gone by the time a reader takes that in, it makes
        // the reader drop what it holds and take the new window as held.
        {"new page",
         [&](TreeUpdate& t) {
             t.page = 7;
             at(t, window_node_id).label = "Account";
             at(t, window_node_id).description = "You will use it to sign in.";
         },
         // A control focused on the new page is a new object: its focus is
         // told after the window.
         {"0 ChildrenChanged:add 0", "0 ChildrenChanged:remove 1", "1 Activate: 0", "10 StateChanged:focused 1"}},
        // The key that left the page pressed a control of it, gone with
        // the page; the new page's live texts come after the window that
        // says its title.
        {"new page leaves nothing focused",
         [&](TreeUpdate& t) {
             t.page = 7;
             at(t, window_node_id).label = "Account";
             at(t, window_node_id).children = {20, 40, 50};
             std::erase_if(t.nodes, [](const auto& n) { return n.first == 10; });
             Node status = node(Role::Label);
             status.label = "Copying";
             status.live = true;
             t.nodes.emplace_back(50, status);
             t.focus = window_node_id;
         },
         {"0 ChildrenChanged:add 0", "0 ChildrenChanged:remove 1", "1 Activate: 0", "50 Announcement: 1"}},
        // The step a new page starts at, live on it and held in the
        // window's description, was said with the window.
        {"new page describes its live text",
         [&](TreeUpdate& t) {
             t.page = 7;
             at(t, window_node_id).label = "Installing";
             at(t, window_node_id).description = "1% Preparing the disk";
             at(t, window_node_id).children = {10, 20, 40, 50};
             Node status = node(Role::Label);
             status.label = "Preparing the disk";
             status.live = true;
             t.nodes.emplace_back(50, status);
         },
         {"0 ChildrenChanged:add 0", "0 ChildrenChanged:remove 1", "1 Activate: 0", "10 StateChanged:focused 1"}},
        // The focused control goes and nothing takes its place (Cancel once
        // it is too late to cancel): the window takes the focus, told before
        // the news that came with the going, so that a reader says that news
        // last and keeps a place on the page, not in the gone control.
        {"focused control goes with nothing in its place",
         [&](TreeUpdate& t) {
             at(t, window_node_id).children = {20, 40, 50};
             std::erase_if(t.nodes, [](const auto& n) { return n.first == 10; });
             Node note = node(Role::Label);
             note.label = "Too late to cancel";
             note.live = true;
             t.nodes.emplace_back(50, note);
             t.focus = window_node_id;
         },
         {"1 StateChanged:focused 1", "1 ChildrenChanged:remove 0", "1 ChildrenChanged:add 2", "50 Announcement: 1"}},
        // Renamed on the same page, the window stays the window it was.
        {"window renamed on its page",
         [&](TreeUpdate& t) { at(t, window_node_id).label = "Account"; },
         {"1 PropertyChange:accessible-name 0"}},
        {"text typed",
         [&](TreeUpdate& t) {
             at(t, 20).value = "ab";
             at(t, 20).character_lengths = {1, 1};
             at(t, 20).caret = 2;
         },
         {"20 TextChanged:delete 1", "20 TextChanged:insert 1", "20 TextCaretMoved: 2"}},
        // Hidden, the field is a password text: another object, and its
        // text goes out in no event.
        {"field hides its text",
         [&](TreeUpdate& t) {
             at(t, 20).password = true;
             at(t, 20).value = "";
             at(t, 20).character_lengths = {};
         },
         {"1 ChildrenChanged:remove 1", "1 ChildrenChanged:add 1"}},
        {"child replaced",
         [&](TreeUpdate& t) {
             at(t, window_node_id).children = {10, 20, 50};
             t.nodes.emplace_back(50, node(Role::Label));
         },
         {"1 ChildrenChanged:remove 2", "1 ChildrenChanged:add 2"}},
    };
    Index before = tree();
    for (const Case& c : cases) EXPECT_EQ(described(diff(before, tree(c.edit, true, &before))), c.events) << c.name;
    // Window focus lost: the window is no longer active and its focus goes.
    EXPECT_EQ(described(diff(before, tree({}, false, &before))),
              (std::vector<std::string>{"1 StateChanged:active 0", "1 Deactivate: 0", "10 StateChanged:focused 0"}));
    // A new page behind an inactive window takes its name, unannounced.
    auto new_page = [&](TreeUpdate& t) {
        t.page = 7;
        at(t, window_node_id).label = "Account";
    };
    Index inactive = tree({}, false);
    EXPECT_EQ(described(diff(inactive, tree(new_page, false, &inactive))),
              (std::vector<std::string>{"0 ChildrenChanged:add 0", "0 ChildrenChanged:remove 1"}));
    // A new page as the window comes back (a dialog of its own closed): the
    // new window turns active, and its focus is told after it.
    EXPECT_EQ(described(diff(inactive, tree(new_page, true, &inactive))),
              (std::vector<std::string>{"0 ChildrenChanged:add 0", "0 ChildrenChanged:remove 1",
                                        "1 StateChanged:active 1", "1 Activate: 0", "10 StateChanged:focused 1"}));
    // The window coming names the new object, the one leaving the old one,
    // whose path then names nothing, nor do those of the page's controls:
    // a client that kept one would find its parent in the window gone.
    Index paged = tree(new_page, true, &before);
    std::vector<Event> events = diff(before, paged);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(std::get<ObjectRef>(events[0].value), paged.ref(window_node_id));
    EXPECT_EQ(std::get<ObjectRef>(events[1].value), before.ref(window_node_id));
    EXPECT_NE(paged.ref(window_node_id), before.ref(window_node_id));
    EXPECT_EQ(paged.resolve(before.ref(window_node_id)), std::nullopt);
    EXPECT_EQ(paged.resolve(before.ref(10)), std::nullopt);
    EXPECT_EQ(paged.resolve(paged.ref(10)), NodeId{10});
}

// Each character typed into a hidden password is told as one hidden
// character, so a reader counts it ("star") and never reads it.
TEST(AtspiModel, TypedPasswordCharactersAreHeardHidden) {
    auto typed = [](std::size_t chars) {
        return [chars](TreeUpdate& t) {
            Node& field = t.nodes[2].second;
            field.password = true;
            field.value = std::string(chars, '*');
            field.character_lengths.assign(chars, 1);
            field.caret = chars;
        };
    };
    Index two = tree(typed(2));
    std::vector<Event> events = diff(two, tree(typed(3), true, &two));
    EXPECT_EQ(described(events), (std::vector<std::string>{"20 TextChanged:insert 2", "20 TextCaretMoved: 3"}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().detail2, 1);
    EXPECT_EQ(std::get<std::string>(events.front().value), "*");
}

// The window holds the focus of a control gone until a control takes it;
// the focus a user moved to nothing, the control still there, is not held.
TEST(AtspiModel, TheWindowHoldsTheFocusOfAControlGone) {
    auto gone = [](TreeUpdate& t) {
        t.nodes[0].second.children = {20, 40};
        std::erase_if(t.nodes, [](const auto& n) { return n.first == 10; });
        t.focus = window_node_id;
    };
    Index before = tree();
    Index held = tree(gone, true, &before);
    EXPECT_TRUE(has_state(held.states(window_node_id), Focused));
    Index still = tree(gone, true, &held);
    EXPECT_TRUE(has_state(still.states(window_node_id), Focused));
    EXPECT_TRUE(diff(held, still).empty());
    Index taken = tree(
        [&](TreeUpdate& t) {
            gone(t);
            t.focus = 20;
        },
        true, &still);
    EXPECT_FALSE(has_state(taken.states(window_node_id), Focused));
    EXPECT_EQ(described(diff(still, taken)),
              (std::vector<std::string>{"1 StateChanged:focused 0", "20 StateChanged:focused 1"}));
    Index let_go = tree([](TreeUpdate& t) { t.focus = window_node_id; }, true, &before);
    EXPECT_FALSE(has_state(let_go.states(window_node_id), Focused));
}

// The focused control's description that names a progress bar (its step,
// the percentage beside it) follows the bar: the bar tells its moves, at
// the pace a screen reader keeps for them; the description told at each
// move too was heard at every percent. A changed step, or a description
// that does not follow the bar, is told (and the bar's move with it not).
TEST(AtspiModel, ADescriptionFollowingABarLeavesItsMovesToTheBar) {
    struct Side {
        const char* described;
        const char* step;
        double value;
    };
    struct Case {
        const char* name;
        Side before, after;
        std::vector<std::string> events;
    };
    const std::vector<std::string> moved = {"40 PropertyChange:accessible-value 0", "40 ValueChanged: 0"};
    const Case cases[] = {
        {"the bar moves", {"Copying 10%", "Copying", 0.10}, {"Copying 15%", "Copying", 0.15}, moved},
        {"the step changes",
         {"Copying 85%", "Copying", 0.85},
         {"Installing 90%", "Installing", 0.90},
         {"10 PropertyChange:accessible-description 0", "40 PropertyChange:accessible-name 0"}},
        {"a description of something else",
         {"2 left", "Copying", 0.10},
         {"1 left", "Copying", 0.15},
         {"10 PropertyChange:accessible-description 0", moved[0], moved[1]}},
        {"the description changes, the bar stands",
         {"Copying 10%", "Copying", 0.10},
         {"Copying 10%, slowly", "Copying", 0.10},
         {"10 PropertyChange:accessible-description 0"}},
    };
    for (const Case& c : cases) {
        auto with = [](const Side& side) {
            return [side](TreeUpdate& t) {
                for (auto& [id, n] : t.nodes) {
                    if (id == 10) n.description = side.described;
                    if (id == 40) {
                        n.label = side.step;
                        n.numeric_value = side.value;
                    }
                }
            };
        };
        Index before = tree(with(c.before));
        EXPECT_EQ(described(diff(before, tree(with(c.after), true, &before))), c.events) << c.name;
    }
}

// A dialog closing uncovers the page with its live status: the status is
// what the page said before the dialog, not news.
TEST(AtspiModel, AStatusUncoveredByAClosingDialogIsNotAnnounced) {
    auto status = [](TreeUpdate& t) {
        Node n = node(Role::Label);
        n.label = "Copying the system";
        n.live = true;
        t.nodes[0].second.children.push_back(50);
        t.nodes.emplace_back(50, n);
    };
    auto dialog = [](TreeUpdate& t) {
        t.nodes[0].second.children = {modal_node_id(0)};
        Node d = node(Role::Dialog);
        d.label = "Cancel the install?";
        t.nodes.emplace_back(modal_node_id(0), d);
    };
    auto announced = [](const std::vector<Event>& events) {
        return std::count_if(events.begin(), events.end(), [](const Event& e) { return e.member == "Announcement"; });
    };
    Index asked = tree(dialog);
    EXPECT_EQ(announced(diff(asked, tree(status, true, &asked))), 0);
    // Without a dialog before it, the same status appearing is news.
    Index plain = tree();
    EXPECT_EQ(announced(diff(plain, tree(status, true, &plain))), 1);
    // A result that comes as the dialog closes (a busy overlay giving way
    // to what it did) is news; the status the dialog covered is not, even
    // through a second dialog that took the first one's place.
    auto result = [&](TreeUpdate& t) {
        status(t);
        Node n = node(Role::Label);
        n.label = "The changes were applied.";
        n.live = true;
        t.nodes[0].second.children.push_back(51);
        t.nodes.emplace_back(51, n);
    };
    Index page = tree(status);
    Index question = tree(dialog, true, &page);
    Index busy = tree(dialog, true, &question);
    std::vector<Event> closed = diff(busy, tree(result, true, &busy));
    ASSERT_EQ(announced(closed), 1);
    auto said = std::find_if(closed.begin(), closed.end(), [](const Event& e) { return e.member == "Announcement"; });
    EXPECT_EQ(std::get<std::string>(said->value), "The changes were applied.");
}

// A dialog that takes another's place on the same layer (a refusal where
// the question was) is a new dialog with new controls, so that a screen
// reader presents it (title and message) as the focus enters it; one that
// keeps its title and changes what it says under it stays the same object.
TEST(AtspiModel, ADialogTakingAnothersPlaceIsANewDialog) {
    auto dialog = [](std::string title, std::string text, std::string button) {
        return [=](TreeUpdate& t) {
            t.nodes[0].second.children = {modal_node_id(0)};
            Node d = node(Role::Dialog);
            d.label = title;
            d.description = text;
            d.children = {60};
            t.nodes.emplace_back(modal_node_id(0), d);
            Node b = node(Role::Button);
            b.label = button;
            b.actions = {Action::Click, Action::Focus};
            t.nodes.emplace_back(60, b);
            t.focus = 60;
        };
    };
    struct Case {
        const char* name;
        std::string title, text, button;
        bool renewed;
    };
    const Case cases[] = {
        {"a refusal where the question was", "Something went wrong", "/dev/sda2 is in use", "Close", true},
        {"the same question saying more", "Apply the changes?", "Nothing is written yet. 2 changes", "Apply", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Index question = tree(dialog("Apply the changes?", "Nothing is written yet.", "Apply"));
        Index after = tree(dialog(c.title, c.text, c.button), true, &question);
        EXPECT_EQ(after.ref(modal_node_id(0)) != question.ref(modal_node_id(0)), c.renewed);
        EXPECT_EQ(after.ref(60) != question.ref(60), c.renewed);
        std::vector<Event> events = diff(question, after);
        auto added = std::find_if(events.begin(), events.end(), [&](const Event& e) {
            return e.member == "ChildrenChanged" && e.detail == "add" && e.node == window_node_id;
        });
        auto focused = std::find_if(events.begin(), events.end(), [](const Event& e) {
            return e.node == NodeId{60} && e.member == "StateChanged" && e.detail == "focused";
        });
        EXPECT_EQ(added != events.end(), c.renewed);
        EXPECT_EQ(focused != events.end(), c.renewed) << "the focus entering the new dialog";
    }
}

// A live node tells its new label to screen readers once: when it appears
// with one and whenever the label changes; other nodes announce nothing.
TEST(AtspiModel, LiveNodesAnnounceTheirLabels) {
    auto label = [](std::optional<std::string> text, bool live) {
        Node n = node(Role::Label);
        n.label = std::move(text);
        n.live = live;
        return n;
    };
    struct Case {
        const char* name;
        std::optional<Node> before, after; // the node 50, when present
        std::vector<std::string> announced;
        // The tree after is a new page named so.
        std::optional<std::string> page = std::nullopt;
        // The focused control's description after.
        std::optional<std::string> focus_described = std::nullopt;
    };
    const Case cases[] = {
        {"percentage moves on", label("5%", true), label("10%", true), {"10%"}},
        // The window says the new page's name as it arrives; a live title
        // saying it again is heard twice.
        {"a live title names the new page",
         label("Copying", true),
         label("Installation complete", true),
         {},
         "Installation complete"},
        {"a live status on a new page", std::nullopt, label("Copying 5%", true), {"Copying 5%"}, "Installing"},
        // The new page's objects are all new; a status it keeps is no news.
        {"a live status the new page keeps", label("Copying 5%", true), label("Copying 5%", true), {}, "Installing"},
        {"same text again", label("10%", true), label("10%", true), {}},
        {"appears with a text", std::nullopt, label("Done", true), {"Done"}},
        {"appears without a text", std::nullopt, label(std::nullopt, true), {}},
        {"a label of another page turns live", label("Installing", false), label("All done", true), {"All done"}},
        {"not live", label("5%", false), label("10%", false), {}},
        {"was live, no longer", label("5%", true), label("10%", false), {}},
        // A screen reader says the focused field's new description; the
        // refusal under it is that description, said once.
        {"the focus's new description says it",
         std::nullopt,
         label("Passwords do not match.", true),
         {},
         std::nullopt,
         "Passwords do not match."},
        {"the focus's description says something else",
         std::nullopt,
         label("Done", true),
         {"Done"},
         std::nullopt,
         "Type a name"},
    };
    for (const Case& c : cases) {
        auto with = [](const std::optional<Node>& n, const Index* previous, std::optional<std::string> page = {},
                       std::optional<std::string> described = {}) {
            return tree(
                [&n, &page, &described](TreeUpdate& t) {
                    if (described) t.nodes[1].second.description = described;
                    if (page) {
                        t.page = 3;
                        t.nodes[0].second.label = page;
                    }
                    if (!n) return;
                    t.nodes[0].second.children.push_back(50);
                    t.nodes.emplace_back(50, *n);
                },
                true, previous);
        };
        std::vector<std::string> announced;
        Index before = with(c.before, nullptr);
        for (const Event& e : diff(before, with(c.after, &before, c.page, c.focus_described))) {
            if (e.member != "Announcement") continue;
            EXPECT_EQ(e.node, 50u) << c.name;
            EXPECT_EQ(e.detail, "") << c.name;
            EXPECT_EQ(e.detail1, live_polite) << c.name;
            announced.push_back(std::get<std::string>(e.value));
        }
        EXPECT_EQ(announced, c.announced) << c.name;
    }
}

} // namespace atspi_events_test
} // namespace zem::access::atspi
