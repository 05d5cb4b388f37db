// SPDX-License-Identifier: MIT
// The threads' wait and publish: a value that only rises, so that the top value a failed run
// publishes to end every wait cannot be undone by a worker that publishes after it.
#include "platform/cores.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(Publish, WakesEachSleeperWhenItsOwnValueComes) {
    // Two threads asleep on one value for different targets: a publish that reaches the lower
    // one wakes its thread only, and the higher one is not forgotten after that wake.
    Progress progress;
    std::atomic<int> near_done{0};
    std::atomic<int> far_done{0};
    std::thread near([&] {
        progress.wait_for(5);
        near_done = 1;
    });
    std::thread far([&] {
        progress.wait_for(10);
        far_done = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    progress.publish(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(near_done.load() + far_done.load(), 0);
    progress.publish(5);
    near.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(far_done.load(), 0);
    progress.publish(9);
    progress.publish(10);
    far.join();
    EXPECT_EQ(far_done.load(), 1);
}

} // namespace
} // namespace vexa::test
