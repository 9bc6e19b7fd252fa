#pragma once
// The first and last stretch of a disk's areas (its partitions), read
// directly from the device, many requests in flight at once.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace disks::detail {

class AreaWindows {
public:
    // The stretches file-system and table signatures crowd: an area's first
    // 256 KiB and last 128 KiB.
    static constexpr std::uint64_t HEAD = 256 * 1024, TAIL = 128 * 1024;
    // The areas read at once.
    static constexpr std::size_t BATCH = 16;

    struct Window {
        const std::uint8_t* head = nullptr;
        std::uint64_t head_len = 0;
        const std::uint8_t* tail = nullptr; // ends where the area ends
        std::uint64_t tail_len = 0;
    };

    AreaWindows();
    ~AreaWindows();
    AreaWindows(const AreaWindows&) = delete;
    AreaWindows& operator=(const AreaWindows&) = delete;

    // The windows of `areas` (start and size in bytes, at most BATCH of
    // them) of the device open for direct reads as `direct`, whose logical
    // sectors are `sector` bytes; nothing for an area not read whole. Each
    // stays valid until the next call.
    std::vector<std::optional<Window>>
    read(int direct, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& areas, std::uint32_t sector);

private:
    struct FreeBuffer {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, FreeBuffer> buffer_;
    unsigned long context_ = 0; // the kernel's asynchronous I/O context, 0 when none
};

} // namespace disks::detail
