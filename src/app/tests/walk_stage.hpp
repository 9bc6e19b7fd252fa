#pragma once
// The start every test-mode walk of the wizard shares: root, the screen
// reader's tools, a loop disk of the walk's own that the plan check accepts
// (the only disk its wizard lists), and a headless sway of the phone's size.
//
//   WalkStage stage;
//   ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare"}, true));
//   if (IsSkipped()) return;

#include "support/compositors.hpp"
#include "support/loop_disk.hpp"
#include "support/walk.hpp"
#include "support/wizard_namespace.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

struct WalkStage {
    std::optional<support::LoopDisk> disk;
    std::unique_ptr<zem::test::Sway> sway;
};

// `keys`: the walk sends keys, so one key sent must be one press: a loaded
// machine that delays a release must not make it a held, repeating key.
inline void stage_walk(WalkStage& stage, const std::vector<std::string>& tools, bool keys) {
    if (getuid() != 0) GTEST_SKIP() << "the private state directory needs root";
    if (auto why = zem::test::screen_reader_missing(tools)) GTEST_SKIP() << *why;
    REQUIRE_LOOP();
    auto disk = support::LoopDisk::create(support::installable_disk_bytes());
    ASSERT_TRUE(disk) << disk.error();
    stage.disk.emplace(std::move(*disk));
    auto sway = zem::test::Sway::start(412, 915);
    if (!sway) GTEST_SKIP() << "no headless sway: " << sway.error();
    stage.sway = std::move(*sway);
    if (!keys) return;
    auto [repeat_status, repeat_out] = stage.sway->msg({"input", "type:keyboard", "repeat_delay", "10000"});
    ASSERT_EQ(repeat_status, 0) << repeat_out;
}
