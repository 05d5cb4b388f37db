// SPDX-License-Identifier: MIT
// Centroid refinement: each entry moves to the mean of the pixels in its own cell, as the
// census's fine cells count them.
#include "model/color_model.hpp"
#include "palette/build_tables.hpp"
#include "support/hpal_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vexa::test {
namespace {

// Counts a picture with take_census, fills a palette by hand and lets refine_centroids move its
// entries, then checks colours, their luma and chroma values and the printed report. The census
// must come first, because refinement takes its pixel sums from the tables and not from the
// picture. The palette lives in the output image while its length is also kept in the tables, so a
// test has to set both. A second test uses a picture large enough to push a channel sum past 32
// bits.
struct CentroidCase {
    const char* name;
    BmpSpec image;
    std::vector<Rgb> before;
    // Entries below this index are pinned: they keep their colour, get no line in the report, and
    // their pixels are not handed to another entry.
    std::int16_t first;
    // The cell width as a power of two: 4 gives cells 16 wide, 3 gives cells 8 wide.
    int shift;
    // Selects the heading expected in the report; the cases pair true with shift 3 and false with
    // shift 4.
    bool dispersed;
    std::vector<Rgb> after;
};

TEST(Centroids, EntriesMoveToTheMeanOfTheirCell) {
    // Means are cut, not rounded: 0, 0, 15 and 0 give 15 / 4 = 3, and 255 with 240 gives 495 / 2 =
    // 247. Where two entries share a cell the earlier one takes its pixels, so the later one finds
    // none and stays as it was.
    const std::vector<CentroidCase> cases = {
        {"mean rounded down",
         rgb_image(2, 2, {0x000000, 0x000000, 0x0F0F0F, 0x000000}),
         {{8, 8, 8}},
         0,
         4,
         false,
         {{3, 3, 3}}},
        {"one colour only",
         rgb_image(3, 1, {0x6496C8, 0x6496C8, 0x6496C8}),
         {{104, 152, 200}},
         0,
         4,
         false,
         {{100, 150, 200}}},
        {"pinned entry left alone, its pixels go nowhere",
         rgb_image(5, 1, {0x000000, 0x0A0A0A, 0xFFFFFF, 0x000000, 0xF0F0F0}),
         {{0, 0, 0}, {248, 248, 248}},
         1,
         4,
         false,
         {{0, 0, 0}, {247, 247, 247}}},
        {"pixels of no entry are not counted",
         rgb_image(3, 1, {0xFF0000, 0x0000FF, 0xF00000}),
         {{248, 8, 8}},
         0,
         4,
         false,
         {{247, 0, 0}}},
        {"each frequent entry takes its own cell",
         rgb_image(4, 1, {0x102030, 0x1F2F3F, 0xC0C0C0, 0xC2C4C6}),
         {{200, 200, 200}, {24, 40, 56}},
         0,
         4,
         false,
         {{193, 194, 195}, {23, 39, 55}}},
        {"dispersed entry moves to its fine cell's mean",
         rgb_image(2, 1, {0x000000, 0x000000}),
         {{4, 4, 4}},
         0,
         3,
         true,
         {{0, 0, 0}}},
        {"fine cells are 8 wide",
         rgb_image(3, 1, {0x070707, 0x080808, 0x000000}),
         {{4, 4, 4}, {12, 12, 12}},
         0,
         3,
         true,
         {{3, 3, 3}, {8, 8, 8}}},
        {"second of two equal entries keeps its colour",
         rgb_image(2, 1, {0x000000, 0x020202}),
         {{4, 4, 4}, {4, 4, 4}},
         0,
         3,
         true,
         {{1, 1, 1}, {4, 4, 4}}},
        {"dispersed entry without pixels keeps its colour",
         rgb_image(1, 1, {0xFFFFFF}),
         {{0, 0, 0}, {124, 60, 12}, {252, 252, 252}},
         1,
         3,
         true,
         {{0, 0, 0}, {124, 60, 12}, {255, 255, 255}}},
        {"8-bit input through its colour table",
         [] {
             BmpSpec spec;
             spec.width = 3;
             spec.height = 1;
             spec.bit_count = 8;
             // Index 0 occurs once and index 1 twice, so red is (10 + 12 + 12) / 3 = 11, green 64
             // / 3 = 21 and blue 92 / 3 = 30. Index 2 has no pixels and must not count.
             spec.palette = {{10, 20, 30}, {12, 22, 31}, {200, 0, 0}};
             spec.pixels = {0, 1, 1};
             return spec;
         }(),
         {{8, 24, 24}},
         0,
         4,
         false,
         {{11, 21, 30}}},
    };
    for (const CentroidCase& c : cases) {
        SCOPED_TRACE(c.name);
        CleanState state(false);
        ImageDesc& out_image = state.out_image;
        InputImage input(c.image, state.run);
        auto t = make_tables();
        init_census(*t);
        ASSERT_TRUE(take_census(state.run, *t, input.source()).ok());
        // Switched on only after the census, so that its heading stays out of the output compared
        // below.
        state.set_messages(true);
        std::int16_t count = 0;
        for (const Rgb& e : c.before) {
            pal_add(e.r, e.g, e.b, &out_image, &count);
        }
        // pal_add advanced the local count, so the tables must be told the length before
        // refinement.
        t->pal_count = count;
        refine_centroids(state.run, *t, c.first, c.shift, c.dispersed);
        EXPECT_EQ(t->pal_count, count);
        std::string expected =
            c.dispersed ? "\n<分散色パレット重心色計算>\n" : "\n<頻出色パレット重心色計算>\n";
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            SCOPED_TRACE(i);
            const Rgb got{out_image.pal_r[i], out_image.pal_g[i], out_image.pal_b[i]};
            EXPECT_EQ(got, c.after[i]);
            // A moved entry needs its luma and chroma worked out anew from the final colour;
            // values left from the old one fail here.
            EXPECT_EQ((model::Ycc{out_image.pal_y[i], out_image.pal_cr[i], out_image.pal_cb[i]}),
                      model::ycc_of(c.after[i]));
            // Entries that found no pixels are still reported, with the colour they kept.
            if (static_cast<int>(i) >= c.first) {
                char line[40];
                std::snprintf(line, sizeof line, "%3d : %3d %3d %3d\n", static_cast<int>(i),
                              c.after[i].r, c.after[i].g, c.after[i].b);
                expected += line;
            }
        }
        EXPECT_EQ(state.out_utf8(), expected);
    }
}

// More pixels than 32-bit sums of 255 can hold: the mean is still the true one.
TEST(Centroids, SumsBeyondThirtyTwoBits) {
    CleanState state(false);
    ImageDesc& out_image = state.out_image;
    // 16,846,200 * 255 = 4,295,781,000, just over 2^32, so red and green would wrap to 813,704 and
    // give a mean of 0. Blue, at 253, stays below the limit. One bit per pixel keeps the picture
    // near 2 MB.
    BmpSpec spec;
    spec.width = 4200;
    spec.height = 4011; // 16,846,200 pixels, all index 0
    spec.bit_count = 1;
    spec.palette = {{255, 255, 253}, {0, 0, 0}};
    InputImage input(spec, state.run);
    auto t = make_tables();
    init_census(*t);
    ASSERT_TRUE(take_census(state.run, *t, input.source()).ok());
    std::int16_t count = 0;
    // Shares the coarse cell of {255, 255, 253}. That cell's hist stops at 65535, so the divisor
    // has to be the pixel count kept with the fine sums.
    pal_add(248, 248, 248, &out_image, &count);
    t->pal_count = count;
    refine_centroids(state.run, *t, 0, 4, false);
    EXPECT_EQ((Rgb{out_image.pal_r[0], out_image.pal_g[0], out_image.pal_b[0]}),
              (Rgb{255, 255, 253}));
}

} // namespace
} // namespace vexa::test
