#include <zem/canvas/pixel_memory.hpp>
#include <zem/canvas/software_canvas.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zem {
namespace pixel_memory_test {

TEST(PixelReserve, ARegionMadeAheadIsTakenOnceAtItsOwnSizeAndSharingAndComesZeroed) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    struct Case {
        std::size_t bytes;
        PixelSharing sharing;
    };
    const Case cases[] = {{8 * 4096, PixelSharing::Shared},
                          {3 * 4096 + 100, PixelSharing::Shared},
                          {3 * 4096 + 100, PixelSharing::Private},
                          {kHuge + 4096 * 3 + 8, PixelSharing::Private}};
    for (const Case& c : cases) pixel_reserve::prepare(c.bytes, c.sharing);
    EXPECT_FALSE(pixel_reserve::take(5 * 4096, PixelSharing::Shared)) << "a size never asked for";
    EXPECT_FALSE(pixel_reserve::take(8 * 4096, PixelSharing::Private)) << "a sharing never asked for";

    for (const Case& c : cases) {
        auto m = pixel_reserve::take(c.bytes, c.sharing);
        ASSERT_TRUE(m) << c.bytes;
        ASSERT_EQ(m->size(), c.bytes);
        EXPECT_EQ(m->sharing(), c.sharing);
        EXPECT_EQ(m->fd() >= 0, c.sharing == PixelSharing::Shared) << c.bytes;
        // A large private region starts on a huge page, so the kernel can
        // back it with them.
        if (c.sharing == PixelSharing::Private && c.bytes >= kHuge) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m->data()) % kHuge, 0U) << c.bytes;
        }
        EXPECT_TRUE(std::all_of(m->data(), m->data() + m->size(), [](std::uint8_t b) { return b == 0; }));
        m->data()[c.bytes - 1] = 7; // writable to its last byte
        EXPECT_FALSE(pixel_reserve::take(c.bytes, c.sharing)) << "taken twice: " << c.bytes;
    }
}

TEST(PixelReserve, ADropLetsGoOfItsSizeOnly) {
    pixel_reserve::prepare(6 * 4096, PixelSharing::Shared);
    pixel_reserve::prepare(6 * 4096, PixelSharing::Private);
    pixel_reserve::prepare(7 * 4096, PixelSharing::Shared);
    pixel_reserve::drop(6 * 4096);
    EXPECT_FALSE(pixel_reserve::take(6 * 4096, PixelSharing::Shared));
    EXPECT_FALSE(pixel_reserve::take(6 * 4096, PixelSharing::Private));
    EXPECT_TRUE(pixel_reserve::take(7 * 4096, PixelSharing::Shared));
}

// A canvas at the size made ahead draws in that memory (it is taken) and
// draws as on its own; the memory goes with the canvas's next size.
TEST(PixelReserve, ACanvasOfTheSizeDrawsInTheMemoryMadeAhead) {
    constexpr std::uint32_t W = 40, H = 30;
    pixel_reserve::prepare(W * H * 4, PixelSharing::Private);
    pixel_reserve::prepare(W * H * 4, PixelSharing::Shared);
    SoftwareCanvas c = SoftwareCanvas::create(W, H);
    EXPECT_FALSE(pixel_reserve::take(W * H * 4, PixelSharing::Private)) << "the canvas did not take the memory";
    EXPECT_TRUE(pixel_reserve::take(W * H * 4, PixelSharing::Shared)) << "the canvas took a buffer's memory";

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

// Large canvases draw in memory of their own (huge pages, rounded up past
// their size): every pixel to the last is theirs, before and after a resize.
TEST(PixelReserve, ALargeCanvasWithoutMemoryMadeAheadDrawsToItsLastPixel) {
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{600, 500}, {1080, 1000}}) {
        SoftwareCanvas c = SoftwareCanvas::create(w, h);
        c.clear_color({0, 1, 0, 1});
        std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
        c.copy_to_buffer(out, false);
        EXPECT_EQ((std::vector<std::uint8_t>(out.end() - 4, out.end())), (std::vector<std::uint8_t>{0, 255, 0, 255}))
            << w << "x" << h;
        c.resize(w, h + 7);
        EXPECT_EQ(c.pixel(w - 1, h + 6), (std::array<std::uint8_t, 4>{0, 0, 0, 0})) << "a resized canvas starts clear";
    }
}

// A large canvas given a new size draws in its old memory where that holds
// the size (a page turn's viewport): nothing of what it held shows, and
// every pixel to the last is drawn, whether the size grew within the
// memory, shrank, or shrank to under half (where the memory is let go).
TEST(PixelReserve, AResizedLargeCanvasStartsClearAndDrawsToItsLastPixel) {
    constexpr std::uint32_t W = 1032, H = 2115;
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{W, 2186}, {W, 2071}, {W - 5, 1000}, {W, H}};
    SoftwareCanvas c = SoftwareCanvas::create(W, H);
    for (auto [w, h] : sizes) {
        c.clear_color({0, 1, 0, 1});
        c.resize(w, h);
        ASSERT_EQ(c.width(), w);
        ASSERT_EQ(c.height(), h);
        std::vector<std::uint8_t> out(std::size_t(w) * h * 4, 0xAA);
        c.copy_to_buffer(out, false);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }))
            << w << "x" << h << ": the old content shows";
        c.clear_color({1, 0, 0, 1});
        c.copy_to_buffer(out, false);
        EXPECT_EQ((std::vector<std::uint8_t>(out.end() - 4, out.end())), (std::vector<std::uint8_t>{255, 0, 0, 255}))
            << w << "x" << h;
    }
}

} // namespace
} // namespace zem
