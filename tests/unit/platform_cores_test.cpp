// SPDX-License-Identifier: MIT
// The threads' wait and publish: a value that only rises, so that the top value a failed run
// publishes to end every wait cannot be undone by a worker that publishes after it.
#include "platform/cores.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

namespace vexa::test {
namespace {

TEST(Publish, ALaterSmallerValueLeavesTheLargerOne) {
    std::atomic<std::uint64_t> value{0};
    publish(value, 7);
    EXPECT_EQ(value.load(), 7u);
    publish(value, UINT64_MAX);
    publish(value, 8); // a worker's mark, late
    EXPECT_EQ(value.load(), UINT64_MAX);
}

} // namespace
} // namespace vexa::test
