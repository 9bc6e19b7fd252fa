#pragma once
// A loop device over a sparse image file, for tests that need a real disk.
//
//   if (auto why = support::LoopDisk::unavailable()) GTEST_SKIP() << *why;
//   auto disk = support::LoopDisk::create(64 << 20);        // 512-byte sectors
//   ASSERT_TRUE(disk) << disk.error();
//   ... write a table to disk->path() ...
//   disk->refresh();                                        // partx -u
//   disk->part(1)                                           // "/dev/loopNp1"
//
// The loop number is whatever `losetup -f --show` hands out. The destructor
// drops the partition nodes, detaches the device and removes the image.

#include "support/command.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace support {

class LoopDisk {
public:
    // Why loop devices cannot be used here, or nothing when they can.
    static std::optional<std::string> unavailable();

    // A zero-filled sparse image of `bytes` attached with the given logical
    // sector size (512 or 4096).
    [[nodiscard]] static std::expected<LoopDisk, std::string> create(std::uint64_t bytes,
                                                                     std::uint32_t sector_size = 512);
    // The same with the image on a tmpfs of its own, of `room` bytes: once
    // the image's written blocks fill it, every further write to a block not
    // yet written fails, and the kernel logs I/O errors as for a failing
    // disk. `shrink_room` makes that happen at a chosen moment.
    [[nodiscard]] static std::expected<LoopDisk, std::string> failing(std::uint64_t bytes, std::uint64_t room);
    // The same with a partition table written by sfdisk from `sfdisk_script`
    // and the kernel's partition nodes made.
    [[nodiscard]] static std::expected<LoopDisk, std::string> partitioned(std::uint64_t bytes,
                                                                          const std::string& sfdisk_script);

    LoopDisk(LoopDisk&& other) noexcept;
    LoopDisk& operator=(LoopDisk&&) = delete;
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;
    ~LoopDisk();

    const std::string& path() const { return device_; } // /dev/loopN
    const std::string& image() const { return image_; } // backing file
    std::string name() const;                           // loopN
    std::string part(std::uint32_t n) const;            // /dev/loopNpn
    std::uint64_t bytes() const { return bytes_; }

    // A failing disk's tmpfs (empty for others), which the test or a
    // stand-in shrinks to what the image holds now and `spare` bytes more:
    // "mount -o remount,size=..." on it.
    const std::string& room_dir() const { return room_; }
    [[nodiscard]] std::expected<void, std::string> shrink_room(std::uint64_t spare) const;

    // Makes the kernel's partition nodes match the table on the device
    // (disks::reread_partitions). Returns partx's error text.
    [[nodiscard]] std::expected<void, std::string> refresh() const;

private:
    LoopDisk() = default;
    std::string dir_, image_, device_, room_;
    std::uint64_t bytes_ = 0;
};

} // namespace support

// In a gtest test: skips it with the reason when loop devices cannot be used.
#define REQUIRE_LOOP()                                                                                                 \
    do {                                                                                                               \
        if (auto why = ::support::LoopDisk::unavailable()) GTEST_SKIP() << *why;                                       \
    } while (0)
