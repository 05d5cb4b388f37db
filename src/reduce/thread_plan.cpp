// SPDX-License-Identifier: MIT
#include "reduce/thread_plan.hpp"

#include "platform/cores.hpp"

#include <algorithm>

namespace vexa {

namespace {

constexpr std::uint32_t max_helpers = 8;
constexpr std::size_t max_helper_width = 16384;
constexpr std::uint64_t min_helper_pixels = 1 << 18;
// The buffers that grow with the helpers are kept within this.
constexpr std::size_t helper_memory = std::size_t{6} << 20;
// A helper kept this long from its processor has lost it.
constexpr std::int64_t lost_ns = 1000000;
// One cut at most in this time: the helpers held up behind the one that stalled count once.
constexpr auto cut_gap = std::chrono::milliseconds(5);
constexpr std::uint32_t load_check_groups = 16;

} // namespace

std::uint32_t plan_helpers(std::size_t width, std::uint32_t rows, std::size_t per_helper,
                           unsigned threads, unsigned beside) {
    if (threads == 1 || rows < 4 * group_rows || width < 2 * span_steps ||
        width > max_helper_width || static_cast<std::uint64_t>(width) * rows < min_helper_pixels) {
        return 0;
    }
    // This thread reads and writes beside the helpers, and mostly waits.
    const std::uint32_t helpers =
        std::min<std::uint32_t>({free_cores(threads, beside) - 1, max_helpers,
                                 static_cast<std::uint32_t>(helper_memory / per_helper)});
    // One helper would only move the reading and writing off the converting thread.
    return helpers >= 2 ? helpers : 0;
}

void HelperAllowance::one_fewer() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = last_cut_.load(std::memory_order_relaxed);
    if (now - last < std::chrono::steady_clock::duration(cut_gap).count() ||
        !last_cut_.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
        return;
    }
    std::uint32_t allowed = allowed_.load(std::memory_order_relaxed);
    while (allowed > 1 &&
           !allowed_.compare_exchange_weak(allowed, allowed - 1, std::memory_order_relaxed)) {
    }
}

void HelperAllowance::waited(std::int64_t asleep, bool cpu_known) {
    if (!cpu_known && asleep > lost_ns) {
        one_fewer();
    }
}

void HelperAllowance::group_done(std::int64_t wall, std::int64_t slept, std::int64_t cpu) {
    // The time besides sleeping and besides the thread's processor time is time it was kept
    // from its processor.
    if (wall - slept - cpu > lost_ns) {
        one_fewer();
    }
}

void HelperAllowance::check_load(std::uint32_t first, std::uint32_t last) {
    if (first / load_check_groups == (last + 1) / load_check_groups) {
        return;
    }
    const std::uint32_t allowed = allowed_.load(std::memory_order_relaxed);
    const unsigned free = free_cores(0, allowed + beside_);
    if (free <= allowed) {
        allowed_.store(std::max(1u, free - 1), std::memory_order_relaxed);
    }
}

} // namespace vexa
