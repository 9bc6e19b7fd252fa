#pragma once
// What the frame tests share: buttons to lay out, the ids of the
// hit regions a frame recorded, and a fixture with a canvas to draw on.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zem/frame/layout_and_draw.hpp>
#include <zem/widgets/element.hpp>

#include "fixture.hpp"

namespace zem::frame_fixtures {

using testing::phone_canvas;

inline Element button(std::string label, int message) {
    Button b;
    b.content = std::move(label);
    b.on_press = Message(message);
    return b;
}

inline Element sized_button(float h, int message) {
    Button b;
    b.content = std::string("x");
    b.height = Length::px(h);
    b.on_press = Message(message);
    return b;
}

inline std::vector<LayoutId> region_ids(const FrameLayout& layout) {
    std::vector<LayoutId> ids;
    for (const HitRegion& r : layout.regions) ids.push_back(r.id);
    return ids;
}

class Frame : public ::testing::Test {
protected:
    void SetUp() override { testing::use_test_theme(); }
    Canvas canvas = phone_canvas();
    FrameLayout layout;
};

} // namespace zem::frame_fixtures
