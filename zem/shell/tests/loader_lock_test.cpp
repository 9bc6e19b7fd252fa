// A window's first frame is drawn while the GL driver may still be loading
// on another thread, which holds the dynamic loader's lock all the while:
// nothing a frame does may wait for that lock (a thread's first use of a
// cache with a destructor registered it through the loader, and the first
// frame waited for the whole driver).

#include "gallery_page.hpp"
#include "support/process.hpp"

#include <zem/canvas/pixel_memory.hpp>
#include <zem/shell/draw_frame.hpp>
#include <zem/shell/hooks.hpp>
#include <zem/shell/surface.hpp>
#include <zem/theme/assets.hpp>
#include <zem/widgets/column.hpp>
#include <zem/widgets/image.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace loader_lock_test {

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_holding = false;
bool g_released = false;

} // namespace

// Called by the held library's constructor, with the loader's lock held:
// returns once the test releases it (or after a minute, so that a test gone
// wrong still ends).
extern "C" void zem_test_loader_hold() {
    std::unique_lock guard(g_lock);
    g_holding = true;
    g_changed.notify_all();
    g_changed.wait_for(guard, std::chrono::minutes(1), [] { return g_released; });
}

namespace {

using namespace std::chrono_literals;

TEST(LoaderLock, AFirstFrameIsDrawnWhileALibraryIsLoading) {
    setenv("ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes", 1);
    // librsvg opens with the first picture drawn from SVG, which a run's
    // start does on a thread of its own before the driver begins to load.
    static constexpr std::string_view dot =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1"/></svg>)";
    ASSERT_NE(zem::theme::rasterize_svg({reinterpret_cast<const std::uint8_t*>(dot.data()), dot.size()}, 1), nullptr);
    std::thread loader([] {
        void* library = dlopen(ZEM_LOADER_HOLD_LIBRARY, RTLD_NOW);
        if (library == nullptr) {
            const char* why = dlerror();
            ADD_FAILURE() << (why ? why : "dlopen failed");
            std::lock_guard guard(g_lock);
            g_holding = true; // nothing to wait for
            g_changed.notify_all();
        }
    });
    {
        std::unique_lock guard(g_lock);
        ASSERT_TRUE(g_changed.wait_for(guard, 30s, [] { return g_holding; }));
    }

    // A thread of its own, new as a run's loop thread is at its first frame:
    // a full software frame of the gallery at a phone's size, its pixels
    // made ahead as a window's first frame has them made, copied into a
    // buffer.
    constexpr std::uint32_t W = 1080, H = 2340;
    std::atomic<bool> drawn{false};
    std::thread frame([&] {
        zem::pixel_reserve::prepare(std::size_t(W) * H * 4, zem::PixelSharing::Private);
        zem::SurfaceState s = zem::create_surface_state(zem::SurfaceRole{}, "", 0);
        s.size = {W, H};
        zem::FrameInputs in;
        // The gallery, and a picture from SVG text (a first frame shows the
        // logo), rendered by librsvg on this thread.
        zem::Image logo;
        logo.image = zem::svg_image_data(
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><circle cx="32" cy="32" r="30"/></svg>)",
            64);
        zem::Column column;
        column.children.push_back(zem::gallery::page(true, 0.6f));
        column.children.push_back(std::move(logo));
        zem::Element page = std::move(column);
        in.root = &page;
        in.background = zem::page_background();
        zem::FramePlan plan = zem::plan_frame(s);
        zem::paint_frame(s, in, plan);
        std::vector<std::uint8_t> buffer(std::size_t(W) * H * 4);
        if (s.canvas) s.canvas->copy_to_buffer(buffer, false);
        drawn = true;
    });
    const bool in_time = zem::test::wait_until([&] { return drawn.load(); }, 20s);
    {
        std::lock_guard guard(g_lock);
        g_released = true;
        g_changed.notify_all();
    }
    frame.join();
    loader.join();
    EXPECT_TRUE(in_time) << "the frame waited for the library's loading to end";
}

} // namespace

} // namespace loader_lock_test
