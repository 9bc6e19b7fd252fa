#pragma once

// Memory for a frame's pixels: a shared-memory file mapped read-write, which
// a compositor can map too (a buffer pool), or memory of the process's own
// for a canvas to draw in.
//
// A page's first write is dear where the machine backs memory only once it
// is touched (virtual machines: a fault on the host for each page, about a
// millisecond a megabyte, which the kernel's own pre-faulting does not
// take). A frame at a new size writes two such regions whole, its canvas
// and its buffer (a phone's full screen: ten megabytes each). A window
// given a new size has them made on threads of their own, each page
// written once, while the frame's view is built, and the frame takes them
// ready or nearly so.
//
// A canvas's own memory asks the kernel for huge pages: one fault then
// makes two megabytes, where small pages took one fault each (ten
// megabytes: under a millisecond against tens of them, measured). A
// compositor cannot map such memory, so a buffer pool's stays in small
// pages.

#include <base/fd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace zem {

// Shared: a file a compositor can map (`fd`). Private: the process's own,
// in huge pages where the kernel has them (no file).
enum class PixelSharing { Shared, Private };

class PixelMemory {
public:
    // A new region of `bytes` (at least one page), zeroed, its pages not
    // yet written.
    static std::expected<PixelMemory, std::string> create(std::size_t bytes,
                                                          PixelSharing sharing = PixelSharing::Shared);

    PixelMemory(PixelMemory&& o) noexcept;
    PixelMemory& operator=(PixelMemory&& o) noexcept;
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;
    ~PixelMemory();

    std::uint8_t* data() const { return map_; }
    std::size_t size() const { return size_; }
    // What can be drawn in: private memory is mapped whole huge pages long.
    std::size_t capacity() const { return mapped_; }
    int fd() const { return fd_.get(); } // -1 for private memory
    PixelSharing sharing() const { return fd_ ? PixelSharing::Shared : PixelSharing::Private; }

    // Writes each page of [from, to) once (clamped to the region), so later
    // writes find them made.
    void touch(std::size_t from, std::size_t to);

    // Hands a shared region's file and mapping over (a pool takes it): the
    // caller unmaps and closes. Private memory, mapped past its size, is
    // not handed over.
    struct Parts {
        base::Fd fd;
        std::uint8_t* map = nullptr;
        std::size_t size = 0;
    };
    Parts release() &&;

private:
    PixelMemory() = default;
    base::Fd fd_;
    std::uint8_t* map_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

// Regions made ahead for the frames to come, one process-wide store. Their
// pages are written by a few threads kept for it (two share each region:
// the machine backs pages for several at once faster than for one).
namespace pixel_reserve {

// Starts the writing threads, if they are not running yet. A run starts
// them before it loads a GL driver: making a thread can wait for the
// dynamic loader, which the driver's loading holds for a long while, and a
// window's first frame asks for its regions meanwhile. Otherwise the first
// `prepare` starts them.
void start();

// Starts making a region of `bytes`, its pages written by the threads
// above. Without a thread to be had, nothing is made.
void prepare(std::size_t bytes, PixelSharing sharing);

// A region of exactly `bytes` and that sharing prepared earlier: one still
// being written is waited for (less is left of it than of a new one);
// nothing when none such was asked for, or its making failed.
std::optional<PixelMemory> take(std::size_t bytes, PixelSharing sharing);

// Lets go of the regions of `bytes` (of either sharing) prepared and not
// taken; one still being written goes when it is done.
void drop(std::size_t bytes);

} // namespace pixel_reserve

} // namespace zem
