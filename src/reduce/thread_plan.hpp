// SPDX-License-Identifier: MIT
// The conversion's threading policy, apart from the kernels that carry it out: how the rows are
// grouped and staggered, how many helper threads convert a picture, and when fewer of them take
// new groups because their processors were taken away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vexa {

// The rows of a group run side by side, each row_lag columns behind the row above it: the
// shares of an error reach one column on in the next row, so row j + 1 at column x reads the
// cell that row j completes when it converts column x + 2.
inline constexpr std::int64_t row_lag = 3;
inline constexpr std::uint32_t group_rows = 4;

// A helper publishes how far its group has come after every span of steps.
inline constexpr std::int64_t span_steps = 64;

// The helpers for a picture of `width` x `rows` pixels whose helpers take `per_helper` bytes
// each, given `threads` (0: as many as help; else at most that many threads, this one
// included) and the processors free now, not counting `beside` threads of this process that
// run other work of the caller's; 0 when this thread should convert alone.
std::uint32_t plan_helpers(std::size_t width, std::uint32_t rows, std::size_t per_helper,
                           unsigned threads, unsigned beside = 0);

// How many of the helpers may take new groups: helper id takes one only while id is below it.
// It falls by one when a helper is seen to have lost its processor for a while (the helpers
// behind a stalled one are held up at about the same time, so only the first of them counts),
// and to what is free when other work takes the processors.
class HelperAllowance {
  public:
    // beside: threads of this process beside the helpers that the look at the load leaves out.
    explicit HelperAllowance(std::uint32_t helpers, unsigned beside = 0)
        : allowed_(helpers), beside_(beside) {}

    bool may_take(std::uint32_t id) const { return id < allowed_.load(std::memory_order_relaxed); }
    std::uint32_t allowed() const { return allowed_.load(std::memory_order_relaxed); }

    // A helper slept `asleep` ns waiting for the group before it; where a thread's processor
    // time is not known, a long wait is the sign of a lost processor.
    void waited(std::int64_t asleep, bool cpu_known);
    // A helper's group took `wall` ns, of which it slept `slept` and ran `cpu` on its processor.
    void group_done(std::int64_t wall, std::int64_t slept, std::int64_t cpu);
    // The writing thread has reached groups first..last: every load_check_groups groups it
    // compares the helpers with the processors free now.
    void check_load(std::uint32_t first, std::uint32_t last);

  private:
    void one_fewer();

    std::atomic<std::uint32_t> allowed_;
    unsigned beside_;
    std::atomic<std::chrono::steady_clock::rep> last_cut_{0}; // when allowed_ last fell
};

} // namespace vexa
