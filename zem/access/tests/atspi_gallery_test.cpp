// The gallery as a screen reader sees it: a real AT-SPI client (pyatspi) in
// a private session bus with the at-spi registry, the gallery under
// headless sway.
#include "support/compositors.hpp"
#include "support/process.hpp"
#include "support/walk.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

namespace zem::test {
namespace atspi_gallery_test {

using namespace std::chrono_literals;

TEST(AtspiGallery, AScreenReaderWalksAndDrivesTheGallery) {
    if (auto why = screen_reader_missing({"grim"})) GTEST_SKIP() << *why;
    auto sway = Sway::start(800, 600);
    if (!sway) GTEST_SKIP() << "no headless sway: " << sway.error();

    std::string dir = make_temp_dir("zem-atspi");
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    auto run =
        run_walk({"dbus-run-session", "--", "/usr/bin/python3", TAVIX_SOURCE_DIR "/zem/tests/a11y/atspi_client.py",
                  "--gallery", ZEM_GALLERY_EXE, "--shots", dir},
                 client_env(dir, **sway), dir, "client", 180s);
    remove_tree(dir);
    EXPECT_WALK_PASSED(run, "client");
}

} // namespace
} // namespace zem::test
