// SPDX-License-Identifier: MIT
// The colour census: coarse cells with their counts, the fine occupancy map, and the list
// ordered by frequency.
#include "palette/build_tables.hpp"
#include "support/hpal_support.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vexa::test {
namespace {

// Runs small pictures through init_census, take_census and sort_census and compares the tables
// after each stage with figures worked out by hand. The order matters: counting starts from
// freshly set tables, and the per-cell checks come before sorting, because sort_census rearranges
// the census array itself and an index then means a rank, not a cell. Record carries one sorted
// cell's count and colour into those comparisons. Two further tests cover the starting state of
// the tables and the order of ties, and the last one the headings printed when messages are on.
struct Record {
    std::uint16_t hist;
    Rgb rep;
    bool operator==(const Record&) const = default;
};

// Lets a failed comparison show the count and colour. The int conversions make the channels print
// as numbers, where a byte-wide channel would come out as a character.
std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.hist << ", " << int{r.rep.r} << " " << int{r.rep.g} << " " << int{r.rep.b}
              << "}";
}

struct CensusCase {
    const char* name;
    BmpSpec image;
    std::map<int, std::uint16_t> hists; // every cell not listed holds 0
    // The sum of the cell counts after each has stopped at 65535, so it can be less than the
    // number of pixels: 70,000 pixels of one colour give 65535.
    std::uint32_t pixel_total;
    // The word is (r >> 3) * 32 + (g >> 3) and the bit is b >> 3. 0xFF8007 gives 31 * 32 + 16 =
    // 1008 and bit 0.
    std::vector<std::pair<int, int>> occupied; // (word, bit); every other bit clear
    // Holds the cells with a nonzero count; its length is also the sorted_count expected.
    std::vector<Record> sorted;
};

// Builds a picture one row high: count pixels of one colour, then the tail. The tail lets a case
// add pixels after a cell has reached its limit.
BmpSpec repeated(std::uint32_t colour, int count, std::vector<std::uint32_t> tail = {}) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(count), colour);
    pixels.insert(pixels.end(), tail.begin(), tail.end());
    return rgb_image(static_cast<std::int32_t>(pixels.size()), 1, pixels);
}

// Here the pixels are indices into the palette, not colours, so the counts expected in a case
// depend on the table being looked up first.
BmpSpec indexed(int bits, std::int32_t width, std::int32_t height, std::vector<Rgb> palette,
                std::vector<std::uint32_t> pixels) {
    BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bit_count = static_cast<std::uint16_t>(bits);
    spec.palette = std::move(palette);
    spec.pixels = std::move(pixels);
    return spec;
}

TEST(Census, CountsCellsAndOccupancy) {
    // A coarse cell takes the top four bits of each channel, red lowest: 0xFF8007 gives 15 + 8 *
    // 16 + 0 * 256 = 143, whose centre is {248, 136, 8}. 0x080808 shares coarse cell 0 with black
    // but has its own fine cell, word 33 bit 1, so it still shows in the occupancy when cell 0 is
    // full.
    const std::vector<CensusCase> cases = {
        {"one black pixel", repeated(0x000000, 1), {{0, 1}}, 1, {{0, 0}}, {{1, {8, 8, 8}}}},
        {"cell 143", repeated(0xFF8007, 1), {{143, 1}}, 1, {{1008, 0}}, {{1, {248, 136, 8}}}},
        {"70,000 pixels of one colour",
         repeated(0x204060, 70000),
         {{cell_index(0x20, 0x40, 0x60), 65535}},
         65535,
         {{(0x20 >> 3) * 32 + (0x40 >> 3), 0x60 >> 3}},
         {{65535, {40, 72, 104}}}},
        {"a full cell still marks its fine cells, others still count",
         repeated(0x000000, 65536, {0x080808, 0xFFFFFF}),
         {{0, 65535}, {4095, 1}},
         65536,
         {{0, 0}, {33, 1}, {1023, 31}},
         {{65535, {8, 8, 8}}, {1, {248, 248, 248}}}},
        {"three black, three white: lower cell first",
         rgb_image(3, 2, {0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0}),
         {{0, 3}, {4095, 3}},
         6,
         {{0, 0}, {1023, 31}},
         {{3, {8, 8, 8}}, {3, {248, 248, 248}}}},
        {"four white, three black: white first",
         rgb_image(7, 1, {0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF}),
         {{0, 3}, {4095, 4}},
         7,
         {{0, 0}, {1023, 31}},
         {{4, {248, 248, 248}}, {3, {8, 8, 8}}}},
        {"two colours in one cell",
         rgb_image(2, 1, {0x000000, 0x0F0F0F}),
         {{0, 2}},
         2,
         {{0, 0}, {33, 1}},
         {{2, {8, 8, 8}}}},
        {"equal counts keep cell order",
         rgb_image(4, 1, {0x0000F0, 0x00F000, 0xF00000, 0x0000F0}),
         {{15, 1}, {240, 1}, {3840, 2}},
         4,
         {{30 * 32, 0}, {30, 0}, {0, 30}},
         {{2, {8, 8, 248}}, {1, {248, 8, 8}}, {1, {8, 248, 8}}}},
        {"4-bit input read through its colour table, odd width, two rows",
         indexed(4, 3, 2, {{0, 0, 0}, {255, 128, 7}, {16, 16, 16}}, {1, 0, 2, 2, 1, 1}),
         {{0, 1}, {143, 3}, {cell_index(16, 16, 16), 2}},
         6,
         {{0, 0}, {1008, 0}, {2 * 32 + 2, 2}},
         {{3, {248, 136, 8}}, {2, {24, 24, 24}}, {1, {8, 8, 8}}}},
        {"1-bit input",
         indexed(1, 9, 1, {{0, 0, 0}, {255, 255, 255}}, {1, 0, 1, 1, 0, 1, 1, 0, 1}),
         {{0, 3}, {4095, 6}},
         9,
         {{0, 0}, {1023, 31}},
         {{6, {248, 248, 248}}, {3, {8, 8, 8}}}},
        {"no rows", rgb_image(3, 0, {}), {}, 0, {}, {}},
        {"rows stored top down",
         rgb_image(1, -2, {0xFF8007, 0xFF8007}),
         {{143, 2}},
         2,
         {{1008, 0}},
         {{2, {248, 136, 8}}}},
    };
    for (const CensusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // False keeps messages off, which the check for empty output at the end of the loop relies
        // on.
        CleanState state(false);
        InputImage input(c.image, state.run);
        auto t = make_tables();
        init_census(*t);
        ASSERT_TRUE(take_census(state.run, *t, input.source()).ok());
        for (int i = 0; i < 4096; ++i) {
            // The lookup goes through count and at because the case is const, and operator[] would
            // insert the missing key.
            const auto want = c.hists.count(i) != 0 ? c.hists.at(i) : std::uint16_t{0};
            ASSERT_EQ(t->census[i].hist, want) << "cell " << i;
        }
        EXPECT_EQ(t->pixel_total, c.pixel_total);
        std::uint32_t words[1024] = {};
        for (const auto& [word, bit] : c.occupied) {
            // The shifted one is unsigned because bit 31 is used, by white for instance.
            words[word] |= 1u << bit;
        }
        for (int w = 0; w < 1024; ++w) {
            ASSERT_EQ(t->occupancy[w], words[w]) << "word " << w;
        }
        // A later pass on the same source reads the same pixels again.
        auto again = make_tables();
        // The second pass gets tables of its own, so equal results mean the source was read from
        // its start again and not that counts were left over.
        init_census(*again);
        ASSERT_TRUE(take_census(state.run, *again, input.source()).ok());
        EXPECT_EQ(again->pixel_total, t->pixel_total);
        for (int i = 0; i < 4096; ++i) {
            ASSERT_EQ(again->census[i].hist, t->census[i].hist) << "cell " << i;
        }
        for (int w = 0; w < 1024; ++w) {
            ASSERT_EQ(again->occupancy[w], t->occupancy[w]) << "word " << w;
        }

        sort_census(state.run, *t);
        ASSERT_EQ(t->sorted_count, static_cast<std::int16_t>(c.sorted.size()));
        for (std::size_t k = 0; k < c.sorted.size(); ++k) {
            // After sorting, k is a rank. The cell's origin can be told only from its
            // representative colour, which moves along with its count.
            const ColorCell& cell = t->census[k];
            EXPECT_EQ((Record{cell.hist, {cell.rep_r, cell.rep_g, cell.rep_b}}), c.sorted[k])
                << "position " << k;
        }
        EXPECT_EQ(state.capture.out, "");
    }
}

TEST(Census, TablesStartAsCellCentres) {
    auto t = make_tables();
    // Puts nonzero values into each table first, so the zeros checked below must come from
    // init_census and not from a fresh allocation.
    t->census[7].hist = 9;
    t->occupancy[3] = 5;
    t->pixel_total = 4;
    t->fine_sums[77] = ColorSum{2, 30, 40, 50};
    init_census(*t);
    for (int i = 0; i < 4096; ++i) {
        const ColorCell& cell = t->census[i];
        ASSERT_EQ(cell.hist, 0);
        ASSERT_EQ(cell.rep_r, (i & 15) * 16 + 8);
        ASSERT_EQ(cell.rep_g, ((i >> 4) & 15) * 16 + 8);
        ASSERT_EQ(cell.rep_b, ((i >> 8) & 15) * 16 + 8);
        // The centre has to fall back into its own cell, since SortIsStableByCell identifies moved
        // cells this way. Cell 143 has centre {248, 136, 8}, which gives 143 again.
        ASSERT_EQ(cell_index(cell.rep_r, cell.rep_g, cell.rep_b), i);
    }
    for (std::uint32_t word : t->occupancy) {
        ASSERT_EQ(word, 0u);
    }
    EXPECT_EQ(t->pixel_total, 0u);
    for (const ColorSum& fine : t->fine_sums) {
        // The OR is zero exactly when the four members are.
        ASSERT_EQ(fine.pixels | fine.sum_r | fine.sum_g | fine.sum_b, 0u);
    }
}

// Many cells with random counts, ties among them: descending count, ascending cell on ties.
TEST(Census, SortIsStableByCell) {
    CleanState state(false);
    auto t = make_tables();
    init_census(*t);
    // A fixed seed gives the same counts on each run. The generator wraps modulo 2^32, and its
    // upper half is used because the low bits of such a sequence repeat after short periods.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    std::vector<std::pair<int, std::uint16_t>> filled;
    for (int i = 0; i < 4096; ++i) {
        if (next() % 3 == 0) {
            // Seven possible counts over roughly 1,365 filled cells guarantee long runs of ties,
            // among them cells at the 65535 limit.
            const auto h = static_cast<std::uint16_t>(next() % 5 == 0 ? 65535 : 1 + next() % 6);
            t->census[i].hist = h;
            filled.emplace_back(i, h);
        }
    }
    // The reference list was filled in ascending cell order, so a stable sort on the count alone
    // leaves ties in that order.
    std::stable_sort(filled.begin(), filled.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    sort_census(state.run, *t);
    ASSERT_EQ(t->sorted_count, static_cast<std::int16_t>(filled.size()));
    for (std::size_t k = 0; k < filled.size(); ++k) {
        const ColorCell& cell = t->census[k];
        ASSERT_EQ(cell.hist, filled[k].second) << k;
        ASSERT_EQ(cell_index(cell.rep_r, cell.rep_g, cell.rep_b), filled[k].first) << k;
    }
}

TEST(Census, HeadingsWithMessages) {
    CleanState state;
    InputImage input(rgb_image(1, 1, {0}), state.run);
    auto t = make_tables();
    init_census(*t);
    ASSERT_TRUE(take_census(state.run, *t, input.source()).ok());
    sort_census(state.run, *t);
    // Compares the whole output, so an extra line or a changed blank line fails as well.
    EXPECT_EQ(state.out_utf8(), "\n<画像色データ抽出>\n\n<頻出色ソート>\n");
}

} // namespace
} // namespace vexa::test
