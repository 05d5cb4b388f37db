// SPDX-License-Identifier: MIT
// Error-diffusion conversion: rounding, truncation, clamping and the guard cells worked by hand,
// then whole conversions against the tests' own straightforward model of the diffusion (which
// checks the plain diffusion of src/reduce as well as the fast paths), and the progress output.
#include "bmp/bmp_output.hpp"
#include "model/color_model.hpp"
#include "model/run_context.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion.hpp"
#include "support/hbmp_support.hpp"
#include "support/hpal_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace vexa::test {
namespace {

using model::Ycc;

// A conversion on a palette and pixels given straight in Ycc: the input is an 8-bit image
// whose colour table entries carry the pixel values.
struct Direct {
    int width = 1;
    int height = 1;
    std::vector<Ycc> table;   // at most 256 input colours
    std::vector<int> pixels;  // indices into table, stored order
    std::vector<Ycc> palette; // output palette, y within 0..2550
    // Strength in tenths: 10 passes the whole error on, 9 gives nine tenths cut toward zero, and 0
    // passes nothing.
    int s = 10;
    model::Weights weights;
};

// plainly: through the plain diffusion and the bucket search instead of the fast paths.
std::vector<int> convert_direct(const Direct& d, bool plainly = false) {
    CleanState state(false);
    RunSettings& settings = state.settings;
    settings.s = static_cast<std::int16_t>(d.s);
    settings.y = static_cast<std::int16_t>(d.weights.y);
    settings.r = static_cast<std::int16_t>(d.weights.r);
    settings.b = static_cast<std::int16_t>(d.weights.b);
    BmpSpec spec;
    spec.width = d.width;
    spec.height = d.height;
    spec.bit_count = 8;
    // Black placeholders: only the number of entries counts here, because the real values are Ycc
    // and many of them match no RGB colour.
    spec.palette.assign(d.table.size(), Rgb{0, 0, 0});
    spec.pixels.assign(d.pixels.begin(), d.pixels.end());
    InputImage input(spec, state.run);
    ImageDesc& in_image = state.in_image;
    // Written after the InputImage has been made from the placeholder table, so that the test's
    // own values are the ones left standing when the conversion starts.
    for (std::size_t i = 0; i < d.table.size(); ++i) {
        in_image.pal_y[i] = static_cast<std::int16_t>(d.table[i].y);
        in_image.pal_cr[i] = static_cast<std::int16_t>(d.table[i].cr);
        in_image.pal_cb[i] = static_cast<std::int16_t>(d.table[i].cb);
    }
    // Describes the output by hand, without choosing a palette: eight bits per pixel, so that each
    // index fills one byte of the result, and as many entries as the test gives.
    ImageDesc& out_image = state.out_image;
    out_image.width = d.width;
    out_image.height = d.height;
    out_image.bit_type = 8;
    out_image.pal_size = static_cast<std::int16_t>(d.palette.size());
    for (std::size_t i = 0; i < d.palette.size(); ++i) {
        out_image.pal_y[i] = static_cast<std::int16_t>(d.palette[i].y);
        out_image.pal_cr[i] = static_cast<std::int16_t>(d.palette[i].cr);
        out_image.pal_cb[i] = static_cast<std::int16_t>(d.palette[i].cb);
    }
    // The palette must be complete by now, as both conversions below are handed these buckets
    // ready-made. EXPECT is used throughout because the ASSERT macros return without a value,
    // which a function returning a vector does not allow.
    EXPECT_TRUE(build_lum_buckets(state.run, state.lum_buckets));
    // The rows as the output file stores them, after its header and palette.
    Bytes out;
    BmpSink sink(out);
    const Status converted =
        plainly ? convert_image_plainly(state.run, state.lum_buckets, input.source(), sink)
                : convert_image(state.run, state.lum_buckets, input.source(), sink);
    EXPECT_TRUE(converted) << converted.message();
    // A file header of 14 bytes and an information header of 40 come first, then four bytes for
    // each palette entry: with four entries the pixels start at 70.
    const std::size_t pixels_at = 54 + 4 * d.palette.size();
    EXPECT_GE(out.bytes.size(), pixels_at);
    // A failed EXPECT does not stop the function, so the start is held within the vector and a too
    // short output gives an empty list instead of an invalid iterator.
    const std::vector<std::uint8_t> bytes(
        out.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(pixels_at, out.bytes.size())),
        out.bytes.end());
    // Rows of a bitmap are filled up to a multiple of four bytes: a width of 5 takes 8 bytes, a
    // width of 8 stays at 8.
    const auto stride = static_cast<std::size_t>((d.width + 3) & ~3);
    EXPECT_EQ(bytes.size(), stride * static_cast<std::size_t>(d.height));
    std::vector<int> indices;
    // Rows are taken in the order of the file, the same order as Direct's pixels, so index k of
    // the result belongs to pixel k of the input.
    for (std::size_t row = 0; row * stride < bytes.size(); ++row) {
        for (std::size_t x = 0; x < stride; ++x) {
            const int byte = bytes[row * stride + x];
            if (x < static_cast<std::size_t>(d.width)) {
                indices.push_back(byte);
            } else {
                EXPECT_EQ(byte, 0) << "row padding";
            }
        }
    }
    EXPECT_EQ(state.capture.out, "");
    return indices;
}

// With no colour part, the distance to a grey palette entry depends on y alone, which keeps the
// hand-worked cases to one channel.
Ycc grey(int y) {
    return Ycc{y, 0, 0};
}

struct HandCase {
    const char* name;
    Direct direct;
    // Palette indices row by row, in the order convert_direct returns them.
    std::vector<int> expected;
};

// Two rows of two: (a, b) then (c, 100). With the palette 100, 999, 1000, 1001 the first row
// and the last pixel go to 100, and c plus what it receives, the cell 5 x e(a) + 3 x e(b),
// must come to exactly 1000.
Direct two_by_two(int a, int b, int c, int s) {
    Direct d;
    d.width = 2;
    d.height = 2;
    // Take a = b = 101 and c = 999 at full strength. The first error is 1, b receives (7 + 8) >> 4
    // = 0 and so also has error 1. The cell under a is 5 + 3 = 8, adding (8 + 8) >> 4 = 1, and 999
    // + 1 = 1000 selects entry 2.
    d.table = {grey(a), grey(b), grey(c), grey(100)};
    d.pixels = {0, 1, 2, 3};
    // The entries 999 and 1001 beside the target make a mistake of one visible, since it would
    // change the index chosen for c.
    d.palette = {grey(100), grey(999), grey(1000), grey(1001)};
    d.s = s;
    return d;
}

Direct one_row(std::vector<Ycc> pixels, std::vector<Ycc> palette) {
    Direct d;
    // The width is taken before the vector is moved away, and the loop below counts by it rather
    // than by the emptied parameter.
    d.width = static_cast<int>(pixels.size());
    d.height = 1;
    d.table = std::move(pixels);
    for (int i = 0; i < d.width; ++i) {
        // Each pixel gets a table entry of its own, even when two are equal, so the row may hold
        // at most 256 pixels.
        d.pixels.push_back(i);
    }
    d.palette = std::move(palette);
    return d;
}

TEST(Diffusion, WorkedByHand) {
    // The middle pixel becomes 997 + 3 = 1000 and leaves no error, so the last one is 1000
    // unchanged. A share leaking back from beside the column would move one of them to 999 or
    // 1001.
    Direct width_one;
    width_one.width = 1;
    width_one.height = 3;
    width_one.table = {grey(110), grey(997), grey(1000)};
    width_one.pixels = {0, 1, 2};
    width_one.palette = {grey(100), grey(999), grey(1000), grey(1001)};

    // A cell becomes (cell + 8) >> 4, which rounds down for negative sums too: -9 gives -1 >> 4 =
    // -1, where a division toward zero would give 0. Scaling by s, in contrast, does cut toward
    // zero. In the clamping cases, the second pixel's palette holds the right value beside the one
    // that a limit off by one would give.
    const std::vector<HandCase> cases = {
        // e(a) = 2, b receives (14 + 8) >> 4 = 1, e(b) = -1: cell 7 adds 0.
        {"cell 7 adds 0", two_by_two(102, 98, 1000, 10), {0, 0, 2, 0}},
        {"cell 8 adds 1", two_by_two(101, 101, 999, 10), {0, 0, 2, 0}},
        {"cell 24 adds 2", two_by_two(103, 102, 998, 10), {0, 0, 2, 0}},
        {"cell -8 adds 0", two_by_two(99, 99, 1000, 10), {0, 0, 2, 0}},
        {"cell -9 adds -1", two_by_two(100, 97, 1001, 10), {0, 0, 2, 0}},
        // b receives (-35 + 8) >> 4 = -2, e(b) = 0: cell -25 adds -2.
        {"cell -25 adds -2", two_by_two(95, 102, 1002, 10), {0, 0, 2, 0}},
        // -7 x 9 / 10 = -6 toward zero; b gets -3 and e(b) = 3 x 9 / 10 = 2; the cell is
        // -30 + 6 = -24, which adds -1 (with -7 it would be -29, adding -2).
        {"-7 with s 9 gives -6", two_by_two(93, 106, 1001, 9), {0, 0, 2, 0}},
        {"7 with s 9 gives 6", two_by_two(107, 100, 998, 9), {0, 0, 2, 0}},
        {"s 0 passes nothing", two_by_two(140, 60, 1000, 0), {0, 0, 2, 0}},
        // 4000 is searched as 3840: error 1290, 7 x 1290 + 8 = 9038 gives 564 (from 3841 it
        // would be 565, unclamped 634).
        {"y clamped above",
         one_row({grey(4000), grey(0)}, {grey(2550), grey(564), grey(565)}),
         {0, 1}},
        // -2000 as -1280, error -1283 against 3: 7 x -1283 + 8 = -8973 gives -561 (from -1281
        // it would be -562, unclamped -876).
        {"y clamped below",
         one_row({grey(-2000), grey(1000)}, {grey(3), grey(439), grey(438)}),
         {0, 1}},
        // cr -3000 as -2560: error -1285 gives -562 (from -2561 -563, unclamped -755).
        {"cr clamped below",
         one_row({{1000, -3000, 0}, {1000, 0, 0}},
                 {{1000, -1275, 0}, {1000, -562, 0}, {1000, -563, 0}}),
         {0, 1}},
        {"cb clamped above",
         one_row({{1000, 0, 3000}, {1000, 0, 0}},
                 {{1000, 0, 1275}, {1000, 0, 562}, {1000, 0, 563}}),
         {0, 1}},
        {"cr clamped above",
         one_row({{1000, 2600, 0}, {1000, 0, 0}},
                 {{1000, 1275, 0}, {1000, 562, 0}, {1000, 563, 0}}),
         {0, 1}},
        {"cb clamped below",
         one_row({{1000, 0, -2600}, {1000, 0, 0}},
                 {{1000, 0, -1275}, {1000, 0, -562}, {1000, 0, -563}}),
         {0, 1}},
        // e = 10 sends 50 down (adding 3); 70, 10 and 30 fall into the guard cells.
        {"width 1: only the share of 5 goes on", width_one, {0, 2, 2}},
        {"height 1", one_row({grey(110), grey(95), grey(1000)}, width_one.palette), {0, 0, 2}},
        {"exact colours pass nothing",
         one_row({grey(1000), grey(1001)}, width_one.palette),
         {2, 3}},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert_direct(c.direct), c.expected);
        // The same numbers are expected from both routes, so a case that fails on one only points
        // to that route.
        EXPECT_EQ(convert_direct(c.direct, true), c.expected) << "the plain diffusion";
    }
}

// Random palettes far from the pixels, so that errors grow large and cells wrap.
TEST(Diffusion, MatchesTheRulesOnExtremeInput) {
    // A fixed seed repeats the same draws on each run. The standard fixes the generator but not
    // uniform_int_distribution, so another standard library may draw other values.
    std::mt19937 rng(99);
    auto pick = [&rng](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    int wrapped = 0;
    for (int trial = 0; trial < 150; ++trial) {
        SCOPED_TRACE(trial);
        Direct d;
        // Includes a width of 1, where the neighbours to the left and right are guard cells, and a
        // height of 0, where no pixel is converted and the expected list is empty.
        d.width = pick(1, 13);
        d.height = pick(0, 9);
        d.s = pick(0, 10);
        d.weights = {pick(1, 8), pick(1, 8), pick(1, 8)};
        const int colours = pick(1, 40);
        for (int i = 0; i < colours; ++i) {
            // The ranges end at the clamping limits, so a pixel may start at a limit and be pushed
            // past it by received error. Braces evaluate from left to right, which keeps the three
            // draws in a fixed order.
            d.table.push_back({pick(-1280, 3840), pick(-2560, 2560), pick(-2560, 2560)});
        }
        for (int i = 0; i < d.width * d.height; ++i) {
            d.pixels.push_back(pick(0, colours - 1));
        }
        const int entries = pick(1, 12);
        // Bit 0 confines cr to -1275 to -900 and bit 1 confines cb to 900 to 1275; 3 does both and
        // 0 neither. Entries crowded into one corner give errors that mostly point the same way
        // and so build up from pixel to pixel.
        const int corner = pick(0, 3);
        for (int i = 0; i < entries; ++i) {
            const int cr = corner & 1 ? pick(-1275, -900) : pick(-1275, 1275);
            const int cb = corner & 2 ? pick(900, 1275) : pick(-1275, 1275);
            d.palette.push_back({pick(0, 2550), cr, cb});
        }
        // The model takes colours, not indices, so the table is looked up here first.
        std::vector<Ycc> pixels;
        for (int index : d.pixels) {
            pixels.push_back(d.table[static_cast<std::size_t>(index)]);
        }
        // No entry is reserved, hence the list of true values. The last argument lets the model
        // report cells that left the 16-bit range.
        const std::vector<int> want =
            model::diffuse(d.width, d.height, pixels, d.palette,
                           std::vector<bool>(d.palette.size(), true), d.weights, d.s, &wrapped);
        // Stops at the first trial that differs; the trace gives its number, and later trials
        // would add little but noise.
        ASSERT_EQ(convert_direct(d), want);
        ASSERT_EQ(convert_direct(d, true), want) << "the plain diffusion";
    }
    // Guards the test itself: if the draws no longer led to wrapped cells, the comparisons above
    // would still pass while checking less.
    EXPECT_GT(wrapped, 0) << "no cell left the 16-bit range";
}

// Images the tests build, decoded as Ycc the way the tool reads them.
struct Picture {
    const char* name;
    BmpSpec spec;
};

std::vector<Ycc> picture_pixels(const BmpSpec& spec) {
    std::vector<Ycc> pixels;
    // A negative height marks an image stored top down and does not change the number of pixels,
    // so its size is used.
    const std::size_t count =
        static_cast<std::size_t>(spec.width) *
        static_cast<std::size_t>(spec.height < 0 ? -spec.height : spec.height);
    for (std::size_t k = 0; k < count; ++k) {
        // Pixels the spec leaves out count as 0: black in a 24-bit image, entry 0 in an indexed
        // one.
        const std::uint32_t v = k < spec.pixels.size() ? spec.pixels[k] : 0;
        if (spec.bit_count == 24) {
            // The shift binds tighter than the &, so this takes red from bits 16 to 23, then
            // green, then blue. Bits above the 24th are dropped.
            pixels.push_back(model::ycc_of(static_cast<int>(v >> 16 & 255),
                                           static_cast<int>(v >> 8 & 255),
                                           static_cast<int>(v & 255)));
        } else {
            // The value is an index here and has to lie within the spec's own palette.
            pixels.push_back(model::ycc_of(spec.palette[v]));
        }
    }
    return pixels;
}

std::vector<Picture> pictures() {
    // Seeded anew on each call, so the tests that ask for the pictures get the same ones. The
    // images share the generator, and one put in the middle changes the random content of those
    // after it.
    std::mt19937 rng(5);
    auto pick = [&rng](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    // Red rises from left to right and green from row to row, both with noise of up to 20 either
    // way. Blue jumps to 255 on each seventh diagonal, so the picture has smooth areas and hard
    // edges together.
    auto photo = [&](std::int32_t width, std::int32_t height) {
        BmpSpec spec;
        spec.width = width;
        spec.height = height;
        // Padding that is not zero: were it read as pixels, the colours would change and the
        // comparison with the model would fail.
        spec.padding_byte = 0xEE;
        const int rows = height < 0 ? -height : height;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < width; ++x) {
                // For a width of 13, column 6 gives 6 x 255 / 12 = 127 before the noise. The inner
                // max keeps the divisor at 1 when the width is 1, and the outer pair holds the
                // result within 0 to 255.
                const int r =
                    std::min(255, std::max(0, x * 255 / std::max(1, width - 1) + pick(-20, 20)));
                const int g =
                    std::min(255, std::max(0, y * 255 / std::max(1, rows - 1) + pick(-20, 20)));
                const int b = (x + y) % 7 == 0 ? 255 : pick(0, 90);
                spec.pixels.push_back(static_cast<std::uint32_t>(r << 16 | g << 8 | b));
            }
        }
        return spec;
    };
    auto indexed = [&](int bits, std::int32_t width, std::int32_t height) {
        BmpSpec spec;
        spec.width = width;
        spec.height = height;
        spec.bit_count = static_cast<std::uint16_t>(bits);
        spec.padding_byte = 0xEE;
        // The 8-bit table is deliberately not full: 200 entries instead of 256. Pixels are drawn
        // from 0 to colours - 1, so none points past the table.
        const int colours = bits == 1 ? 2 : (bits == 4 ? 16 : 200);
        for (int i = 0; i < colours; ++i) {
            spec.palette.push_back(Rgb{static_cast<std::uint8_t>(pick(0, 255)),
                                       static_cast<std::uint8_t>(pick(0, 255)),
                                       static_cast<std::uint8_t>(pick(0, 255))});
        }
        const int rows = height < 0 ? -height : height;
        for (int k = 0; k < width * rows; ++k) {
            spec.pixels.push_back(static_cast<std::uint32_t>(pick(0, colours - 1)));
        }
        return spec;
    };
    // Each of these widths leaves padding at the end of a row: 13 pixels of three bytes make 39
    // and are stored as 40, and nine 4-bit pixels make 5 bytes and are stored as 8. The list also
    // has a single column, a single row and an image stored top down.
    return {
        {"24-bit 13 x 9", photo(13, 9)},
        {"24-bit 5 x 3", photo(5, 3)},
        {"24-bit 1 x 7", photo(1, 7)},
        {"24-bit 7 x 1", photo(7, 1)},
        {"24-bit 33 x 17 top down", photo(33, -17)},
        {"8-bit 11 x 6", indexed(8, 11, 6)},
        {"4-bit 9 x 5", indexed(4, 9, 5)},
        {"1-bit 19 x 4", indexed(1, 19, 4)},
    };
}

struct OptionSet {
    const char* name;
    std::vector<std::string> options;
    // Palette slots that no pixel may use.
    std::set<int> reserved;
    // This and s repeat in numbers what the options say in text, for the model's use. They must be
    // changed together with the options; an empty list leaves the model's default weights.
    model::Weights weights;
    int s;
};

TEST(Diffusion, WholeRunsMatchTheRules) {
    // Sets without "-s" expect a strength of 9. In "2:F00,x,7:x" the "x" without a number falls on
    // slot 0, which is why 0 and 7 are listed as reserved. The second set leaves only slots 0 and
    // 4 of the system palette usable.
    const std::vector<OptionSet> sets = {
        {"system palette", {"-sysc"}, {}, {}, 9},
        {"system palette, black and green only",
         {"-sysc", "-pal", "1:x,2:x,3:x,5:x,6:x,7:x,8:x,9:x,10:x,11:x,12:x,13:x,14:x,15:x"},
         {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {},
         9},
        {"optimised 16", {}, {}, {}, 9},
        {"2 entries, full strength", {"-psiz", "2", "-s", "10"}, {}, {}, 10},
        {"64 entries at 8 bits, weights",
         {"-bit", "8", "-y", "1", "-r", "8", "-b", "3"},
         {},
         {1, 8, 3},
         9},
        {"1 bit", {"-bit", "1", "-s", "7"}, {}, {}, 7},
        {"pinned and reserved", {"-psiz", "8", "-pal", "2:F00,x,7:x"}, {0, 7}, {}, 9},
        {"5 entries, no diffusion", {"-psiz", "5", "-s", "0"}, {}, {}, 0},
        {"tuned selection", {"-psiz", "12", "-f", "3", "-l", "4", "-s", "5"}, {}, {}, 5},
    };
    for (const Picture& picture : pictures()) {
        const std::vector<Ycc> pixels = picture_pixels(picture.spec);
        const int width = picture.spec.width;
        const int rows = picture.spec.height < 0 ? -picture.spec.height : picture.spec.height;
        for (const OptionSet& set : sets) {
            SCOPED_TRACE(testing::Message() << picture.name << ", " << set.name);
            std::vector<std::string> options = set.options;
            options.push_back("-nomes");
            const ToolRun run = run_tool(picture.spec, options);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(run.result.out, "");
            ASSERT_TRUE(run.output.ok) << run.output.error;
            // The sign is compared too, so an image stored top down has to stay so.
            EXPECT_EQ(run.output.height, picture.spec.height);
            // Looks at the first option only, so a set for the system palette must begin with
            // "-sysc".
            const bool sysc = !set.options.empty() && set.options[0] == "-sysc";
            std::vector<Ycc> palette;
            std::vector<bool> usable;
            // The palette is taken from the output file rather than worked out here. The test
            // therefore judges how pixels are spread over a given palette, not how its colours
            // were chosen.
            for (std::size_t i = 0; i < run.output.palette.size(); ++i) {
                palette.push_back(model::ycc_of(run.output.palette[i]));
                const bool reserved = set.reserved.count(static_cast<int>(i)) != 0;
                usable.push_back(!reserved);
                if (reserved && !sysc) {
                    // The extra parentheses keep the commas inside the braces from splitting the
                    // macro's arguments.
                    EXPECT_EQ(run.output.palette[i], (Rgb{0, 0, 0})) << "reserved slot " << i;
                }
            }
            const std::vector<int> want =
                model::diffuse(width, rows, pixels, palette, usable, set.weights, set.s);
            EXPECT_EQ(run.output.indices, want);
            // Says directly what the comparison above implies, and shows the rule that was broken
            // when a reserved slot turns up.
            for (int index : run.output.indices) {
                ASSERT_EQ(set.reserved.count(index), 0u) << "reserved slot used";
            }
            // Without diffusion no pixel influences another, so each must simply get the entry
            // nearest to its own colour.
            if (set.s == 0) {
                for (std::size_t k = 0; k < pixels.size(); ++k) {
                    ASSERT_EQ(run.output.indices[k],
                              model::nearest(palette, usable, set.weights, pixels[k]));
                }
            }
            // Row padding of the output is zero.
            const std::size_t stride = bmp_stride(width, run.output.bit_count);
            // Bytes of a row that carry pixels, rounded up to whole ones: 13 pixels at four bits
            // use 7 bytes of a stride of 8, leaving one byte to check.
            const std::size_t used = bmp_row_bytes(width, run.output.bit_count);
            for (std::size_t row = 0; row < static_cast<std::size_t>(rows); ++row) {
                for (std::size_t x = used; x < stride; ++x) {
                    ASSERT_EQ(run.output_bytes[run.output.off_bits + row * stride + x], 0);
                }
            }
        }
    }
}

// The last row's padding may be missing from the file; the conversion reads on without it.
TEST(Diffusion, LastRowPaddingMayBeMissing) {
    for (const Picture& picture : pictures()) {
        const std::size_t stride = bmp_stride(picture.spec.width, picture.spec.bit_count);
        const std::size_t used = bmp_row_bytes(picture.spec.width, picture.spec.bit_count);
        // A picture whose rows end on a multiple of four has no padding to take away and would
        // test nothing here.
        if (stride == used) {
            continue;
        }
        SCOPED_TRACE(picture.name);
        TempDir dir;
        std::vector<std::uint8_t> bytes = build_bmp(picture.spec);
        // Cuts the end of the file by one row's padding, so the last row keeps its pixel bytes:
        // for the 7 x 1 picture, 21 of 24 bytes remain.
        bytes.resize(bytes.size() - (stride - used));
        write_file(dir.file("in.bmp"), bytes);
        const RunResult r =
            run_in_process({"-sysc", "-nomes", dir.file("in.bmp"), dir.file("out.bmp")});
        ASSERT_EQ(r.status, 0) << sjis_to_utf8(r.err);
        EXPECT_EQ(r.err, "");
        const DecodedBmp d = decode_bmp(read_file(dir.file("out.bmp")));
        ASSERT_TRUE(d.ok) << d.error;
        std::vector<Ycc> palette;
        for (const Rgb& c : d.palette) {
            palette.push_back(model::ycc_of(c));
        }
        const int rows = picture.spec.height < 0 ? -picture.spec.height : picture.spec.height;
        // The expected result is worked out from the full picture, so the missing bytes must make
        // no difference. No strength or weights are given on the command line, hence the default
        // weights and 9.
        EXPECT_EQ(d.indices,
                  model::diffuse(picture.spec.width, rows, picture_pixels(picture.spec), palette,
                                 std::vector<bool>(palette.size(), true), {}, 9));
    }
}

TEST(Diffusion, ProgressOutput) {
    // The heights lie at multiples of 16 and one row past them, and add an empty image and one
    // stored top down.
    for (std::int32_t height : {0, 1, 16, 17, 32, 33, -17}) {
        SCOPED_TRACE(height);
        const std::int32_t width = 3;
        const int rows = height < 0 ? -height : height;
        std::vector<std::uint32_t> pixels;
        for (int k = 0; k < width * rows; ++k) {
            // From k = 24 on, the product needs more than 24 bits, and picture_pixels ignores the
            // excess. The largest, 98 x 0x0B0907 for 33 rows, still fits an int.
            pixels.push_back(static_cast<std::uint32_t>(k * 0x0B0907));
        }
        const BmpSpec image = rgb_image(width, height, pixels);
        const ToolRun run = run_tool(image, {"-sysc"});
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        // Compared first as UTF-8, where a difference can be read, and then as the Shift-JIS bytes
        // that the program really writes.
        EXPECT_EQ(run.out_utf8, sysc_stdout(width, height));
        EXPECT_EQ(run.result.out, utf8_to_sjis(sysc_stdout(width, height)));
        ASSERT_TRUE(run.output.ok);
        std::vector<Ycc> palette;
        for (const Rgb& c : run.output.palette) {
            palette.push_back(model::ycc_of(c));
        }
        EXPECT_EQ(run.output.indices,
                  model::diffuse(width, rows, picture_pixels(image), palette,
                                 std::vector<bool>(palette.size(), true), {}, 9));
    }
}

TEST(Diffusion, NomesPrintsNothing) {
    // The 72 values fill 4 x 18 pixels with a single colour.
    const BmpSpec image = rgb_image(4, 18, std::vector<std::uint32_t>(72, 0x123456));
    // The three sets take different ways to a palette: the system colours, one built from the
    // picture, and one with a reserved and a fixed slot. None of them may print.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-sysc", "-nomes"}, std::vector<std::string>{"-nomes"},
          std::vector<std::string>{"-nomes", "-pal", "x,FF0000"}}) {
        const ToolRun run = run_tool(image, options);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err, "");
    }
    // The real program, its real standard output.
    TempDir dir;
    write_file(dir.file("in.bmp"), build_bmp(image));
    const RunResult binary = run_binary({"-nomes", "in.bmp", "out.bmp"}, dir.path());
    EXPECT_EQ(binary.status, 0) << binary.err;
    EXPECT_EQ(binary.out, "");
    EXPECT_EQ(binary.err, "");
    EXPECT_TRUE(file_exists(dir.file("out.bmp")));
}

} // namespace
} // namespace vexa::test
