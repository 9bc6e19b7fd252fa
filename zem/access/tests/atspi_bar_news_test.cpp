// A progress bar's moves as a reader hears them beside the descriptions
// that tell the bar's step and value: which bars a reader hears of with the
// focus or a window, and how long their moves are held back after.

#include "atspi_model_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zem::access::atspi {
namespace atspi_bar_news_test {

using namespace model_fixture;

// The bars a reader hears of with the focus or the window it turns to: a
// description holding the bar's step, read as the focus comes to its
// control, as the step changes, or with a window turned to.
TEST(AtspiModel, TheBarsAReaderHearsWithTheFocusOrTheWindow) {
    struct Side {
        NodeId focus;
        const char* described;
        const char* window;
        const char* step;
        double value;
        int page;
        bool active;
    };
    struct Case {
        const char* name;
        Side before, after;
        std::vector<NodeId> told;
    };
    const Case cases[] = {
        {"the focus comes to a control telling the bar",
         {20, "Copying 41%", "", "Copying", 0.41, 1, true},
         {10, "Copying 42%", "", "Copying", 0.42, 1, true},
         {40}},
        {"the focus stays as the bar moves",
         {10, "Copying 41%", "", "Copying", 0.41, 1, true},
         {10, "Copying 42%", "", "Copying", 0.42, 1, true},
         {}},
        {"the step changes under the focus",
         {10, "Copying 89%", "", "Copying", 0.89, 1, true},
         {10, "Installing 90%", "", "Installing", 0.90, 1, true},
         {40}},
        {"the focus comes to a control telling something else",
         {20, "2 left", "", "Copying", 0.41, 1, true},
         {10, "1 left", "", "Copying", 0.42, 1, true},
         {}},
        {"a new page's window telling the bar",
         {10, "", "", "Copying", 0.0, 1, true},
         {20, "", "1% Preparing", "Preparing", 0.01, 2, true},
         {40}},
        {"the window turned to again",
         {20, "", "41% Copying", "Copying", 0.41, 1, false},
         {20, "", "42% Copying", "Copying", 0.42, 1, true},
         {40}},
        {"the window's description follows the bar",
         {20, "", "41% Copying", "Copying", 0.41, 1, true},
         {20, "", "42% Copying", "Copying", 0.42, 1, true},
         {}},
    };
    for (const Case& c : cases) {
        auto with = [](const Side& side) {
            return [side](TreeUpdate& t) {
                t.focus = side.focus;
                t.page = side.page;
                for (auto& [id, n] : t.nodes) {
                    if (id == 10 && *side.described) n.description = side.described;
                    if (id == window_node_id && *side.window) n.description = side.window;
                    if (id == 40) {
                        n.label = side.step;
                        n.numeric_value = side.value;
                    }
                }
            };
        };
        Index before = tree(with(c.before), c.before.active);
        EXPECT_EQ(bars_told(before, tree(with(c.after), c.after.active, &before)), c.told) << c.name;
    }
}

// A bar's move is held back for a while after its value was said with the
// focus or the window; another bar's is not.
TEST(AtspiModel, ABarsMoveIsHeldBackRightAfterItsValueWasSaid) {
    const std::unordered_map<NodeId, std::uint64_t> told = {{40, 1'000'000}};
    struct Case {
        NodeId bar;
        std::uint64_t now;
        bool held;
    };
    const Case cases[] = {{40, 1'000'000, true}, {40, 5'999'999, true}, {40, 6'000'000, false}, {41, 1'000'000, false}};
    for (const Case& c : cases)
        EXPECT_EQ(bar_move_held(told, c.bar, c.now, 5'000'000), c.held) << c.bar << " at " << c.now;
}

} // namespace atspi_bar_news_test
} // namespace zem::access::atspi
