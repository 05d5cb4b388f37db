// SPDX-License-Identifier: MIT
// Luminance buckets over the finished palette and the nearest-colour search through them.
#include "model/color_model.hpp"
#include "model/run_context.hpp"
#include "palette/palette_build.hpp"
#include "reduce/buckets.hpp"
#include "support/hpal_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace vexa::test {
namespace {

// Checks how palette entries are sorted into 32 buckets by luminance and how the nearest-colour
// search walks those buckets. The tests fill a CleanState with a palette, build the buckets from
// it and then compare either the bucket contents or the index that the search returns. The buckets
// hold palette indices, so they are built after the palette and its reserved slots are set. Small
// hand-worked palettes pin down bucket edges, ties and the case with no usable entry, while random
// ones are held against a plain search over the whole palette.
void set_palette(CleanState& state, const std::vector<model::Ycc>& palette) {
    ImageDesc& out_image = state.out_image;
    out_image.pal_size = static_cast<std::int16_t>(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i) {
        out_image.pal_y[i] = static_cast<std::int16_t>(palette[i].y);
        out_image.pal_cr[i] = static_cast<std::int16_t>(palette[i].cr);
        out_image.pal_cb[i] = static_cast<std::int16_t>(palette[i].cb);
    }
}

// The count bounds the loop, so a bucket with count 0 and a null list gives an empty vector
// without the pointer being read.
std::vector<int> bucket_list(const LumBuckets& lum_buckets, int k) {
    const LumBucket& bucket = lum_buckets[k];
    std::vector<int> list;
    for (int n = 0; n < bucket.count; ++n) {
        list.push_back(bucket.list[static_cast<std::size_t>(n)]);
    }
    return list;
}

// The layout names only the buckets that hold something, keyed by bucket number. A bucket missing
// from the map must have count 0 and a null list, so a stray entry in any of the 32 fails, and an
// empty map demands that all are empty.
void expect_layout(const LumBuckets& lum_buckets, const std::map<int, std::vector<int>>& layout) {
    for (int k = 0; k < 32; ++k) {
        SCOPED_TRACE(testing::Message() << "bucket " << k);
        const auto found = layout.find(k);
        if (found == layout.end()) {
            EXPECT_EQ(lum_buckets[k].count, 0);
            EXPECT_EQ(lum_buckets[k].list, nullptr);
        } else {
            EXPECT_EQ(bucket_list(lum_buckets, k), found->second);
        }
    }
}

// The search as the conversion calls it, on the state's palette and buckets.
std::int16_t nearest(const CleanState& state, const model::Ycc& pixel) {
    // The search takes 16-bit components. The widest values used in these tests, -2560 to 3840,
    // fit without loss.
    return nearest_color(state.run, state.lum_buckets, static_cast<std::int16_t>(pixel.y),
                         static_cast<std::int16_t>(pixel.cr), static_cast<std::int16_t>(pixel.cb));
}

// A bucket spans 80 luminance steps: 79 falls in bucket 0, 80 and 159 in bucket 1, 160 in bucket
// 2, and 2480 to 2550 in bucket 31. Entry 3 has luminance 0 and some colour, which does not move
// it out of bucket 0. Inside a bucket the indices ascend.
TEST(Buckets, EntriesGoToTheBucketOfTheirLuminance) {
    CleanState state;
    set_palette(state, {{79, 0, 0},
                        {80, 0, 0},
                        {2550, 0, 0},
                        {0, 5, -5},
                        {159, 0, 0},
                        {160, 0, 0},
                        {2480, 10, 10},
                        {81, 0, 0}});
    ASSERT_TRUE(build_lum_buckets(state.run, state.lum_buckets));
    expect_layout(state.lum_buckets, {{0, {0, 3}}, {1, {1, 4, 7}}, {2, {5}}, {31, {2, 6}}});
    // Freeing must also reset the buckets: the empty layout below wants count 0 and a null list in
    // each of them.
    free_lum_buckets(state.lum_buckets);
    expect_layout(state.lum_buckets, {});
}

TEST(Buckets, SystemPaletteLayout) {
    for (const char* pal : {"", "1:x,9:x"}) {
        SCOPED_TRACE(pal);
        CleanState state(false);
        if (*pal != '\0') {
            const Expected<std::vector<PalEntry>> entries = parse_pal(pal);
            ASSERT_TRUE(entries) << entries.status().message();
            // Loaded before the buckets are built, because the build leaves out the slots that
            // pal_spec marks as reserved.
            ASSERT_TRUE(load_pal_spec(*entries, state.pal_spec, state.settings));
        }
        state.settings.sysc = 1;
        state.out_image.pal_size = 16;
        // The system palette reads no pixels.
        const std::uint8_t pixel[3] = {};
        // build_palette needs a source in any case, so it gets a picture of one pixel. The picture
        // only points at the pixel array, which therefore has to outlive the call.
        Picture unused;
        unused.width = 1;
        unused.height = 1;
        unused.pixels = pixel;
        ASSERT_TRUE(build_palette(state.run, **picture_source(unused)));
        ASSERT_TRUE(build_lum_buckets(state.run, state.lum_buckets));
        // Keys are buckets and values are palette indices. Only bucket 9 holds two entries, 2 and
        // 12.
        std::map<int, std::vector<int>> layout = {
            {0, {0}},     {1, {9}},   {3, {1}},  {4, {10}},  {6, {11}},
            {9, {2, 12}}, {11, {13}}, {12, {3}}, {14, {14}}, {16, {15}},
            {19, {4}},    {22, {5}},  {24, {8}}, {28, {6}},  {31, {7}},
        };
        if (*pal != '\0') {
            // These keys are buckets, not slots: bucket 1 held only entry 9 and bucket 3 only
            // entry 1, the two slots reserved by the spec. Both buckets must now be empty.
            layout.erase(1);
            layout.erase(3);
        }
        expect_layout(state.lum_buckets, layout);
        // The reserved entries are never returned, not even for their own colours.
        std::vector<model::Ycc> palette;
        std::vector<bool> usable;
        for (int i = 0; i < 16; ++i) {
            palette.push_back(
                {state.out_image.pal_y[i], state.out_image.pal_cr[i], state.out_image.pal_cb[i]});
            usable.push_back(*pal == '\0' || (i != 1 && i != 9));
        }
        // A free entry is at distance 0 from its own colour and must be found. A reserved one is
        // asked for in the same way, and the answer must be the entry the plain search finds among
        // the usable ones.
        for (int own : {1, 9}) {
            const model::Ycc& colour = palette[static_cast<std::size_t>(own)];
            const int got = nearest(state, colour);
            if (*pal == '\0') {
                EXPECT_EQ(got, own);
            } else {
                EXPECT_NE(got, own);
                EXPECT_EQ(got, model::nearest(palette, usable, {}, colour));
            }
        }
    }
}

// The expected value is an index into this case's palette, so swapping two entries swaps it as
// well.
struct NearestCase {
    const char* name;
    std::vector<model::Ycc> palette;
    model::Ycc pixel;
    int expected;
};

model::Ycc grey(int y) {
    return model::Ycc{y, 0, 0};
}

// A tie is settled by the order of the walk, not by the index. Pixel 100 lies in bucket 1, 40 away
// from both 60 and 140, and 140 wins because it shares the pixel's bucket. Pixel 120 is 80 away
// from both 40 and 200, and 200 wins because bucket 2 is visited before bucket 0.
TEST(Buckets, TiesGoToTheEntryVisitedFirst) {
    // Luminance 79 puts dark in bucket 0 and 90 puts light in bucket 1, where pixel 81 lies too.
    // Dark is still the nearer one, so the search may not stop at the pixel's own bucket.
    const model::Ycc dark = model::ycc_of(8, 8, 7);  // 79, 0, -5
    const model::Ycc light = model::ycc_of(9, 9, 9); // 90, 0, 0
    // The halfway pixel 1275 lies in bucket 15. Black is 15 buckets down and white 16 up, so black
    // is reached first although both are 1275 away.
    const std::vector<NearestCase> cases = {
        {"own bucket 1 before bucket 0", {grey(60), grey(140)}, grey(100), 1},
        {"own bucket 1 before bucket 0, swapped", {grey(140), grey(60)}, grey(100), 0},
        {"own bucket 0 first", {grey(40), grey(110)}, grey(75), 0},
        {"own bucket 0 first, swapped", {grey(110), grey(40)}, grey(75), 1},
        {"bucket 2 before bucket 0", {grey(40), grey(200)}, grey(120), 1},
        {"bucket 2 before bucket 0, swapped", {grey(200), grey(40)}, grey(120), 0},
        {"halfway between black and white", {grey(0), grey(2550)}, grey(1275), 0},
        {"halfway between black and white, swapped", {grey(2550), grey(0)}, grey(1275), 1},
        {"equal entries in one bucket", {grey(500), grey(900), grey(500)}, grey(520), 0},
        {"equal entries, lower index first", {grey(900), grey(500), grey(500)}, grey(480), 1},
        {"near entry just below the bucket edge", {light, dark}, grey(81), 1},
        {"near entry just below the bucket edge, swapped", {dark, light}, grey(81), 0},
        // After buckets 1 and 2 the best is 36, above the downward bound 12: bucket 0 is
        // still searched.
        {"a closer entry beyond a small bound", {{81, 3, 0}, grey(79)}, grey(81), 1},
        {"far below the palette", {grey(2550), grey(800), grey(0)}, grey(-1280), 2},
        {"far above the palette", {grey(0), grey(1600), grey(2550)}, grey(3840), 2},
        {"far below, colour decides",
         {{2550, 0, 0}, {1530, -1275, -637}, {765, 1275, -637}},
         {-1280, -2560, -2560},
         1},
        {"far above, colour decides",
         {{255, 0, 1275}, {2550, 0, 0}, {1785, -1275, 637}},
         {3840, -2560, 2560},
         2},
        {"one entry", {grey(1000)}, {-1280, 2560, -2560}, 0},
    };
    for (const NearestCase& c : cases) {
        SCOPED_TRACE(c.name);
        CleanState state;
        set_palette(state, c.palette);
        ASSERT_TRUE(build_lum_buckets(state.run, state.lum_buckets));
        EXPECT_EQ(nearest(state, c.pixel), c.expected);
    }
}

// With every slot reserved there is no entry to return, and -1 stands for that, both within the
// palette's range and at its far end.
TEST(Buckets, NothingUsableGivesMinusOne) {
    CleanState state;
    set_palette(state, {grey(0), grey(1000), grey(2550)});
    for (int i = 0; i < 3; ++i) {
        state.pal_spec[i] = SPEC_RESERVED;
    }
    ASSERT_TRUE(build_lum_buckets(state.run, state.lum_buckets));
    expect_layout(state.lum_buckets, {});
    EXPECT_EQ(nearest(state, grey(0)), -1);
    EXPECT_EQ(nearest(state, {3840, 2560, 2560}), -1);
}

// Random palettes, weights, reserved slots and pixels over the whole range the conversion
// passes: the search finds a smallest distance, and among equals the entry visited first.
TEST(Buckets, MatchesBruteForce) {
    // The fixed seed gives the same engine sequence in each run, so a failing trial number can be
    // found again.
    std::mt19937 rng(7);
    auto pick = [&rng](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        CleanState state;
        model::Weights w{pick(1, 8), pick(1, 8), pick(1, 8)};
        // The search reads its weights from the settings and the plain search takes them from w,
        // so both have to be set alike.
        state.settings.y = static_cast<std::int16_t>(w.y);
        state.settings.r = static_cast<std::int16_t>(w.r);
        state.settings.b = static_cast<std::int16_t>(w.b);
        const int size = pick(1, 64);
        // Coarse levels make many entries equal or equally far.
        const int step = std::vector<int>{1, 17, 51, 85, 255}[static_cast<std::size_t>(pick(0, 4))];
        std::vector<model::Ycc> palette;
        std::vector<bool> usable;
        for (int i = 0; i < size; ++i) {
            // Each step divides 255, so the levels always reach 255. Step 85 gives 0, 85, 170 and
            // 255, and step 255 leaves only eight different colours, which makes duplicates
            // common.
            palette.push_back(model::ycc_of(pick(0, 255 / step) * step, pick(0, 255 / step) * step,
                                            pick(0, 255 / step) * step));
            usable.push_back(pick(0, 5) != 0);
        }
        // About one slot in six is reserved, which could be all of a small palette. Freeing one
        // keeps the search from returning -1, which the loop below does not allow.
        usable[static_cast<std::size_t>(pick(0, size - 1))] = true;
        set_palette(state, palette);
        for (int i = 0; i < size; ++i) {
            state.pal_spec[i] = usable[static_cast<std::size_t>(i)] ? SPEC_FREE : SPEC_RESERVED;
        }
        ASSERT_TRUE(build_lum_buckets(state.run, state.lum_buckets));
        const LumBuckets& lum_buckets = state.lum_buckets;
        // Indices must rise strictly within a bucket: this rules out an entry listed twice and
        // lets the lower index win among equal colours.
        for (int k = 0; k < 32; ++k) {
            for (int n = 0; n + 1 < lum_buckets[k].count; ++n) {
                ASSERT_LT(lum_buckets[k].list[static_cast<std::size_t>(n)],
                          lum_buckets[k].list[static_cast<std::size_t>(n + 1)]);
            }
        }
        for (int n = 0; n < 200; ++n) {
            model::Ycc pixel;
            // A quarter of the pixels lie at or near an entry, a quarter at the luminance ends,
            // and half anywhere in the range.
            switch (pick(0, 3)) {
            case 0: // near an entry, often right on it
                pixel = palette[static_cast<std::size_t>(pick(0, size - 1))];
                if (pick(0, 1) != 0) {
                    pixel.y += pick(-40, 40);
                    pixel.cr += pick(-3, 3);
                    pixel.cb += pick(-3, 3);
                }
                break;
            case 1: // at the ends of the range
                pixel = {pick(0, 1) != 0 ? -1280 : 3840, pick(-2560, 2560), pick(-2560, 2560)};
                break;
            default:
                pixel = {pick(-1280, 3840), pick(-2560, 2560), pick(-2560, 2560)};
                break;
            }
            const int want = model::nearest(palette, usable, w, pixel);
            const int got = nearest(state, pixel);
            ASSERT_GE(got, 0);
            ASSERT_TRUE(usable[static_cast<std::size_t>(got)]) << "reserved entry " << got;
            // Distances are compared before indices, so that a failure tells a wrong colour from a
            // wrong choice among equals.
            ASSERT_EQ(model::distance(pixel, palette[static_cast<std::size_t>(got)], w),
                      model::distance(pixel, palette[static_cast<std::size_t>(want)], w))
                << pixel.y << " " << pixel.cr << " " << pixel.cb;
            ASSERT_EQ(got, want) << pixel.y << " " << pixel.cr << " " << pixel.cb;
        }
    }
}

} // namespace
} // namespace vexa::test
