#include <zem/canvas/pixel_memory.hpp>
#include <zem/canvas/software_canvas.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace zem {
namespace {

TEST(PixelReserve, ARegionMadeAheadIsTakenOnceAtItsOwnSizeAndComesZeroed) {
    pixel_reserve::prepare({8 * 4096, 3 * 4096 + 100});
    EXPECT_FALSE(pixel_reserve::take(5 * 4096)) << "a size never asked for";

    struct Case {
        std::size_t bytes;
    };
    for (const Case c : {Case{8 * 4096}, Case{3 * 4096 + 100}}) {
        auto m = pixel_reserve::take(c.bytes);
        ASSERT_TRUE(m) << c.bytes;
        ASSERT_EQ(m->size(), c.bytes);
        EXPECT_GE(m->fd(), 0);
        EXPECT_TRUE(std::all_of(m->data(), m->data() + m->size(), [](std::uint8_t b) { return b == 0; }));
        m->data()[c.bytes - 1] = 7;  // writable to its last byte
        EXPECT_FALSE(pixel_reserve::take(c.bytes)) << "taken twice: " << c.bytes;
    }
}

TEST(PixelReserve, ADropLetsGoOfItsSizeOnly) {
    pixel_reserve::prepare({6 * 4096, 7 * 4096});
    pixel_reserve::drop(6 * 4096);
    EXPECT_FALSE(pixel_reserve::take(6 * 4096));
    EXPECT_TRUE(pixel_reserve::take(7 * 4096));
}

// A canvas at the size made ahead draws in that memory (it is taken) and
// draws as on its own; the memory goes with the canvas's next size.
TEST(PixelReserve, ACanvasOfTheSizeDrawsInTheMemoryMadeAhead) {
    constexpr std::uint32_t W = 40, H = 30;
    pixel_reserve::prepare({W * H * 4});
    SoftwareCanvas c = SoftwareCanvas::create(W, H);
    EXPECT_FALSE(pixel_reserve::take(W * H * 4)) << "the canvas did not take the memory";

    c.clear_color({0, 0, 1, 1});
    std::vector<std::uint8_t> out(W * H * 4);
    c.copy_to_buffer(out, false);
    for (std::size_t at : {std::size_t{0}, out.size() - 4})
        EXPECT_EQ((std::vector<std::uint8_t>(out.begin() + at, out.begin() + at + 4)),
                  (std::vector<std::uint8_t>{0, 0, 255, 255}));

    c.resize(W * 2, H);
    c.clear_color({1, 0, 0, 1});
    std::vector<std::uint8_t> wide(W * 2 * H * 4);
    c.copy_to_buffer(wide, false);
    EXPECT_EQ((std::vector<std::uint8_t>(wide.end() - 4, wide.end())), (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

}  // namespace
}  // namespace zem
