// SPDX-License-Identifier: MIT
// The nearest-colour search of the conversion, through a grid of cells over the Ycc values that
// it can be asked for. The first pixel that falls in a cell gives the cell its candidate list:
// the usable entries that can be nearest anywhere in the cell, in the order in which the bucket
// search visits them from the cell's luminance. Every cell lies inside one luminance bucket, so
// that order is the same for all of its points, and scanning the list with the bucket search's
// strict comparison returns exactly what nearest_color returns.
#pragma once

#include "reduce/buckets.hpp"
#include "reduce/ycc_limits.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vexa {

// The cells cover the searched range (the conversion's clamps). A y cell must not straddle the
// luminance buckets, so its width divides theirs and the range starts on a bucket edge.
inline constexpr int cell_y_width = bucket_width;
inline constexpr int cell_c_width = 64;
inline constexpr int cells_y = (ycc_y_high - ycc_y_low) / cell_y_width + 1;
inline constexpr int cells_c = (ycc_c_high - ycc_c_low) / cell_c_width + 1;
static_assert(bucket_width % cell_y_width == 0 && ycc_y_low % bucket_width == 0,
              "a y cell lies in one bucket");

// Each cell is split into 5 x 4 x 4 sub-cells 16 wide. A cell with three or more candidates
// gets a grid of its sub-cells' answers, worked out when the cell is filled; the cells with two
// share one grid for each pair, which names both everywhere. Pixels crowd near the
// boundaries between entries (the diffusion keeps them there), and a sub-cell on a boundary
// mostly has just two candidates: the record names both, and the pixel takes the nearer, the
// first on a tie, without a branch. Only sub-cells with more scan the cell's list.
inline constexpr int sub_width = 1 << part_shift;
inline constexpr int subs_y = cell_y_width / sub_width;
inline constexpr int subs_c = cell_c_width / sub_width;
inline constexpr int subs_per_cell = subs_y * subs_c * subs_c;
static_assert(subs_y * sub_width == cell_y_width && subs_c * sub_width == cell_c_width);

// One pixel's, one entry's or one error cell's y, cr, cb and a zero, as the rows and tables
// store them.
struct Ycc4 {
    std::int16_t v[4];
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A sub-cell's record: entry f | entry s << 8, f first in the search's order (f == s when it is
// the only candidate), both below 128; or one of these, whose low byte has bit 7 set.
inline constexpr std::uint16_t sub_unfilled = 0xFFFF;   // the cell is not filled yet
inline constexpr std::uint16_t sub_with_list = 0xFEFE;  // scan the cell's list
inline constexpr std::uint16_t sub_by_buckets = 0xFDFD; // the pools ran out: bucket search
inline constexpr std::uint16_t sub_marker = 0x80;

// Or a sub-cell's own list of more than two candidates, at `at` bytes past its cell's list in
// the pool: bit 7 set, the rest of the low byte and the high byte hold `at`, below 2^14, so
// the record is none of the three above.
inline std::uint16_t sub_list_record(std::size_t at) {
    return static_cast<std::uint16_t>(0x80 | (at & 0x7F) | (at >> 7) << 8);
}
inline std::size_t sub_list_at(std::uint16_t record) {
    return (record & 0x7Fu) | static_cast<std::size_t>(record >> 8) << 7;
}

// A grid: a record for each sub-cell, then the offset of the cell's list in the pool (two
// records' room). Grid 0 is the unfilled one, grid 1 + i answers entry i everywhere, then the
// bucket search's grid, then the grids of pairs of candidates and of the cells that have lists,
// in the order they are made.
inline constexpr std::size_t grid_records = 96;
inline constexpr std::uint32_t grid_of_buckets = 129;
inline constexpr std::uint32_t max_grids = 1 << 14;
static_assert(subs_per_cell + 2 <= grid_records);

struct NearestCells {
    const RunContext* run = nullptr;
    const LumBuckets* lum_buckets = nullptr;
    const ImageDesc* palette = nullptr; // the output image's palette, in Ycc
    // The grid of each cell, two bytes a cell, so the table that every pixel reads stays
    // small enough for the caches.
    std::unique_ptr<std::uint16_t[], FreeDeleter> grid_of;
    std::unique_ptr<std::uint16_t[], FreeDeleter> grids;
    std::atomic<std::uint32_t> grids_used{0};
    // Lists: a count, then that many palette indices.
    std::unique_ptr<std::uint8_t[], FreeDeleter> pool;
    std::atomic<std::size_t> pool_used{0};
    std::int32_t wy = 0;
    std::int32_t wr = 0;
    std::int32_t wb = 0;
    // The entries' Ycc, side by side: for the scan of a list, and for the conversion.
    Ycc4 entries[256] = {};
    // For each bucket the search can start from, the usable entries in the order in which the
    // search visits them from it, and their y, cr and cb side by side, the last one repeated up
    // to a multiple of 8.
    struct VisitOrder {
        int count = 0;
        std::uint8_t index[max_pal_size] = {};
        alignas(16) std::int16_t y[max_pal_size] = {};
        alignas(16) std::int16_t cr[max_pal_size] = {};
        alignas(16) std::int16_t cb[max_pal_size] = {};
    };
    VisitOrder visit_order[bucket_count];
    // The grid of the cells whose candidates are f and then s, at f * max_pal_size + s, once
    // one of them is filled (0 before).
    std::uint16_t pair_grids[max_pal_size * max_pal_size] = {};
    // The cell's number << 8 | the sub-cell's number, as the sum of a part for y >> 4 (from
    // -80 to 240, index + 80), one for cr >> 4 and one for cb >> 4 (-160 to 160, index + 160).
    // One array, so that the conversion reaches all three through one pointer.
    std::int32_t parts[3 * part_count] = {};
    std::int32_t* y_part = parts;
    std::int32_t* cr_part = parts + part_count;
    std::int32_t* cb_part = parts + 2 * part_count;
};

// Takes the memory (pages are touched only as cells fill) and the buckets from
// lum_buckets and the run's output palette; false when the memory cannot be had.
bool open_nearest_cells(NearestCells* cells, const RunContext& c, const LumBuckets& lum_buckets);
void close_nearest_cells(NearestCells* cells);

// Gives the cell its candidates and its grid; returns the grid. Threads converting rows side by
// side may fill cells at the same time: a grid and its list are complete before the cell's
// grid number is published, and two threads filling one cell store the same answers.
std::uint32_t fill_nearest_cell(NearestCells* cells, std::size_t cell);

// The cell's grid, the cell filled first if it is not yet.
inline std::uint32_t filled_grid(NearestCells* cells, std::size_t cell) {
    const std::uint32_t grid =
        std::atomic_ref<std::uint16_t>(cells->grid_of[cell]).load(std::memory_order_acquire);
    return grid != 0 ? grid : fill_nearest_cell(cells, cell);
}

// The cell's number << 8 | the sub-cell's number within its grid.
inline std::int32_t cell_and_sub(const NearestCells* cells, std::int32_t y, std::int32_t cr,
                                 std::int32_t cb) {
    return cells->y_part[(y >> part_shift) + part_y_zero] +
           cells->cr_part[(cr >> part_shift) + part_c_zero] +
           cells->cb_part[(cb >> part_shift) + part_c_zero];
}

inline std::uint16_t sub_record(const NearestCells* cells, std::size_t cell, std::uint32_t sub) {
    const std::uint16_t grid =
        std::atomic_ref<std::uint16_t>(cells->grid_of[cell]).load(std::memory_order_acquire);
    return cells->grids[std::size_t{grid} * grid_records + sub];
}

// The distance of ycc_distance: differences in 16 bits, the rest in 32.
inline std::int32_t cells_distance(const NearestCells* cells, std::int16_t y, std::int16_t cr,
                                   std::int16_t cb, int i) {
    const ImageDesc& out_image = *cells->palette;
    const std::int32_t dy = static_cast<std::int16_t>(y - out_image.pal_y[i]);
    const std::int32_t dcr = static_cast<std::int16_t>(cr - out_image.pal_cr[i]);
    const std::int32_t dcb = static_cast<std::int16_t>(cb - out_image.pal_cb[i]);
    return cells->wy * dy * dy + cells->wr * dcr * dcr + cells->wb * dcb * dcb;
}

// The entry of a record that names one or two candidates.
inline std::int16_t record_entry(const NearestCells* cells, std::uint16_t record, std::int16_t y,
                                 std::int16_t cr, std::int16_t cb) {
    const int f = record & 0xFF;
    const int s = record >> 8;
    return static_cast<std::int16_t>(
        cells_distance(cells, y, cr, cb, s) < cells_distance(cells, y, cr, cb, f) ? s : f);
}

// The entry for a point whose record names no candidates: the cell is filled first if need be,
// then its list or the bucket search decides. Kept out of line, off the path of most pixels.
std::int16_t nearest_off_table(NearestCells* cells, std::size_t cell, std::uint32_t sub,
                               std::int16_t y, std::int16_t cr, std::int16_t cb);

// y within -1280..3840, cr and cb within -2560..2560, as the conversion clamps them.
inline std::int16_t nearest_in_cells(NearestCells* cells, std::int16_t y, std::int16_t cr,
                                     std::int16_t cb) {
    const std::int32_t part = cell_and_sub(cells, y, cr, cb);
    const auto cell = static_cast<std::size_t>(part >> 8);
    const auto sub = static_cast<std::uint32_t>(part & 255);
    const std::uint16_t record = sub_record(cells, cell, sub);
    if ((record & sub_marker) == 0) {
        return record_entry(cells, record, y, cr, cb);
    }
    return nearest_off_table(cells, cell, sub, y, cr, cb);
}

} // namespace vexa
