#pragma once
// The allocations of a whole process, for the benches that say what one
// steady-state frame allocates. Linking `zem_allocation_count` replaces the
// process's `operator new` with one that counts each call.

#include <cstdint>

namespace zem::test {

// How many times `operator new` has been called in this process so far.
std::uint64_t allocations();

} // namespace zem::test
