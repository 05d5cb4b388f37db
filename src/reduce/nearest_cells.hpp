// SPDX-License-Identifier: MIT
// The nearest-colour search of the conversion, through a grid of cells over the Ycc values that
// it can be asked for. The first pixel that falls in a cell gives the cell its candidate list:
// the usable entries that can be nearest anywhere in the cell, in the order in which the bucket
// search visits them from the cell's luminance. Every cell lies inside one luminance bucket, so
// that order is the same for all of its points, and scanning the list with the bucket search's
// strict comparison returns exactly what nearest_color returns.
#pragma once

#include "reduce/buckets.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vexa {

// The searched range (the conversion's clamps) and the cell sizes. A y cell must not straddle
// the 80-wide luminance buckets, so its width divides 80 and the range starts on a bucket edge.
inline constexpr int cell_y_low = -1280;
inline constexpr int cell_y_high = 3840;
inline constexpr int cell_c_low = -2560;
inline constexpr int cell_c_high = 2560;
inline constexpr int cell_y_width = 80;
inline constexpr int cell_c_width = 64;
inline constexpr int cells_y = (cell_y_high - cell_y_low) / cell_y_width + 1;
inline constexpr int cells_c = (cell_c_high - cell_c_low) / cell_c_width + 1;
static_assert(80 % cell_y_width == 0 && cell_y_low % 80 == 0, "a y cell lies in one bucket");

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// What a cell's byte says: no list yet, several candidates (their list is in the pool), or no
// room left in the pool (the bucket search answers there); any other value v names the only
// candidate, entry v - 1, which most cells have.
inline constexpr std::uint8_t cell_unfilled = 0;
inline constexpr std::uint8_t cell_with_list = 255;
inline constexpr std::uint8_t cell_without_list = 254;

struct NearestCells {
    const RunContext* run = nullptr;
    const LumBuckets* lum_buckets = nullptr;
    const ImageDesc* palette = nullptr; // the output image's palette, in Ycc
    // One byte per cell keeps the table that every pixel reads small enough for the caches.
    std::unique_ptr<std::uint8_t[], FreeDeleter> answer;
    // For the cells with several candidates: the offset of their list in the pool.
    std::unique_ptr<std::uint32_t[], FreeDeleter> list_at;
    // Lists: a count, then that many palette indices.
    std::unique_ptr<std::uint8_t[], FreeDeleter> pool;
    std::atomic<std::size_t> pool_used{0};
    std::int32_t wy = 0;
    std::int32_t wr = 0;
    std::int32_t wb = 0;
    // The usable entries in the bucket search's visiting order, for each starting bucket.
    std::uint8_t order[32][256] = {};
    std::int16_t usable = 0;
};

// Takes the memory (pages are touched only as cells fill) and the visiting orders from
// lum_buckets and the run's output palette; false when the memory cannot be had.
bool open_nearest_cells(NearestCells* cells, const RunContext& c, const LumBuckets& lum_buckets);
void close_nearest_cells(NearestCells* cells);

// Gives the cell its candidates; returns its byte. Threads converting rows side by side may
// fill cells at the same time: a cell's list is complete before its offset and then its byte
// are published, and two threads filling one cell store the same answer.
std::uint8_t fill_nearest_cell(NearestCells* cells, std::size_t cell);

// y within -1280..3840, cr and cb within -2560..2560, as the conversion clamps them.
inline std::int16_t nearest_in_cells(NearestCells* cells, std::int16_t y, std::int16_t cr,
                                     std::int16_t cb) {
    const auto cell = static_cast<std::size_t>(
        ((y - cell_y_low) / cell_y_width * cells_c + (cr - cell_c_low) / cell_c_width) * cells_c +
        (cb - cell_c_low) / cell_c_width);
    std::uint8_t answer =
        std::atomic_ref<std::uint8_t>(cells->answer[cell]).load(std::memory_order_acquire);
    if (answer == cell_unfilled) {
        answer = fill_nearest_cell(cells, cell);
    }
    if (answer < cell_without_list) {
        return static_cast<std::int16_t>(answer - 1);
    }
    if (answer == cell_without_list) {
        return nearest_color(*cells->run, *cells->lum_buckets, y, cr, cb);
    }
    const std::uint8_t* list =
        cells->pool.get() +
        std::atomic_ref<std::uint32_t>(cells->list_at[cell]).load(std::memory_order_acquire);
    const int count = list[0];
    std::int32_t best = 0x7FFFFFFF;
    std::int16_t result = -1;
    const ImageDesc& out_image = *cells->palette;
    for (int k = 1; k <= count; ++k) {
        const int i = list[k];
        // The distance of ycc_distance: differences in 16 bits, the rest in 32.
        const std::int32_t dy = static_cast<std::int16_t>(y - out_image.pal_y[i]);
        const std::int32_t dcr = static_cast<std::int16_t>(cr - out_image.pal_cr[i]);
        const std::int32_t dcb = static_cast<std::int16_t>(cb - out_image.pal_cb[i]);
        const std::int32_t d = cells->wy * dy * dy + cells->wr * dcr * dcr + cells->wb * dcb * dcb;
        if (d < best) {
            best = d;
            result = static_cast<std::int16_t>(i);
        }
    }
    return result;
}

} // namespace vexa
