// SPDX-License-Identifier: MIT
// The threads' wait and publish: a value that only rises, so that the top value a failed run
// publishes to end every wait cannot be undone by a worker that publishes after it.
#include "platform/cores.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace vexa::test {
namespace {

TEST(Publish, ALaterSmallerValueLeavesTheLargerOne) {
    Progress progress;
    progress.publish(7);
    EXPECT_EQ(progress.value(), 7u);
    progress.publish(UINT64_MAX);
    progress.publish(8); // a worker's mark, late
    EXPECT_EQ(progress.value(), UINT64_MAX);
}

TEST(Publish, WakesAThreadThatSleepsOnTheValue) {
    Progress progress;
    std::int64_t slept = -1;
    std::thread waiter([&] { slept = progress.wait_for(3); });
    // Long enough for the waiter to pass its spin and sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    progress.publish(2);
    progress.publish(3);
    waiter.join();
    EXPECT_GT(slept, 0);
    EXPECT_EQ(progress.wait_for(3), 0); // already there: no sleep
}

} // namespace
} // namespace vexa::test
