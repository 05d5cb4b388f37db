// SPDX-License-Identifier: MIT
#include "platform/cores.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <time.h>
#endif

namespace vexa {

unsigned usable_cores(unsigned limit) {
    const unsigned cores = processors();
    return limit != 0 && limit < cores ? limit : cores;
}

unsigned processors() {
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

unsigned free_cores(unsigned limit, unsigned own) {
    const unsigned usable = usable_cores(limit);
#if defined(__linux__)
    // The fourth field of /proc/loadavg, "running/total", counts the tasks running or ready to
    // run right now, this thread among them. It is one look, not an average: the caller looks
    // again as the work goes on.
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) {
        return usable;
    }
    double a = 0;
    double b = 0;
    double c = 0;
    unsigned running = 0;
    unsigned total = 0;
    const int got = std::fscanf(f, "%lf %lf %lf %u/%u", &a, &b, &c, &running, &total);
    std::fclose(f);
    if (got != 5 || running == 0) {
        return usable;
    }
    const unsigned others = running - 1 > own ? running - 1 - own : 0;
    const unsigned cores = processors();
    const unsigned free = others + 1 >= cores ? 1 : cores - others;
    return free < usable ? free : usable;
#else
    (void)own;
    return usable;
#endif
}

namespace {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

std::int64_t Progress::wait_for(std::uint64_t target) {
    if (value_.load(std::memory_order_acquire) >= target) {
        return 0;
    }
    // A few microseconds of spinning, then sleep.
    const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(3);
    for (int spin = 1;; ++spin) {
        spin_pause();
        if (value_.load(std::memory_order_acquire) >= target) {
            return 0;
        }
        if (spin % 16 == 0 && std::chrono::steady_clock::now() > spin_until) {
            break;
        }
    }
    const auto asleep = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counted before the value is looked at again: a publish either comes before the look
        // (and is seen) or sees the sleeper and its wake value (and wakes it under the lock).
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        for (;;) {
            if (target < wake_at_.load(std::memory_order_seq_cst)) {
                wake_at_.store(target, std::memory_order_seq_cst);
            }
            if (value_.load(std::memory_order_seq_cst) >= target) {
                break;
            }
            woken_.wait(lock);
        }
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                asleep)
        .count();
}

std::int64_t thread_cpu_ns() {
#if defined(__linux__)
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
#endif
    return -1;
}

void Progress::publish(std::uint64_t v) {
    // Kept at the largest value published: a worker's late mark must not undo the top value
    // that a failed run publishes to end every wait, or a waiter sleeps on and the join hangs.
    std::uint64_t seen = value_.load(std::memory_order_seq_cst);
    while (seen < v && !value_.compare_exchange_weak(seen, v, std::memory_order_seq_cst,
                                                     std::memory_order_seq_cst)) {
    }
    if (sleepers_.load(std::memory_order_seq_cst) != 0 &&
        wake_at_.load(std::memory_order_seq_cst) <= v) {
        // Under the lock this comes after a sleeper's look at the value, or before it; the
        // sleepers that are woken too early say again what they wait for.
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            wake_at_.store(UINT64_MAX, std::memory_order_seq_cst);
        }
        woken_.notify_all();
    }
}

} // namespace vexa
