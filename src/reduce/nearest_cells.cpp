// SPDX-License-Identifier: MIT
#include "reduce/nearest_cells.hpp"

#include <algorithm>
#include <cstring>

namespace vexa {

namespace {

constexpr std::size_t cell_total = std::size_t{cells_y} * cells_c * cells_c;
// Room for the lists of the cells a picture reaches; a cell beyond it uses the bucket search.
constexpr std::size_t pool_size = std::size_t{4} << 20;

// Squared gap between v and the range low..high, and the squared largest distance within it.
inline std::int64_t nearest_gap2(int v, int low, int high) {
    const std::int64_t gap = v < low ? low - v : (v > high ? v - high : 0);
    return gap * gap;
}
inline std::int64_t farthest_gap2(int v, int low, int high) {
    const std::int64_t gap = std::max(v - low, high - v);
    return gap * gap;
}

} // namespace

bool open_nearest_cells(NearestCells* cells, const RunContext& c, const LumBuckets& lum_buckets) {
    cells->run = &c;
    cells->lum_buckets = &lum_buckets;
    cells->palette = &c.out_image;
    cells->answer.reset(static_cast<std::uint8_t*>(std::calloc(cell_total, 1)));
    cells->list_at.reset(
        static_cast<std::uint32_t*>(std::calloc(cell_total, sizeof(std::uint32_t))));
    cells->pool.reset(static_cast<std::uint8_t*>(std::malloc(pool_size)));
    if (!cells->answer || !cells->list_at || !cells->pool) {
        close_nearest_cells(cells);
        return false;
    }
    cells->pool_used.store(0);
    cells->wy = c.settings.y;
    cells->wr = c.settings.r;
    cells->wb = c.settings.b;
    // The order in which nearest_color visits the buckets from lo = start: lo, lo + 1, lo - 1,
    // lo + 2, ..., each side ending at bucket 0 or 31; indices in list order within a bucket.
    for (int first = 0; first < 32; ++first) {
        int n = 0;
        auto take = [&](int bucket) {
            for (int k = 0; k < lum_buckets[bucket].count; ++k) {
                cells->order[first][n++] = lum_buckets[bucket].list[static_cast<std::size_t>(k)];
            }
        };
        for (int lo = first, hi = first + 1; lo >= 0 || hi <= 31; --lo, ++hi) {
            if (lo >= 0) {
                take(lo);
            }
            if (hi <= 31) {
                take(hi);
            }
        }
        cells->usable = static_cast<std::int16_t>(n);
    }
    return true;
}

void close_nearest_cells(NearestCells* cells) {
    cells->answer.reset();
    cells->list_at.reset();
    cells->pool.reset();
}

std::uint8_t fill_nearest_cell(NearestCells* cells, std::size_t cell) {
    const int usable = cells->usable;
    std::atomic_ref<std::uint8_t> answer(cells->answer[cell]);
    const auto cb_index = static_cast<int>(cell % cells_c);
    const auto cr_index = static_cast<int>(cell / cells_c % cells_c);
    const auto y_index = static_cast<int>(cell / cells_c / cells_c);
    const int y_low = cell_y_low + y_index * cell_y_width;
    const int y_high = std::min(y_low + cell_y_width - 1, cell_y_high);
    const int cr_low = cell_c_low + cr_index * cell_c_width;
    const int cr_high = std::min(cr_low + cell_c_width - 1, cell_c_high);
    const int cb_low = cell_c_low + cb_index * cell_c_width;
    const int cb_high = std::min(cb_low + cell_c_width - 1, cell_c_high);
    // The starting bucket of every y in the cell: y / 80 limited to 0..31 (below 0 the search
    // runs upward from bucket 0, which is the order of bucket 0).
    const int first = std::clamp(y_low < 0 ? 0 : y_low / 80, 0, 31);
    const std::uint8_t* order = cells->order[first];
    const ImageDesc& out_image = *cells->palette;

    // No point of the cell lies farther than `reach` from its best entry, so an entry whose
    // nearest point lies beyond it can never be chosen; one exactly at it can tie, and stays.
    std::int64_t reach = INT64_MAX;
    for (int k = 0; k < usable; ++k) {
        const int i = order[k];
        const std::int64_t far = cells->wy * farthest_gap2(out_image.pal_y[i], y_low, y_high) +
                                 cells->wr * farthest_gap2(out_image.pal_cr[i], cr_low, cr_high) +
                                 cells->wb * farthest_gap2(out_image.pal_cb[i], cb_low, cb_high);
        reach = std::min(reach, far);
    }
    // A list is its count and at most every usable entry, so both fit in bytes.
    static_assert(max_pal_size < 255 && max_pal_size + 1 <= 256, "a cell's list fits its bytes");
    std::uint8_t list[256];
    int count = 0;
    for (int k = 0; k < usable; ++k) {
        const int i = order[k];
        const std::int64_t near = cells->wy * nearest_gap2(out_image.pal_y[i], y_low, y_high) +
                                  cells->wr * nearest_gap2(out_image.pal_cr[i], cr_low, cr_high) +
                                  cells->wb * nearest_gap2(out_image.pal_cb[i], cb_low, cb_high);
        if (near <= reach) {
            list[1 + count++] = static_cast<std::uint8_t>(i);
        }
    }
    // A single candidate goes into the cell's byte and leaves the pool as it was.
    if (count == 1 && list[1] + 1 < cell_without_list) {
        const auto single = static_cast<std::uint8_t>(list[1] + 1);
        answer.store(single, std::memory_order_release);
        return single;
    }
    const std::size_t length = 1 + static_cast<std::size_t>(count);
    const std::size_t at = cells->pool_used.fetch_add(length, std::memory_order_relaxed);
    if (at + length > pool_size) {
        answer.store(cell_without_list, std::memory_order_release);
        return cell_without_list;
    }
    list[0] = static_cast<std::uint8_t>(count);
    std::memcpy(cells->pool.get() + at, list, length);
    std::atomic_ref<std::uint32_t>(cells->list_at[cell])
        .store(static_cast<std::uint32_t>(at), std::memory_order_release);
    answer.store(cell_with_list, std::memory_order_release);
    return cell_with_list;
}

} // namespace vexa
