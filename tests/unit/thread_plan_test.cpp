// SPDX-License-Identifier: MIT
// The caller's own threads beside a run (a batch's other pictures) are not taken for other work
// when the run looks at the free processors: with every processor taken by this process's
// threads, a run told of them still plans the helpers its thread count allows.
#include "platform/cores.hpp"
#include "reduce/thread_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vexa::test {
namespace {

// Busy threads of this process on every processor while it lives, running when it returns.
class BusyProcessors {
  public:
    BusyProcessors() {
        const unsigned count = processors();
        for (unsigned k = 0; k < count; ++k) {
            threads_.emplace_back([this] {
                running_.fetch_add(1);
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
        while (running_.load() < count) {
            std::this_thread::yield();
        }
        // Long enough for the system to count them as running.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~BusyProcessors() {
        stop_ = true;
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;

    unsigned count() const { return static_cast<unsigned>(threads_.size()); }

  private:
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> running_{0};
};

// Far more than any machine runs: whatever else runs, it is the caller's.
constexpr unsigned all_beside = 1u << 20;

struct HelpersCase {
    unsigned threads;  // the run's limit (0: none)
    unsigned expected; // helpers with P processors usable: see expected_helpers
};

// This thread reads and writes beside its helpers, at most 8, and one helper is not worth it.
unsigned expected_helpers(unsigned threads) {
    const unsigned p = processors();
    const unsigned usable = threads == 0 ? p : std::min(threads, p);
    const unsigned helpers = std::min(usable - 1, 8u);
    return helpers >= 2 ? helpers : 0;
}

TEST(ThreadsBeside, LeaveTheHelpersTheirThreads) {
    const BusyProcessors busy;
    for (const unsigned threads : {2u, 3u, 4u, 6u, 0u}) {
        SCOPED_TRACE(threads);
        // 1024 x 1024 pixels, 1 KB a helper: neither size nor memory limits them.
        EXPECT_EQ(plan_helpers(1024, 1024, 1024, threads, all_beside), expected_helpers(threads));
        EXPECT_EQ(free_cores(threads, all_beside), usable_cores(threads));
    }
}

TEST(ThreadsBeside, DoNotCutTheHelpersAsTheWorkGoesOn) {
    const BusyProcessors busy;
    const unsigned p = processors();
    for (const unsigned helpers : {2u, 4u, 8u}) {
        SCOPED_TRACE(helpers);
        HelperAllowance allowance(helpers, all_beside);
        // Groups 15 and 16 cross a check of the load.
        allowance.check_load(15, 16);
        // Only processors the machine lacks cut them: the helpers and this thread need one each.
        EXPECT_EQ(allowance.allowed(), p > helpers ? helpers : std::max(1u, p - 1));
    }
}

} // namespace
} // namespace vexa::test
