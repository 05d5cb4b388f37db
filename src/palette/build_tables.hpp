// SPDX-License-Identifier: MIT
// Working tables of the optimised palette build; they live only while the build runs.
#pragma once

#include "model/run_context.hpp"

#include <cstdint>

namespace vexa {

struct ColorCell {
    std::uint16_t hist; // pixels counted in the cell, stops at 65535
    std::uint8_t rep_r; // the cell's representative colour (its centre)
    std::uint8_t rep_g;
    std::uint8_t rep_b;
};

// Pixels gathered with the sums of their components: 64-bit, so that any number of pixels
// still gets its true mean. The census keeps one per 8x8x8 fine cell, and every centroid pass
// matches whole fine cells (4 or 5 bits per channel), so it adds up these instead of pixels.
struct ColorSum {
    std::uint64_t pixels;
    std::uint64_t sum_r;
    std::uint64_t sum_g;
    std::uint64_t sum_b;
};

struct BuildTables {
    ColorCell census[4096];
    std::uint32_t occupancy[32 * 32]; // one bit per 8x8x8 fine cell: word R*32+G, bit B
    std::uint32_t pixel_total;
    std::int16_t sorted_count;   // length of the frequency-ordered list at the front of census
    std::int16_t pal_count;      // palette entries built so far
    std::int16_t usable;         // entries the build produces: pal_size - reserved slots
    std::int16_t frequent_count; // first place of the dispersed colours
    std::int16_t list_position;  // where the first frequent pass stopped
    ColorSum centroid_sums[256];
    ColorSum fine_sums[32 * 32 * 32]; // index R*1024 + G*32 + B, components shifted right by 3
};

inline int fine_index(int r, int g, int b) {
    return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
}

inline int cell_index(int r, int g, int b) {
    return (r >> 4) | ((g >> 4) << 4) | ((b >> 4) << 8);
}

inline bool fine_cell_occupied(const BuildTables& t, int r, int g, int b) {
    return (t.occupancy[(r >> 3) * 32 + (g >> 3)] >> (b >> 3) & 1u) != 0;
}

// The share of the counted pixels in a cell, in percent, for the progress lines.
inline double hist_share(const BuildTables& t, std::uint16_t hist) {
    return static_cast<double>(hist) * static_cast<double>(100.0f) /
           static_cast<double>(t.pixel_total);
}

void init_census(BuildTables& t);
// Counts every pixel of the source into the fine cells, then the cells and the occupancy.
Status take_census(const RunContext& c, BuildTables& t, RowSource& source);
// The same with `counters` threads counting beside this one, which reads (0: this thread
// alone); take_census chooses them by the processors that are free. The tables do not depend
// on it.
Status take_census_with(const RunContext& c, BuildTables& t, RowSource& source,
                        std::uint32_t counters);
// The cells' counts (saturated), the occupancy and the total, from the exact fine-cell sums:
// the only place where counts saturate, so that sums added up from several pictures give the
// cells of one picture holding all their pixels.
void derive_cells(BuildTables& t);
void sort_census(const RunContext& c, BuildTables& t);
void assign_specified(RunContext& c, BuildTables& t);
void select_frequent_1(RunContext& c, BuildTables& t);
void select_frequent_2(RunContext& c, BuildTables& t);
// Moves entries first..pal_count-1 to the mean of the pixels matching them at 8 - shift bits,
// from the census's fine-cell sums.
void refine_centroids(RunContext& c, BuildTables& t, std::int16_t first, int shift,
                      bool keep_empty);
Status select_dispersed(RunContext& c, BuildTables& t);
void place_fixed_entries(RunContext& c);
// The quality build: fills entries pal_count..usable-1 from the census's fine cells alone.
Status build_quality_entries(RunContext& c, BuildTables& t);

} // namespace vexa
