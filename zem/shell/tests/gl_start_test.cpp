// A run that will draw through GLES starts in software and loads the GL
// driver only once its first frame is on screen: loading it beside that
// frame (tens of megabytes mapped and relocated) slowed the frame by a
// third. The driver is Mesa's, found here by its EGL vendor library in the
// process's mappings (read without the loader's lock, which the loading
// holds).

#include "gallery_page.hpp"
#include "support/compositors.hpp"
#include "support/process.hpp"

#include <zem/shell/app.hpp>
#include <zem/shell/hooks.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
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
std::vector<bool> g_mapped_at_commit;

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

TEST(GlStart, TheDriverLoadsOnlyOnceTheFirstFrameIsOut) {
    if (driver_mapped()) GTEST_SKIP() << "the GL driver is already loaded in this process";
    auto sway = Sway::start(640, 480);
    if (!sway) GTEST_SKIP() << "no headless sway: " << sway.error();
    const std::string dir = make_temp_dir("zem-gl-start");
    setenv("WAYLAND_DISPLAY", (*sway)->display().c_str(), 1);
    setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
    setenv("ZEM_FORCE_SOFTWARE", "0", 1);
    setenv("ZEM_FORCE_GLES", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    zem::set_main_frame_committed([] {
        const bool mapped = driver_mapped();
        std::lock_guard guard(g_lock);
        g_mapped_at_commit.push_back(mapped);
    });
    // Once the driver is there, the window moves onto GLES and draws again.
    bool loaded = false;
    std::thread driver([&] {
        loaded = wait_until([] {
            const std::vector<bool> v = mapped_at_commits();
            return !v.empty() && v.back();
        });
        raise(SIGTERM);
    });
    testing::internal::CaptureStderr();
    auto r = zem::run_handle(std::make_unique<zem::AppAdapter<GalleryApp>>(GalleryApp{}));
    const std::string err = testing::internal::GetCapturedStderr();
    driver.join();
    zem::set_main_frame_committed(nullptr);
    remove_tree(dir);
    ASSERT_TRUE(r) << r.error().text();
    const std::vector<bool> commits = mapped_at_commits();
    ASSERT_FALSE(commits.empty()) << err;
    EXPECT_FALSE(commits.front()) << "the driver was loading beside the first frame";
    EXPECT_TRUE(loaded) << "no frame was drawn once the driver was there: " << err;
    EXPECT_NE(err.find("[zem] render backend: GLES3"), std::string::npos) << err;
}

} // namespace

} // namespace gl_start_test
