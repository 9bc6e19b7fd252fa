#pragma once
// One surface with three press regions (100 px apart from x = 100, 80 × 40,
// sending 10, 20 and 30) under an application that does nothing, and a
// reactor on a clock of the test's own: what the key and tooltip tests
// start from.

#include "app_data.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zem::test {

struct NullApp {
    using Msg = int;
    std::string app_id() { return "org.example.Input"; }
    std::vector<int> poll() { return {}; }
    void update(int) {}
    Element view() { return Element{}; }
    bool is_animating() { return false; }
};

inline HitRegion press_region(LayoutId id, int message, bool focusable) {
    HitRegion r;
    r.id = id;
    r.rect = {float(id) * 100, 0, 80, 40};
    r.focusable = focusable;
    HitAction::Press p;
    p.on_press = Message(message);
    r.action.value = std::move(p);
    return r;
}

struct ThreeButtons : ::testing::Test {
    explicit ThreeButtons(bool focusable) : focusable_(focusable) {}

    event_loop::Instant t = event_loop::Instant(std::chrono::seconds(100));
    std::unique_ptr<event_loop::Reactor> reactor;
    AppData d{std::make_unique<AppAdapter<NullApp>>(NullApp{})};

    HitRegion button(LayoutId id, int message) const { return press_region(id, message, focusable_); }

    void SetUp() override {
        auto r = event_loop::Reactor::create([this] { return t; });
        ASSERT_TRUE(r) << r.error();
        reactor = std::move(*r);
        d.reactor = reactor.get();
        d.main_surface.regions = {button(1, 10), button(2, 20), button(3, 30)};
    }
    void TearDown() override { d.reactor = nullptr; }

private:
    bool focusable_;
};

} // namespace zem::test
