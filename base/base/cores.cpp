#include <base/cores.hpp>

#include <sched.h>

namespace base {

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 2;
    return CPU_COUNT(&set);
}

} // namespace base
