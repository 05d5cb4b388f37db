// SPDX-License-Identifier: MIT
// How many processors this process may run on, for the passes that spread work over threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vexa {

// At least 1. On Linux the processors of the process's affinity mask (a container or taskset
// may allow fewer than the machine has); 1 on Windows; elsewhere the hardware's count.
unsigned processors();
// The same, at most limit (0: no limit).
unsigned usable_cores(unsigned limit);

// Waits until value reaches at least target: a short spin, then sleeping on the value.
void wait_for(const std::atomic<std::uint64_t>& value, std::uint64_t target);
// Stores v and wakes every thread waiting on value.
void publish(std::atomic<std::uint64_t>& value, std::uint64_t v);

// Starts count threads running work(k), k = 0..count-1. False when the system refuses a thread
// (the threads already started stay in the vector, for the caller to stop and join): the caller
// then does the work on its own thread.
template <typename Work>
bool start_threads(std::vector<std::thread>& threads, std::uint32_t count, Work work) {
    try {
        threads.reserve(count);
        for (std::uint32_t k = 0; k < count; ++k) {
            threads.emplace_back(work, k);
        }
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace vexa
