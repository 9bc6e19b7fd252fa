#pragma once
// The names the wire form gives to kinds and commands, shared by the
// encoder and the decoder so that both spell them alike. Private to ipc.

#include "ipc/requests.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace ipc::wire {

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang 16,
// which builds the fuzz targets).
template <class... F>
overloaded(F...) -> overloaded<F...>;

inline constexpr std::string_view kPhases[] = {"Partition", "Format", "Copy", "Bootloader", "Finalize"};
inline constexpr std::string_view kModes[] = {"WholeDisk", "Partition", "FreeSpace"};
inline constexpr std::string_view kOps[] = {"Wipe", "Delete", "Resize", "Create"};
// The requests' own names, from their table.
inline constexpr auto kCommands = [] {
    std::array<std::string_view, REQUEST_KINDS> names{};
    for (std::size_t i = 0; i < REQUEST_KINDS; ++i) names[i] = REQUESTS[i].name;
    return names;
}();
inline constexpr std::string_view kEvents[] = {"progress", "done", "failed", "running"};

} // namespace ipc::wire
