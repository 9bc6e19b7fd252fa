// The shared-memory format a software client takes under sway, read from
// the client's own protocol log.
#include "support/compositors.hpp"
#include "support/process.hpp"
#include "support/screen.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sys/wait.h>

namespace shm_format_sway_test {

using namespace zem::test;

// sway offers ABGR8888 as well as the mandatory ARGB8888: the software
// canvas's buffers are in its own word layout (ARGB8888), so a frame
// reaches the buffer without a channel exchange on every pixel.
TEST(ShmFormatUnderSway, SoftwareBuffersAreInTheCanvasOwnFormat) {
    auto sway = Sway::start(640, 480);
    if (!sway) GTEST_SKIP() << "no headless sway: " << sway.error();
    const std::string dir = make_temp_dir("zem-shm-format");
    auto app = spawn({ZEM_GALLERY_EXE},
                     {{"WAYLAND_DISPLAY", (*sway)->display()},
                      {"XDG_RUNTIME_DIR", (*sway)->runtime_dir()},
                      {"GSETTINGS_BACKEND", "memory"},
                      {"ZEM_THEMES_DIR", TAVIX_SOURCE_DIR "/themes"},
                      {"ZEM_FORCE_SOFTWARE", "1"},
                      {"WAYLAND_DEBUG", "client"}},
                     dir, "gallery");
    ASSERT_TRUE(app.has_value());
    // " -> wl_shm_pool@N.create_buffer(new id wl_buffer@M, offset, w, h, stride, format)"
    const std::regex create(R"(-> wl_shm_pool@\d+\.create_buffer\(new id wl_buffer@\d+, \d+, \d+, \d+, \d+, (\d+)\))");
    std::string log;
    const bool attached = wait_until([&] {
        log = read_file(app->err_path);
        return log.find("wl_surface@") != std::string::npos && log.find(".attach(wl_buffer@") != std::string::npos;
    });
    kill(app->pid, SIGKILL);
    waitpid(app->pid, nullptr, 0);
    remove_tree(dir);
    ASSERT_TRUE(attached) << log.substr(0, 4000);
    EXPECT_NE(log.find("wl_shm@"), std::string::npos);
    EXPECT_NE(log.find(".format(875708993)"), std::string::npos) << "sway did not offer ABGR8888";
    std::vector<std::string> formats;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), create); it != std::sregex_iterator(); ++it)
        formats.push_back((*it)[1].str());
    ASSERT_FALSE(formats.empty()) << log.substr(0, 4000);
    for (const std::string& f : formats) EXPECT_EQ(f, "0") << "a buffer not in ARGB8888";
}

} // namespace shm_format_sway_test
