// SPDX-License-Identifier: MIT
// The census counts and the centroid sums taken from its fine cells, against counts and means
// worked out here from the pixels.
#include "model/color_model.hpp"
#include "model/run_context.hpp"
#include "palette/build_tables.hpp"
#include "support/bmp_builder.hpp"
#include "support/hpal_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

// A 24-bit image of the given pixels, width of them a row.
BmpSpec image_of(int width, const std::vector<Rgb>& pixels) {
    BmpSpec spec;
    spec.width = width;
    spec.height = static_cast<std::int32_t>(pixels.size() / static_cast<std::size_t>(width));
    for (const Rgb& p : pixels) {
        spec.pixels.push_back(static_cast<std::uint32_t>(p.r) << 16 |
                              static_cast<std::uint32_t>(p.g) << 8 | p.b);
    }
    return spec;
}

// Small pictures are counted in this thread, large ones by several: both must count the same.
class CensusSize : public ::testing::TestWithParam<int> {};

TEST_P(CensusSize, CountsCellsOccupancyAndTotalAsThePixelsSay) {
    std::mt19937 rng(5);
    // Many pixels of one colour (the cell stops at 65535) among random ones.
    std::vector<Rgb> pixels(70000, Rgb{255, 128, 7});
    while (pixels.size() < static_cast<std::size_t>(GetParam())) {
        pixels.push_back(Rgb{static_cast<std::uint8_t>(rng() % 64),
                             static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())});
    }
    RunContext run;
    InputImage input(image_of(500, pixels), run);
    auto tables = std::make_unique<BuildTables>();
    init_census(*tables);
    ASSERT_TRUE(take_census(run, *tables, input.source()).ok());

    std::map<int, std::uint64_t> cells;
    std::vector<std::uint32_t> occupancy(1024, 0);
    for (const Rgb& p : pixels) {
        ++cells[(p.r >> 4) + 16 * (p.g >> 4) + 256 * (p.b >> 4)];
        occupancy[static_cast<std::size_t>((p.r >> 3) * 32 + (p.g >> 3))] |= 1u << (p.b >> 3);
    }
    std::uint32_t total = 0;
    for (int i = 0; i < 4096; ++i) {
        const std::uint64_t n = cells.count(i) != 0 ? cells[i] : 0;
        const auto hist = static_cast<std::uint16_t>(n > 65535 ? 65535 : n);
        EXPECT_EQ(tables->census[i].hist, hist) << "cell " << i;
        total += hist;
    }
    EXPECT_EQ(tables->census[143].hist, 65535); // (255, 128, 7)
    EXPECT_EQ(tables->pixel_total, total);
    for (std::size_t w = 0; w < 1024; ++w) {
        EXPECT_EQ(tables->occupancy[w], occupancy[w]) << "word " << w;
    }
}

INSTANTIATE_TEST_SUITE_P(Census, CensusSize, ::testing::Values(100000, 600000));

// Every fine cell's count and sums against sums worked out here, for rows whose pixels leave
// every remainder at the ends of the runs they are counted in, small and large pictures.
TEST(Census, FineCellSumsAsThePixelsSay) {
    std::mt19937 rng(11);
    for (const int width : {1, 2, 3, 4, 5, 6, 7, 1023, 1024, 1025, 1026, 1027, 2051}) {
        for (const int height : {3, 300}) {
            std::vector<Rgb> pixels;
            for (int i = 0; i < width * height; ++i) {
                // Runs of one colour among random ones, as in a photograph.
                if (i > 0 && rng() % 3 == 0) {
                    pixels.push_back(pixels.back());
                    continue;
                }
                pixels.push_back(Rgb{static_cast<std::uint8_t>(rng()),
                                     static_cast<std::uint8_t>(rng()),
                                     static_cast<std::uint8_t>(rng())});
            }
            RunContext run;
            InputImage input(image_of(width, pixels), run);
            auto tables = std::make_unique<BuildTables>();
            init_census(*tables);
            ASSERT_TRUE(take_census(run, *tables, input.source()).ok());
            std::vector<std::uint64_t> sums(4 * 32768, 0);
            for (const Rgb& p : pixels) {
                const std::size_t f = std::size_t{p.r} >> 3 << 10 | std::size_t{p.g} >> 3 << 5 |
                                      std::size_t{p.b} >> 3;
                sums[4 * f] += 1;
                sums[4 * f + 1] += p.r;
                sums[4 * f + 2] += p.g;
                sums[4 * f + 3] += p.b;
            }
            for (std::size_t f = 0; f < 32768; ++f) {
                const ColorSum& got = tables->fine_sums[f];
                ASSERT_EQ(got.pixels, sums[4 * f]) << width << " x " << height << ", cell " << f;
                ASSERT_EQ(got.sum_r, sums[4 * f + 1]) << width << " x " << height << ", cell " << f;
                ASSERT_EQ(got.sum_g, sums[4 * f + 2]) << width << " x " << height << ", cell " << f;
                ASSERT_EQ(got.sum_b, sums[4 * f + 3]) << width << " x " << height << ", cell " << f;
            }
        }
    }
}

// The centroid sums from the census's fine cells against means worked out here.
TEST(Centroids, FineCellSumsGiveThePixelMeans) {
    std::mt19937 rng(9);
    std::vector<Rgb> pixels;
    for (int i = 0; i < 60000; ++i) {
        pixels.push_back(Rgb{static_cast<std::uint8_t>(rng() % 96),
                             static_cast<std::uint8_t>(rng() % 200),
                             static_cast<std::uint8_t>(rng())});
    }
    const BmpSpec image = image_of(300, pixels);
    for (const int shift : {4, 3}) {
        // Entries on pixel colours (two of them sharing a cell) and one on an empty cell.
        std::vector<Rgb> entries = {pixels[0], pixels[1], pixels[0], pixels[5], Rgb{250, 250, 3}};
        for (int k = 0; k < 20; ++k) {
            entries.push_back(pixels[static_cast<std::size_t>(rng() % pixels.size())]);
        }
        const auto count = static_cast<std::int16_t>(entries.size());
        const bool keep_empty = shift == 3;
        RunContext run;
        InputImage input(image, run);
        auto tables = std::make_unique<BuildTables>();
        init_census(*tables);
        ASSERT_TRUE(take_census(run, *tables, input.source()).ok());
        ImageDesc& out_image = run.out_image;
        out_image.pal_size = count;
        std::int16_t added = 0;
        for (const Rgb& e : entries) {
            pal_add(e.r, e.g, e.b, &out_image, &added);
        }
        tables->pal_count = added;
        refine_centroids(run, *tables, 1, shift, keep_empty);
        std::vector<std::uint8_t> palette(out_image.pal_r, out_image.pal_r + added);
        palette.insert(palette.end(), out_image.pal_g, out_image.pal_g + added);
        palette.insert(palette.end(), out_image.pal_b, out_image.pal_b + added);

        // The means by the rule: each pixel to the first entry from 1 on whose cell holds it.
        std::vector<std::uint64_t> sums(4 * entries.size(), 0);
        for (const Rgb& p : pixels) {
            for (std::size_t k = 1; k < entries.size(); ++k) {
                const Rgb& e = entries[k];
                if (p.r >> shift == e.r >> shift && p.g >> shift == e.g >> shift &&
                    p.b >> shift == e.b >> shift) {
                    sums[4 * k] += 1;
                    sums[4 * k + 1] += p.r;
                    sums[4 * k + 2] += p.g;
                    sums[4 * k + 3] += p.b;
                    break;
                }
            }
        }
        const std::size_t n = entries.size();
        for (std::size_t k = 0; k < n; ++k) {
            Rgb expected = entries[k];
            if (k >= 1 && sums[4 * k] != 0) {
                expected = Rgb{static_cast<std::uint8_t>(sums[4 * k + 1] / sums[4 * k]),
                               static_cast<std::uint8_t>(sums[4 * k + 2] / sums[4 * k]),
                               static_cast<std::uint8_t>(sums[4 * k + 3] / sums[4 * k])};
            }
            EXPECT_EQ(palette[k], expected.r) << "shift " << shift << " entry " << k;
            EXPECT_EQ(palette[n + k], expected.g) << "shift " << shift << " entry " << k;
            EXPECT_EQ(palette[2 * n + k], expected.b) << "shift " << shift << " entry " << k;
        }
    }
}

} // namespace
} // namespace vexa::test
