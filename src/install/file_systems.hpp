#pragma once

#include "ipc/failure.hpp"

#include <expected>
#include <optional>
#include <string>

namespace install {

// Creates the target's file systems: ext4 "tavix-root" on the root node,
// ext4 "tavix-boot" on the /boot node and FAT32 "EFI" on the ESP node when
// those are given. The first failure ends the step, as "format-failed" on
// its node with the program's text as the detail.
[[nodiscard]] std::expected<void, ipc::Failure> make_file_systems(const std::string& root,
                                                                  const std::optional<std::string>& boot,
                                                                  const std::optional<std::string>& esp);

} // namespace install
