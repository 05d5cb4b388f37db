// SPDX-License-Identifier: MIT
// How many processors this process may run on and how many of them are free, and the waiting
// that the threaded passes use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vexa {

// At least 1. On Linux the processors of the process's affinity mask (a container or taskset
// may allow fewer than the machine has); elsewhere the hardware's count.
unsigned processors();

// The same, at most limit (0: no limit).
unsigned usable_cores(unsigned limit);

// The usable processors that no other task is running on at this moment, at least 1 and at
// most limit (0: no limit): on Linux the usable ones less the tasks that the kernel counts as
// running, leaving out this thread and `own` of this process's threads that are running too;
// elsewhere usable_cores(limit).
unsigned free_cores(unsigned limit, unsigned own = 0);

// A count that only grows, which threads wait on. A wait spins for a few microseconds (the
// value is usually that close) and then sleeps until a publish wakes it, so a waiting thread
// leaves its processor to the others.
class Progress {
  public:
    std::uint64_t value() const { return value_.load(std::memory_order_acquire); }
    // Waits until the value is at least target; returns the nanoseconds it slept (0 when the
    // value came while it spun).
    std::int64_t wait_for(std::uint64_t target);
    // Raises the value to v (a smaller v leaves it as it is) and wakes the threads waiting, if
    // one of them waits for v or less: a thread that waits for a whole group is not woken at
    // every step of it.
    void publish(std::uint64_t v);

  private:
    std::atomic<std::uint64_t> value_{0};
    std::atomic<std::uint32_t> sleepers_{0};
    std::atomic<std::uint64_t> wake_at_{UINT64_MAX}; // the lowest value a sleeper waits for
    std::mutex mutex_;
    std::condition_variable woken_;
};

// Nanoseconds of processor time this thread has had, or -1 where that is not known.
std::int64_t thread_cpu_ns();

// Starts count threads running work(k), k = 0..count-1. False when the system refuses a thread
// (the threads already started stay in the vector, for the caller to stop and join): the caller
// then does the work on its own thread.
// The threads begin their work together, once all are made: a thread that began at once would
// touch its new memory while the next one is made, and the system makes a thread only between
// such touches, which took milliseconds where each took microseconds.
template <typename Work>
bool start_threads(std::vector<std::thread>& threads, std::uint32_t count, Work work) {
    std::shared_ptr<Progress> made;
    bool started = true;
    try {
        made = std::make_shared<Progress>();
        threads.reserve(count);
        for (std::uint32_t k = 0; k < count; ++k) {
            threads.emplace_back([made, work, k] {
                made->wait_for(1);
                work(k);
            });
        }
    } catch (const std::system_error&) {
        started = false;
    } catch (const std::bad_alloc&) {
        started = false;
    }
    if (made) {
        made->publish(1);
    }
    return started;
}

} // namespace vexa
