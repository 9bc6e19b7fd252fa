#pragma once
// The start every test-mode walk of the wizard shares: root, the screen
// reader's tools, a loop disk of the walk's own that the plan check accepts
// (the only disk its wizard lists), and a headless sway of the phone's size:
// a window of the phone's logical size, or a phone's output at its scale
// with the wizard full screen on it.
//
//   WalkStage stage;
//   ASSERT_NO_FATAL_FAILURE(stage_walk(stage, {"wtype", "grim", "unshare"}, true));
//   if (IsSkipped()) return;
//   ... wizard_in_namespace(exe, ns, with_screen(kPhoneWindow, {"--test"})) ...

#include "support/compositors.hpp"
#include "support/loop_disk.hpp"
#include "support/walk.hpp"
#include "support/wizard_namespace.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// The screen a walk runs on.
struct WalkScreen {
    std::uint32_t width = 0, height = 0; // the output's pixels
    int scale = 1;
    // The wizard asked for a window of the output's size (--windowsize);
    // otherwise it is full screen and lays its pages out by what it gets.
    bool windowed = true;
    // A window smaller than the output, in logical pixels; 0: the output's.
    std::uint32_t window_width = 0, window_height = 0;
};

inline constexpr WalkScreen kPhoneWindow{412, 915, 1, true};
// A laptop's 1920 x 1080 at scale 2 with a 900 x 500 window: the account
// and disk pages hold controls below the fold.
inline constexpr WalkScreen kLaptopWindow{1920, 1080, 2, true, 900, 500};
// 360 x 780 logical pixels: a narrower phone than the window's.
inline constexpr WalkScreen kPhoneFullScreen{1080, 2340, 3, false};

// The wizard's arguments with the size options the screen asks for.
inline std::vector<std::string> with_screen(const WalkScreen& screen, std::vector<std::string> args) {
    const std::uint32_t w = screen.window_width ? screen.window_width : screen.width;
    const std::uint32_t h = screen.window_height ? screen.window_height : screen.height;
    if (screen.windowed) args.insert(args.end(), {"--windowsize", std::to_string(w) + "x" + std::to_string(h)});
    return args;
}

// sway's IPC socket in its runtime directory, for a walk that changes the
// output itself.
inline std::string sway_socket(const zem::test::Sway& sway) {
    for (const auto& entry : std::filesystem::directory_iterator(sway.runtime_dir()))
        if (entry.path().filename().string().starts_with("sway-ipc.")) return entry.path().string();
    return {};
}

struct WalkStage {
    std::optional<support::LoopDisk> disk;
    std::unique_ptr<zem::test::Sway> sway;
};

// `keys`: the walk sends keys, so one key sent must be one press: a loaded
// machine that delays a release must not make it a held, repeating key.
inline void stage_walk(WalkStage& stage, const std::vector<std::string>& tools, bool keys,
                       const WalkScreen& screen = kPhoneWindow) {
    if (getuid() != 0) GTEST_SKIP() << "the private state directory needs root";
    if (auto why = zem::test::screen_reader_missing(tools)) GTEST_SKIP() << *why;
    REQUIRE_LOOP();
    auto disk = support::LoopDisk::create(support::installable_disk_bytes());
    ASSERT_TRUE(disk) << disk.error();
    stage.disk.emplace(std::move(*disk));
    auto sway = zem::test::Sway::start(screen.width, screen.height);
    if (!sway) GTEST_SKIP() << "no headless sway: " << sway.error();
    stage.sway = std::move(*sway);
    if (screen.scale != 1) {
        auto [status, out] = stage.sway->msg({"output", "HEADLESS-1", "scale", std::to_string(screen.scale)});
        ASSERT_EQ(status, 0) << out;
    }
    if (!keys) return;
    auto [repeat_status, repeat_out] = stage.sway->msg({"input", "type:keyboard", "repeat_delay", "10000"});
    ASSERT_EQ(repeat_status, 0) << repeat_out;
}
