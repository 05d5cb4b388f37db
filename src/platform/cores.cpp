// SPDX-License-Identifier: MIT
#include "platform/cores.hpp"

#include <chrono>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vexa {

unsigned usable_cores(unsigned limit) {
    const unsigned cores = processors();
    return limit != 0 && limit < cores ? limit : cores;
}

unsigned processors() {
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

void wait_for(const std::atomic<std::uint64_t>& value, std::uint64_t target) {
    std::uint64_t seen = value.load(std::memory_order_acquire);
    // The row before is usually a few microseconds away, so a short spin saves sleeping and
    // being woken for every span; a longer wait (a thread that lost its processor) sleeps, so
    // that the waiting threads leave the processors to the ones that must go on.
    if (seen < target) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        for (int spin = 1; seen < target; ++spin) {
            if (spin % 64 == 0 && std::chrono::steady_clock::now() > give_up) {
                break;
            }
            seen = value.load(std::memory_order_acquire);
        }
    }
    while (seen < target) {
        value.wait(seen, std::memory_order_acquire);
        seen = value.load(std::memory_order_acquire);
    }
}

void publish(std::atomic<std::uint64_t>& value, std::uint64_t v) {
    value.store(v, std::memory_order_release);
    value.notify_all();
}

} // namespace vexa
