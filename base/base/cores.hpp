#pragma once

namespace base {

// The cores this process may run on (its affinity); two when that cannot be
// read, the least on which work on a thread of its own runs beside the rest.
int usable_cores();

} // namespace base
