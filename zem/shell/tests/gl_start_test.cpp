// A run that will draw through GLES starts in software and loads the GL
// driver only once its first frame is on screen: loading it beside that
// frame (tens of megabytes mapped and relocated) slowed the frame by a
// third. The driver is Mesa's, found here by its EGL vendor library in the
// process's mappings (read without the loader's lock, which the loading
// holds). On one core no thread loads it beside anything: the first frame
// is drawn through GLES.

#include "gallery_page.hpp"
#include "support/compositors.hpp"
#include "support/process.hpp"

#include <zem/shell/app.hpp>
#include <zem/shell/hooks.hpp>
#include <zem/canvas/canvas.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <expected>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sstream>
#include <thread>
#include <vector>

namespace gl_start_test {

using namespace zem::test;

namespace {

bool driver_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libEGL_mesa") != std::string::npos;
}

std::mutex g_lock;
// Per commit of the main window: the driver mapped, and the frame drawn in
// software.
std::vector<bool> g_mapped_at_commit, g_software_at_commit;

std::vector<bool> mapped_at_commits() {
    std::lock_guard guard(g_lock);
    return g_mapped_at_commit;
}

struct GalleryApp {
    using Msg = zem::gallery::Pressed;
    std::string app_id() { return "net.tavix.ZemGlStartTest"; }
    std::vector<Msg> poll() { return {}; }
    void update(Msg) {}
    zem::Element view() { return zem::gallery::page(true, 0.6f); }
};

int cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

struct GlRun {
    std::expected<void, zem::RunError> result;
    std::string err;
    bool loaded = false;
    std::vector<bool> mapped, software;
};

// The gallery through GLES under a headless sway, until a frame is
// committed with the driver there.
std::optional<GlRun> run_until_gles(std::string& skip) {
    auto sway = Sway::start(640, 480);
    if (!sway) {
        skip = "no headless sway: " + sway.error();
        return std::nullopt;
    }
    const std::string dir = make_temp_dir("zem-gl-start");
    setenv("WAYLAND_DISPLAY", (*sway)->display().c_str(), 1);
    setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
    setenv("ZEM_FORCE_SOFTWARE", "0", 1);
    setenv("ZEM_FORCE_GLES", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    {
        std::lock_guard guard(g_lock);
        g_mapped_at_commit.clear();
        g_software_at_commit.clear();
    }
    zem::set_main_frame_committed([] {
        const bool mapped = driver_mapped();
        std::lock_guard guard(g_lock);
        g_mapped_at_commit.push_back(mapped);
        g_software_at_commit.push_back(zem::software_renderer_active());
    });
    GlRun got;
    // Once the driver is there, the window moves onto GLES and draws again.
    std::thread driver([&] {
        got.loaded = wait_until([] {
            const std::vector<bool> v = mapped_at_commits();
            return !v.empty() && v.back();
        });
        raise(SIGTERM);
    });
    testing::internal::CaptureStderr();
    got.result = zem::run_handle(std::make_unique<zem::AppAdapter<GalleryApp>>(GalleryApp{}));
    got.err = testing::internal::GetCapturedStderr();
    driver.join();
    zem::set_main_frame_committed(nullptr);
    remove_tree(dir);
    std::lock_guard guard(g_lock);
    got.mapped = g_mapped_at_commit;
    got.software = g_software_at_commit;
    return got;
}

TEST(GlStart, TheDriverLoadsOnlyOnceTheFirstFrameIsOut) {
    if (driver_mapped()) GTEST_SKIP() << "the GL driver is already loaded in this process";
    if (cores() < 2) GTEST_SKIP() << "one core: the first frame is drawn through GLES there";
    std::string skip;
    auto run = run_until_gles(skip);
    if (!run) GTEST_SKIP() << skip;
    ASSERT_TRUE(run->result) << run->result.error().text();
    ASSERT_FALSE(run->mapped.empty()) << run->err;
    EXPECT_FALSE(run->mapped.front()) << "the driver was loading beside the first frame";
    EXPECT_TRUE(run->loaded) << "no frame was drawn once the driver was there: " << run->err;
    EXPECT_NE(run->err.find("[zem] render backend: GLES3"), std::string::npos) << run->err;
}

// The run's threads inherit the affinity of the thread that starts it.
TEST(GlStart, OneCoreDrawsTheFirstFrameThroughGles) {
    // A second context in one process, on a connection at the address of
    // the first's, may find the driver's state of the first.
    if (driver_mapped()) GTEST_SKIP() << "the GL driver is already loaded in this process";
    cpu_set_t all, one;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::string skip;
    auto run = run_until_gles(skip);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    if (!run) GTEST_SKIP() << skip;
    ASSERT_TRUE(run->result) << run->result.error().text();
    ASSERT_FALSE(run->software.empty()) << run->err;
    EXPECT_FALSE(run->software.front()) << "the first frame was drawn in software before the GLES one";
    EXPECT_TRUE(run->loaded) << run->err;
    EXPECT_NE(run->err.find("[zem] render backend: GLES3"), std::string::npos) << run->err;
}

} // namespace

} // namespace gl_start_test
