// SPDX-License-Identifier: MIT
// Dispersed-colour selection, and whole palette builds whose every printed line is worked out
// by hand.
#include "model/color_model.hpp"
#include "palette/build_tables.hpp"
#include "support/hpal_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vexa::test {
namespace {

// Checks the choice of dispersed palette colours at two depths. The first test runs the whole tool
// on small images and compares printed output, palette and pixel indices with literals. The other
// tests go through run_selection, which fills the build tables from a Selection, calls
// select_dispersed and splits off the heading, leaving the entry lines and the palette. Tie cases
// compare these with literals; the sweep-limit and random tests hand the same Selection to
// run_model and expect both answers to agree, so a Selection must mean the same to both helpers.
std::string repeat_lines(int from, int to, const char* format_tail) {
    std::string text;
    for (int j = from; j <= to; ++j) {
        char line[64];
        // The tail is an argument, not part of the format, so a percent sign in it would be
        // printed as it stands. Both ends of the range count: 4 to 15 gives twelve lines.
        std::snprintf(line, sizeof line, "%3d : %s\n", j, format_tail);
        text += line;
    }
    return text;
}

// Builds the block at the head of the expected output. The size is given apart from the bit depth
// because it can be smaller than the depth allows: the first case has 4 bits but 4 entries.
std::string info(int width, int height, int bits, int size) {
    return "\n<出力画像ファイル情報>\nWidth    : " + std::to_string(width) +
           "\nHeight   : " + std::to_string(height) + "\nBit Type : " + std::to_string(bits) +
           "\nPal Size : " + std::to_string(size) + "\n";
}

// One run of the tool with everything it should yield. The expected text is held as UTF-8 and
// converted to Shift_JIS for the byte comparison; the palette must match in length too, and there
// is one index per pixel.
struct BuildCase {
    const char* name;
    BmpSpec image;
    std::vector<std::string> options;
    std::string expected_out;
    std::vector<Rgb> palette;
    std::vector<int> indices;
};

TEST(DispersedColours, WholeBuildsPrintEveryStep) {
    const std::uint32_t k = 0x000000, w = 0xFFFFFF, r = 0xFF0000, b = 0x0000FF;
    const Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, blue{0, 0, 255};
    const Rgb near_white{252, 252, 252};
    // The centroid step moves places 2 and 3 from 4 4 4 and 252 252 252 to pure black and white,
    // while places 4 to 15 keep 252 252 252. That makes 4 + 12 = 16 entries.
    std::vector<Rgb> two_colours = {black, white, black, white};
    two_colours.insert(two_colours.end(), 12, near_white);

    // For greys the distance here is 600 times the squared step: 4 against 0 gives 16 * 600 =
    // 9600, and 252 against 255 gives 9 * 600 = 5400, so place 2 takes 4 4 4 first. After that no
    // candidate is farther than 0 and the remaining places repeat the entry before them. Without
    // any entry before it, as in the image without rows, place 0 becomes black.
    const std::vector<BuildCase> cases = {
        {"10 black, 10 white, one red, one blue into 4 entries",
         rgb_image(11, 2, {k, w, k, w, k, w, k, w, k, w, r, k, w, k, w, k, w, k, w, k, w, b}),
         {"-psiz", "4"},
         info(11, 2, 4, 4) + "\n<最適化カラーパレット作成>\n"
                             "\n<画像色データ抽出>\n"
                             "\n<頻出色ソート>\n"
                             "\n<頻出色パレット割り当て1>\n"
                             "  0 :   8   8   8 * hist  45.45%\n"
                             "  1 : 248 248 248 * hist  45.45%\n"
                             "\n<頻出色パレット割り当て2>\n"
                             "\n<頻出色パレット重心色計算>\n"
                             "  0 :   0   0   0\n"
                             "  1 : 255 255 255\n"
                             "\n<分散色パレット割り当て>\n"
                             "  2 : 252   4   4 : dist 11375936\n"
                             "  3 :   4   4 252 : dist 6648064\n"
                             "\n<分散色パレット重心色計算>\n"
                             "  2 : 255   0   0\n"
                             "  3 :   0   0 255\n"
                             "\n<画像ファイル減色変換>\n"
                             "-\n"
                             "*\n",
         {black, white, red, blue},
         {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 3}},
        {"fewer colours than the palette",
         rgb_image(2, 2, {k, w, w, k}),
         {},
         info(2, 2, 4, 16) +
             "\n<最適化カラーパレット作成>\n"
             "\n<画像色データ抽出>\n"
             "\n<頻出色ソート>\n"
             "\n<頻出色パレット割り当て1>\n"
             "  0 :   8   8   8 * hist  50.00%\n"
             "  1 : 248 248 248 * hist  50.00%\n"
             "\n<頻出色パレット割り当て2>\n"
             "\n<頻出色パレット重心色計算>\n"
             "  0 :   0   0   0\n"
             "  1 : 255 255 255\n"
             "\n<分散色パレット割り当て>\n"
             "  2 :   4   4   4 : dist   9600\n"
             "  3 : 252 252 252 : dist   5400\n" +
             repeat_lines(4, 15, "252 252 252 : dist      0") +
             "\n<分散色パレット重心色計算>\n"
             "  2 :   0   0   0\n"
             "  3 : 255 255 255\n" +
             repeat_lines(4, 15, "252 252 252") +
             "\n<画像ファイル減色変換>\n"
             "-\n"
             "*\n",
         two_colours,
         {0, 1, 1, 0}},
        {"only pinned colours in the image",
         rgb_image(2, 1, {k, k}),
         {"-pal", "000000"},
         info(2, 1, 4, 16) +
             "\n<最適化カラーパレット作成>\n"
             "\n<画像色データ抽出>\n"
             "\n<指定パレット割り当て>\n"
             "  0 :   0   0   0\n"
             "\n<頻出色ソート>\n"
             "\n<頻出色パレット割り当て1>\n"
             "\n<頻出色パレット割り当て2>\n"
             "\n<頻出色パレット重心色計算>\n"
             "\n<分散色パレット割り当て>\n" +
             repeat_lines(1, 15, "  0   0   0 : dist      0") + "\n<分散色パレット重心色計算>\n" +
             repeat_lines(1, 15, "  0   0   0") +
             "\n<画像ファイル減色変換>\n"
             "-\n"
             "*\n",
         std::vector<Rgb>(16, black),
         {0, 0}},
        {"an image without rows",
         rgb_image(3, 0, {}),
         {},
         info(3, 0, 4, 16) +
             "\n<最適化カラーパレット作成>\n"
             "\n<画像色データ抽出>\n"
             "\n<頻出色ソート>\n"
             "\n<頻出色パレット割り当て1>\n"
             "\n<頻出色パレット割り当て2>\n"
             "\n<頻出色パレット重心色計算>\n"
             "\n<分散色パレット割り当て>\n" +
             repeat_lines(0, 15, "  0   0   0 : dist      0") + "\n<分散色パレット重心色計算>\n" +
             repeat_lines(0, 15, "  0   0   0") +
             "\n<画像ファイル減色変換>\n"
             "\n"
             "\n",
         std::vector<Rgb>(16, black),
         {}},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = run_tool(c.image, c.options);
        // A failed run stops the test here, since its output file would say nothing about the
        // colours.
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.out_utf8, c.expected_out);
        // Comparing the raw bytes as well catches output that differs but decodes to the same
        // text.
        EXPECT_EQ(run.result.out, utf8_to_sjis(c.expected_out)) << "the bytes themselves";
        ASSERT_TRUE(run.output.ok) << run.output.error;
        EXPECT_EQ(run.output.palette, c.palette);
        EXPECT_EQ(run.output.indices, c.indices);
    }
}

// The selection run on tables set up directly.
struct Selection {
    // Cells 16 values wide per component, in the order in which they are to be scanned; that order
    // decides ties.
    std::vector<model::ListCell> list;
    std::vector<Rgb> pixels; // their fine cells are the occupied ones
    std::vector<Rgb> fixed;  // entries before the dispersed places
    // Total number of palette entries, the fixed ones included, so usable minus fixed.size()
    // places are left to select.
    int usable = 2;
    model::Weights weights;
};

struct Selected {
    std::vector<Rgb> palette;
    std::string lines;
    std::int16_t pal_count = 0;
};

// Translates a Selection into census records, occupancy bits and leading palette entries, runs
// select_dispersed on them and returns what it chose. The checks inside are EXPECT because the
// ASSERT macros need a function returning void.
Selected run_selection(const Selection& s) {
    CleanState state;
    RunSettings& settings = state.settings;
    ImageDesc& out_image = state.out_image;
    settings.y = static_cast<std::int16_t>(s.weights.y);
    settings.r = static_cast<std::int16_t>(s.weights.r);
    settings.b = static_cast<std::int16_t>(s.weights.b);
    auto t = make_tables();
    for (std::size_t p = 0; p < s.list.size(); ++p) {
        const model::ListCell& cell = s.list[p];
        // Counts fall by one per record (100, 99, 98 and so on), so the list order is also the
        // descending order of frequency.
        t->census[p] =
            ColorCell{static_cast<std::uint16_t>(100 - static_cast<int>(p)),
                      static_cast<std::uint8_t>(cell.r), static_cast<std::uint8_t>(cell.g),
                      static_cast<std::uint8_t>(cell.b)};
    }
    t->sorted_count = static_cast<std::int16_t>(s.list.size());
    for (const Rgb& px : s.pixels) {
        // One word per red and green pair, one bit per blue step, each step 8 values wide. A pixel
        // of 200 200 200 gives 25 for each component, hence bit 25 of word 25 * 32 + 25 = 825.
        t->occupancy[(px.r >> 3) * 32 + (px.g >> 3)] |= 1u << (px.b >> 3);
    }
    std::int16_t count = 0;
    for (const Rgb& e : s.fixed) {
        pal_add(e.r, e.g, e.b, &out_image, &count);
    }
    // Both counts start at the number of fixed entries: selection begins at the place right after
    // them.
    t->pal_count = count;
    t->frequent_count = count;
    t->usable = static_cast<std::int16_t>(s.usable);
    EXPECT_TRUE(select_dispersed(state.run, *t).ok());
    Selected result;
    result.pal_count = t->pal_count;
    for (int i = 0; i < s.usable; ++i) {
        result.palette.push_back(Rgb{out_image.pal_r[i], out_image.pal_g[i], out_image.pal_b[i]});
        // Later sweeps may replace an entry's RGB, and distances are measured on the luma and
        // chroma values, so the two forms must still belong together at the end.
        EXPECT_EQ((model::Ycc{out_image.pal_y[i], out_image.pal_cr[i], out_image.pal_cb[i]}),
                  model::ycc_of(result.palette.back()))
            << "entry " << i;
    }
    const std::string heading = "\n<分散色パレット割り当て>\n";
    const std::string out = state.out_utf8();
    EXPECT_EQ(out.substr(0, heading.size()), heading);
    // The minimum keeps substr from throwing when the output is shorter than the heading; the
    // comparison above then reports the mismatch.
    result.lines = out.substr(std::min(out.size(), heading.size()));
    return result;
}

// Gives the model the same input as run_selection, but with occupancy as a plain 32 by 32 by 32
// cube of flags instead of packed bits.
model::DispersedOutcome run_model(const Selection& s) {
    std::vector<std::vector<std::vector<bool>>> occupied(
        32, std::vector<std::vector<bool>>(32, std::vector<bool>(32, false)));
    for (const Rgb& px : s.pixels) {
        occupied[static_cast<std::size_t>(px.r >> 3)][static_cast<std::size_t>(px.g >> 3)]
                [static_cast<std::size_t>(px.b >> 3)] = true;
    }
    return model::dispersed(s.list, occupied, s.fixed, s.usable, s.weights);
}

// One situation in which two candidates are equally far from the fixed entry; chosen is compared
// with the last palette entry.
struct TieCase {
    const char* name;
    Selection selection;
    std::string lines;
    Rgb chosen;
};

TEST(DispersedColours, EqualDistancesGoToTheFirstInScanOrder) {
    // The candidates of each pair lie on opposite sides of the fixed entry. Greys 4 and 252 are
    // both 124 from 128, so both give 124 * 124 * 600 = 9225600. In the offset cases 12 4 4 and 4
    // 12 4 differ from 8 8 4 by the same amounts with the signs reversed. There the expected
    // winner is the second pixel given, which shows that scan order decides and not the order of
    // the pixels.
    const std::vector<TieCase> cases = {
        {"earlier list record wins",
         {{{248, 248, 248}, {8, 8, 8}}, {{0, 0, 0}, {255, 255, 255}}, {{128, 128, 128}}, 2, {}},
         "  1 : 252 252 252 : dist 9225600\n",
         {252, 252, 252}},
        {"earlier list record wins, order swapped",
         {{{8, 8, 8}, {248, 248, 248}}, {{0, 0, 0}, {255, 255, 255}}, {{128, 128, 128}}, 2, {}},
         "  1 :   4   4   4 : dist 9225600\n",
         {4, 4, 4}},
        {"smaller red offset first",
         {{{8, 8, 8}}, {{12, 4, 4}, {4, 12, 4}}, {{8, 8, 4}}, 2, {}},
         "  1 :   4  12   4 : dist   7264\n",
         {4, 12, 4}},
        {"then smaller green offset",
         {{{8, 8, 8}}, {{4, 12, 4}, {4, 4, 12}}, {{4, 8, 8}}, 2, {}},
         "  1 :   4   4  12 : dist   7600\n",
         {4, 4, 12}},
        {"red before blue",
         {{{8, 8, 8}}, {{12, 4, 4}, {4, 4, 12}}, {{8, 4, 8}}, 2, {}},
         "  1 :   4   4  12 : dist   5584\n",
         {4, 4, 12}},
        {"full palette: heading only",
         {{{8, 8, 8}}, {{0, 0, 0}}, {{1, 2, 3}, {4, 5, 6}}, 2, {}},
         "",
         {4, 5, 6}},
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Selected got = run_selection(c.selection);
        EXPECT_EQ(got.lines, c.lines);
        EXPECT_EQ(got.pal_count, c.selection.usable);
        EXPECT_EQ(got.palette.back(), c.chosen);
    }
}

// Places that keep passing the same few candidates among themselves: the palette after the
// 64th sweep stands.
TEST(DispersedColours, SweepsStopAfterSixtyFour) {
    Selection s;
    s.fixed = {{0, 16, 16}};
    s.usable = 4;
    // Each colour is the centre of a fine cell (8 * n + 4) and lies in a coarse cell of its own,
    // so six candidates compete for the three places after the fixed entry.
    s.pixels = {{44, 36, 12}, {28, 4, 28}, {44, 44, 36}, {12, 4, 4}, {12, 20, 44}, {44, 12, 20}};
    for (const Rgb& px : s.pixels) {
        s.list.push_back({px.r, px.g, px.b});
    }
    const model::DispersedOutcome want = run_model(s);
    // If the model settled earlier, the comparison below would pass without ever touching the
    // limit.
    ASSERT_EQ(want.sweeps, 64) << "the configuration must not settle";
    const Selected got = run_selection(s);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.palette, want.palette);
    EXPECT_EQ(got.pal_count, 4);
}

TEST(DispersedColours, MatchesTheRulesOnRandomTables) {
    std::mt19937 rng(20240611);
    auto pick = [&rng](int low, int high) {
        // The fixed seed repeats the same tables on each run with one standard library, but the
        // standard leaves the distribution's algorithm open, so another library may draw others.
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    int empty_places = 0;
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        Selection s;
        const int span = pick(1, 4); // cells per component: small spans make close candidates
        const int cells = pick(0, 6);
        for (int k = 0; k < cells; ++k) {
            const model::ListCell cell{pick(0, span - 1) * 16 + 8, pick(0, span - 1) * 16 + 8,
                                       pick(0, span - 1) * 16 + 8};
            // A coarse cell may have only one record in the list, so repeated draws are dropped;
            // the list can end up shorter than cells.
            bool known = false;
            for (const model::ListCell& other : s.list) {
                known = known || (other.r == cell.r && other.g == cell.g && other.b == cell.b);
            }
            if (known) {
                continue;
            }
            s.list.push_back(cell);
            // Zero is allowed on purpose: such a cell is in the list but offers no candidate.
            const int occupied = pick(0, 3);
            for (int o = 0; o < occupied; ++o) {
                // The offset of 0 to 15 from the cell's lower edge keeps the pixel inside its
                // cell: for a centre of 24 the values run from 16 to 31.
                s.pixels.push_back(Rgb{static_cast<std::uint8_t>(cell.r - 8 + pick(0, 15)),
                                       static_cast<std::uint8_t>(cell.g - 8 + pick(0, 15)),
                                       static_cast<std::uint8_t>(cell.b - 8 + pick(0, 15))});
            }
        }
        // Pixels of cells that are not in the list offer no candidates.
        if (pick(0, 3) == 0) {
            // Listed cells end at 63 with the largest span of 4, so this colour is outside each of
            // them.
            s.pixels.push_back(Rgb{200, 200, 200});
        }
        const int fixed = pick(0, 3);
        for (int f = 0; f < fixed; ++f) {
            s.fixed.push_back(Rgb{static_cast<std::uint8_t>(pick(0, 16 * span)),
                                  static_cast<std::uint8_t>(pick(0, 16 * span)),
                                  static_cast<std::uint8_t>(pick(0, 16 * span))});
        }
        // Without fixed entries at least one place is needed, or the palette would be empty. With
        // fixed entries zero extra places is allowed, which covers the full palette.
        s.usable = fixed + pick(fixed == 0 ? 1 : 0, 5);
        s.weights = {pick(1, 8), pick(1, 8), pick(1, 8)};
        const model::DispersedOutcome want = run_model(s);
        const Selected got = run_selection(s);
        ASSERT_EQ(got.lines, want.lines);
        ASSERT_EQ(got.palette, want.palette);
        ASSERT_EQ(got.pal_count, s.usable);
        // A candidate must beat distance 0 to be taken, so a printed 0 marks a place that found
        // none.
        empty_places += want.lines.find("dist      0") != std::string::npos ? 1 : 0;
    }
    // The tables must have reached places without a candidate of their own.
    EXPECT_GT(empty_places, 0);
}

} // namespace
} // namespace vexa::test
