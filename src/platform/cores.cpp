#include "platform/cores.hpp"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vexa {

unsigned usable_cores() {
#if defined(_WIN32)
    // The threaded passes wait on atomics, and the Windows runtime's atomic waits were seen to
    // miss wake-ups there (runs that never finished); row after row gives the same bytes.
    return 1;
#endif
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

} // namespace vexa
