#pragma once
// Text fields as the shell handles them, without a compositor: regions
// built by hand on the main surface of an application that draws nothing,
// keys and edits through the shell's own handlers.

#include <zem/shell/app.hpp>
#include "app_data.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zem::test {

struct NoView {
    using Msg = int;
    std::string app_id() { return "org.example.Fields"; }
    std::vector<int> poll() { return {}; }
    void update(int) {}
    Element view() { return Element{}; }
};

// Messages are strings the test reads back in order.
struct FieldsFixture : testing::Test {
    AppData d{std::make_unique<AppAdapter<NoView>>(NoView{})};
    const SurfaceKey main = SurfaceKey::main();

    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override { testing::internal::GetCapturedStderr(); }

    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (auto& m : d.messages) out.push_back(*m.get<std::string>());
        d.messages.clear();
        return out;
    }
};

} // namespace zem::test
