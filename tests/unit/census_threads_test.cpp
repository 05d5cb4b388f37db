// SPDX-License-Identifier: MIT
// The census counted by several threads against the census counted in one: the same fine-cell
// sums, cells, occupancy and total for every number of counters, on pictures of every depth
// that fill many batches of rows.
#include "palette/build_tables.hpp"
#include "support/bmp_builder.hpp"
#include "support/hpal_support.hpp"
#include "support/row_sources.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

namespace vexa::test {
namespace {

struct ThreadedCensusCase {
    const char* what;
    int bits;
    std::int32_t width;
    std::int32_t height;
};

BmpSpec picture(const ThreadedCensusCase& c, std::mt19937& rng) {
    // Runs of one colour and noise, as a photograph has both.
    return gradient_picture(c.bits, c.width, c.height, rng, [](std::int32_t x, std::mt19937& r) {
        return x % 97 < 40 ? 128u : static_cast<std::uint32_t>(r() % 256);
    });
}

TEST(CensusThreads, CountAsOneThreadDoes) {
    const std::vector<ThreadedCensusCase> cases = {
        {"24 bits", 24, 700, 300}, {"24 bits, top down, odd width", 24, 333, -257},
        {"8 bits", 8, 517, 200},   {"4 bits, odd width", 4, 301, 411},
        {"1 bit", 1, 999, 300},    {"24 bits, rows wider than a batch", 24, 30000, 9},
    };
    std::mt19937 rng(5);
    for (const ThreadedCensusCase& c : cases) {
        SCOPED_TRACE(c.what);
        CleanState state(false);
        InputImage input(picture(c, rng), state.run);
        auto alone = make_tables();
        init_census(*alone);
        ASSERT_TRUE(take_census_with(state.run, *alone, input.source(), 0).ok());
        // Counters that read their own rows, and counters fed by this thread.
        InTurnOnly in_turn(input.source());
        for (const auto& [counters, source] :
             {std::pair<std::uint32_t, RowSource*>{1, &input.source()},
              {2, &input.source()},
              {3, &input.source()},
              {7, &input.source()},
              {0, &in_turn},
              {1, &in_turn},
              {3, &in_turn},
              {7, &in_turn}}) {
            SCOPED_TRACE(std::to_string(counters) + (source == &in_turn ? " fed" : " reading"));
            auto t = make_tables();
            init_census(*t);
            ASSERT_TRUE(take_census_with(state.run, *t, *source, counters).ok());
            EXPECT_EQ(t->pixel_total, alone->pixel_total);
            for (int f = 0; f < 32 * 32 * 32; ++f) {
                const ColorSum& got = t->fine_sums[f];
                const ColorSum& want = alone->fine_sums[f];
                ASSERT_TRUE(got.pixels == want.pixels && got.sum_r == want.sum_r &&
                            got.sum_g == want.sum_g && got.sum_b == want.sum_b)
                    << "fine cell " << f;
            }
            for (int i = 0; i < 4096; ++i) {
                ASSERT_EQ(t->census[i].hist, alone->census[i].hist) << "cell " << i;
            }
            for (int w = 0; w < 1024; ++w) {
                ASSERT_EQ(t->occupancy[w], alone->occupancy[w]) << "word " << w;
            }
        }
    }
}

// A read that fails ends the census with its failure, whichever thread meets it.
TEST(CensusThreads, AFailedReadIsReported) {
    std::mt19937 rng(9);
    CleanState state(false);
    InputImage input(picture({"24 bits", 24, 700, 300}, rng), state.run);
    for (const std::uint32_t bad : {0u, 1u, 150u, 299u}) {
        FailingFrom failing(input.source(), bad);
        InTurnOnly in_turn(failing);
        for (const auto& [counters, source] : {std::pair<std::uint32_t, RowSource*>{0, &failing},
                                               {3, &failing},
                                               {7, &failing},
                                               {0, &in_turn},
                                               {3, &in_turn}}) {
            SCOPED_TRACE("row " + std::to_string(bad) + ", " + std::to_string(counters) +
                         (source == &in_turn ? " fed" : " reading"));
            auto t = make_tables();
            init_census(*t);
            const Status status = take_census_with(state.run, *t, *source, counters);
            EXPECT_EQ(status.code, FailingFrom::failed().code);
            EXPECT_EQ(status.system_error, EIO);
        }
    }
}

} // namespace
} // namespace vexa::test
