// SPDX-License-Identifier: MIT
#include "reduce/nearest_cells.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The lesser of each pair of 32-bit lanes.
inline __m128i min_epi32(__m128i a, __m128i b) {
    const __m128i b_less = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(b_less, b), _mm_andnot_si128(b_less, a));
}
#endif

// The usable entries in the order in which the bucket search visits them from bucket `first`:
// first, first + 1, first - 1, first + 2 ..., the lower one first at each step.
void visit_in_order(const NearestCells* cells, int first, NearestCells::VisitOrder& order) {
    const LumBuckets& buckets = *cells->lum_buckets;
    const ImageDesc& out_image = *cells->palette;
    int count = 0;
    const auto visit = [&](const LumBucket& bucket) {
        for (int k = 0; k < bucket.count && count < max_pal_size; ++k) {
            const std::uint8_t i = bucket.list[static_cast<std::size_t>(k)];
            order.index[count] = i;
            order.y[count] = out_image.pal_y[i];
            order.cr[count] = out_image.pal_cr[i];
            order.cb[count] = out_image.pal_cb[i];
            ++count;
        }
    };
    for (int step = 0; step < bucket_count; ++step) {
        if (first - step >= 0) {
            visit(buckets[first - step]);
        }
        if (first + 1 + step <= last_bucket) {
            visit(buckets[first + 1 + step]);
        }
    }
    order.count = count;
    // The last entry again up to a multiple of 8: it changes no least distance.
    for (int k = count; count > 0 && k % 8 != 0; ++k) {
        order.index[k] = order.index[count - 1];
        order.y[k] = order.y[count - 1];
        order.cr[k] = order.cr[count - 1];
        order.cb[k] = order.cb[count - 1];
    }
}

} // namespace

bool open_nearest_cells(NearestCells* cells, const RunContext& c, const LumBuckets& lum_buckets) {
    cells->run = &c;
    cells->lum_buckets = &lum_buckets;
    cells->palette = &c.out_image;
    cells->grid_of.reset(
        static_cast<std::uint16_t*>(std::calloc(cell_total, sizeof(std::uint16_t))));
    cells->grids.reset(static_cast<std::uint16_t*>(
        std::calloc(std::size_t{max_grids} * grid_records, sizeof(std::uint16_t))));
    cells->pool.reset(static_cast<std::uint8_t*>(std::malloc(pool_size)));
    if (!cells->grid_of || !cells->grids || !cells->pool) {
        close_nearest_cells(cells);
        return false;
    }
    const auto fill_grid = [cells](std::uint32_t grid, std::uint16_t record) {
        std::fill_n(cells->grids.get() + std::size_t{grid} * grid_records, subs_per_cell, record);
    };
    fill_grid(0, sub_unfilled);
    for (std::uint16_t i = 0; i < 128; ++i) {
        fill_grid(1u + i, static_cast<std::uint16_t>(i | i << 8));
    }
    fill_grid(grid_of_buckets, sub_by_buckets);
    cells->grids_used.store(grid_of_buckets + 1);
    cells->pool_used.store(0);
    cells->wy = c.settings.y;
    cells->wr = c.settings.r;
    cells->wb = c.settings.b;
    const ImageDesc& out_image = c.out_image;
    for (int i = 0; i < 256; ++i) {
        cells->entries[i] = Ycc4{{out_image.pal_y[i], out_image.pal_cr[i], out_image.pal_cb[i], 0}};
    }
    std::fill_n(cells->pair_grids, max_pal_size * max_pal_size, std::uint16_t{0});
    for (int first = 0; first < bucket_count; ++first) {
        visit_in_order(cells, first, cells->visit_order[first]);
    }
    // y >> 4 = q lies in y cell (q + 80) / 5, sub-cell (q + 80) % 5; c >> 4 = q in chroma cell
    // (q >> 2) + 40, sub-cell q & 3 (the chroma cell of 0 being 40).
    static_assert(subs_c == 4, "a chroma cell is four parts wide");
    constexpr int c_zero_cell = -ycc_c_low / cell_c_width;
    for (int q = -part_y_zero; q <= ycc_y_high >> part_shift; ++q) {
        const int k = q + part_y_zero;
        cells->y_part[k] = (k / subs_y * cells_c * cells_c + c_zero_cell * cells_c + c_zero_cell)
                               << 8 |
                           k % subs_y * subs_c * subs_c;
    }
    for (int q = -part_c_zero; q <= ycc_c_high >> part_shift; ++q) {
        cells->cr_part[q + part_c_zero] = (q >> 2) * cells_c * 256 + (q & 3) * subs_c;
        cells->cb_part[q + part_c_zero] = (q >> 2) * 256 + (q & 3);
    }
    return true;
}

void close_nearest_cells(NearestCells* cells) {
    cells->grid_of.reset();
    cells->grids.reset();
    cells->pool.reset();
}

namespace {

// A box of Ycc values, bounds included.
struct Box {
    int y_low, y_high, cr_low, cr_high, cb_low, cb_high;
};

// Each entry's weighted distance to the nearest point of the box, into nearest; returns the
// reach, the least of their distances to the farthest.
#if defined(__SSE2__)
std::int32_t measure_box(const NearestCells* cells, const NearestCells::VisitOrder& order,
                         const Box& box, std::int32_t* nearest) {
    // In 16 bits, the gaps and the gaps times their weights too: the box lies within the
    // searched range and the entries within the colours, so no gap exceeds 3840, and no weight
    // 8. Their weighted squares add up in 32 bits, three of them below 2^29.
    const __m128i y_low = _mm_set1_epi16(static_cast<std::int16_t>(box.y_low));
    const __m128i y_high = _mm_set1_epi16(static_cast<std::int16_t>(box.y_high));
    const __m128i cr_low = _mm_set1_epi16(static_cast<std::int16_t>(box.cr_low));
    const __m128i cr_high = _mm_set1_epi16(static_cast<std::int16_t>(box.cr_high));
    const __m128i cb_low = _mm_set1_epi16(static_cast<std::int16_t>(box.cb_low));
    const __m128i cb_high = _mm_set1_epi16(static_cast<std::int16_t>(box.cb_high));
    const __m128i wy = _mm_set1_epi16(static_cast<std::int16_t>(cells->wy));
    const __m128i wr = _mm_set1_epi16(static_cast<std::int16_t>(cells->wr));
    const __m128i wb = _mm_set1_epi16(static_cast<std::int16_t>(cells->wb));
    const __m128i zero = _mm_setzero_si128();
    // Eight entries' weighted squares of gaps, in two vectors of four.
    const auto weighted = [&](__m128i gy, __m128i gcr, __m128i gcb, __m128i* low, __m128i* high) {
        const __m128i y_w = _mm_mullo_epi16(gy, wy);
        const __m128i cr_w = _mm_mullo_epi16(gcr, wr);
        const __m128i cb_w = _mm_mullo_epi16(gcb, wb);
        *low = _mm_add_epi32(
            _mm_madd_epi16(_mm_unpacklo_epi16(gy, gcr), _mm_unpacklo_epi16(y_w, cr_w)),
            _mm_madd_epi16(_mm_unpacklo_epi16(gcb, zero), _mm_unpacklo_epi16(cb_w, zero)));
        *high = _mm_add_epi32(
            _mm_madd_epi16(_mm_unpackhi_epi16(gy, gcr), _mm_unpackhi_epi16(y_w, cr_w)),
            _mm_madd_epi16(_mm_unpackhi_epi16(gcb, zero), _mm_unpackhi_epi16(cb_w, zero)));
    };
    const auto farthest = [](__m128i v, __m128i lo, __m128i hi) {
        return _mm_max_epi16(_mm_sub_epi16(v, lo), _mm_sub_epi16(hi, v));
    };
    const auto gap = [zero](__m128i v, __m128i lo, __m128i hi) {
        return _mm_max_epi16(_mm_max_epi16(_mm_sub_epi16(lo, v), _mm_sub_epi16(v, hi)), zero);
    };
    __m128i least = _mm_set1_epi32(INT32_MAX);
    for (int k = 0; k < order.count; k += 8) {
        const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(order.y + k));
        const __m128i cr = _mm_load_si128(reinterpret_cast<const __m128i*>(order.cr + k));
        const __m128i cb = _mm_load_si128(reinterpret_cast<const __m128i*>(order.cb + k));
        __m128i low;
        __m128i high;
        weighted(farthest(y, y_low, y_high), farthest(cr, cr_low, cr_high),
                 farthest(cb, cb_low, cb_high), &low, &high);
        least = min_epi32(least, min_epi32(low, high));
        weighted(gap(y, y_low, y_high), gap(cr, cr_low, cr_high), gap(cb, cb_low, cb_high), &low,
                 &high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(nearest + k), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(nearest + k + 4), high);
    }
    least = min_epi32(least, _mm_shuffle_epi32(least, 0x4E));
    least = min_epi32(least, _mm_shuffle_epi32(least, 0xB1));
    return _mm_cvtsi128_si32(least);
}
#else
std::int32_t measure_box(const NearestCells* cells, const NearestCells::VisitOrder& order,
                         const Box& box, std::int32_t* nearest) {
    std::int32_t reach = INT32_MAX;
    for (int k = 0; k < order.count; ++k) {
        const auto weighted = [&](auto gap2) {
            return static_cast<std::int32_t>(
                cells->wy * gap2(order.y[k], box.y_low, box.y_high) +
                cells->wr * gap2(order.cr[k], box.cr_low, box.cr_high) +
                cells->wb * gap2(order.cb[k], box.cb_low, box.cb_high));
        };
        reach = std::min(reach, weighted(farthest_gap2));
        nearest[k] = weighted(nearest_gap2);
    }
    return reach;
}
#endif

// The usable entries that can be nearest somewhere in the box, in the order in which the bucket
// search visits them from bucket `first`: no point of the box lies farther than `reach` from
// its best entry, so an entry whose nearest point lies beyond it can never be chosen; one
// exactly at it can tie, and stays. Returns their count.
int candidates(const NearestCells* cells, const Box& box, int first, std::uint8_t* to) {
    const NearestCells::VisitOrder& order = cells->visit_order[first];
    std::int32_t nearest[max_pal_size];
    const std::int32_t reach = measure_box(cells, order, box, nearest);
    // Without a branch: whether an entry is kept is too often mispredicted.
    int kept = 0;
    for (int k = 0; k < order.count; ++k) {
        to[kept] = order.index[k];
        kept += nearest[k] <= reach ? 1 : 0;
    }
    return kept;
}

// The weighted squared gaps of each of a cell's candidates to its sub-cells' ranges along each
// axis, nearest and farthest: an entry's distances to a sub-cell are then sums of three, as
// candidates() would work them out.
// Each is below 8 * 4000^2 (the sub-cells past the searched range reach a little beyond it),
// so the sum of three fits 32 bits.
struct SubGaps {
    std::int32_t near_y[max_pal_size][subs_y], far_y[max_pal_size][subs_y];
    std::int32_t near_cr[max_pal_size][subs_c], far_cr[max_pal_size][subs_c];
    alignas(16) std::int32_t near_cb[max_pal_size][subs_c];
    alignas(16) std::int32_t far_cb[max_pal_size][subs_c];
};

// A sub-cell's range along one axis, sub-cell k of the cell's low..high.
inline int sub_low(int low, int k) {
    return low + k * sub_width;
}
inline int sub_high(int low, int high, int k) {
    return std::min(sub_low(low, k) + sub_width - 1, high);
}

void measure_sub_gaps(const NearestCells* cells, const Box& box, const std::uint8_t* list,
                      int count, SubGaps& g) {
    const ImageDesc& out_image = *cells->palette;
    for (int k = 0; k < count; ++k) {
        const int i = list[k];
        for (int sy = 0; sy < subs_y; ++sy) {
            const int low = sub_low(box.y_low, sy);
            const int high = sub_high(box.y_low, box.y_high, sy);
            g.near_y[k][sy] =
                static_cast<std::int32_t>(cells->wy * nearest_gap2(out_image.pal_y[i], low, high));
            g.far_y[k][sy] =
                static_cast<std::int32_t>(cells->wy * farthest_gap2(out_image.pal_y[i], low, high));
        }
        for (int sc = 0; sc < subs_c; ++sc) {
            const int cr_low = sub_low(box.cr_low, sc);
            const int cr_high = sub_high(box.cr_low, box.cr_high, sc);
            const int cb_low = sub_low(box.cb_low, sc);
            const int cb_high = sub_high(box.cb_low, box.cb_high, sc);
            g.near_cr[k][sc] = static_cast<std::int32_t>(
                cells->wr * nearest_gap2(out_image.pal_cr[i], cr_low, cr_high));
            g.far_cr[k][sc] = static_cast<std::int32_t>(
                cells->wr * farthest_gap2(out_image.pal_cr[i], cr_low, cr_high));
            g.near_cb[k][sc] = static_cast<std::int32_t>(
                cells->wb * nearest_gap2(out_image.pal_cb[i], cb_low, cb_high));
            g.far_cb[k][sc] = static_cast<std::int32_t>(
                cells->wb * farthest_gap2(out_image.pal_cb[i], cb_low, cb_high));
        }
    }
}

// step(sub, sy, sr, sb) for every sub-cell of a cell, in the order of their records.
template <typename Step> void each_sub(Step step) {
    for (int sy = 0; sy < subs_y; ++sy) {
        for (int sr = 0; sr < subs_c; ++sr) {
            for (int sb = 0; sb < subs_c; ++sb) {
                step((sy * subs_c + sr) * subs_c + sb, sy, sr, sb);
            }
        }
    }
}

// The candidates of every sub-cell, as candidates() would keep them from the cell's list: bit k
// of kept[s] stands for the list's entry k. The loops run over all sub-cells for one entry at a
// time, so that their lengths do not depend on the count, whose small values would mislead the
// branches at every sub-cell.
void sub_candidates(const SubGaps& g, int count, std::uint64_t (&kept)[subs_per_cell]) {
    static_assert(max_pal_size <= 64, "a sub-cell's candidates fit the bits of its mask");
#if defined(__SSE2__)
    // The four cb sub-cells of a row of y and cr sub-cells side by side in one vector.
    static_assert(subs_c == 4 && subs_per_cell % 4 == 0);
    constexpr int rows = subs_y * subs_c;
    __m128i reach[rows];
    std::fill_n(reach, rows, _mm_set1_epi32(INT32_MAX));
    for (int k = 0; k < count; ++k) {
        const __m128i far_cb = _mm_load_si128(reinterpret_cast<const __m128i*>(g.far_cb[k]));
        for (int sy = 0; sy < subs_y; ++sy) {
            for (int sr = 0; sr < subs_c; ++sr) {
                __m128i& r = reach[sy * subs_c + sr];
                r = min_epi32(
                    r, _mm_add_epi32(_mm_set1_epi32(g.far_y[k][sy] + g.far_cr[k][sr]), far_cb));
            }
        }
    }
    // Two sub-cells' masks in each vector.
    __m128i masks[subs_per_cell / 2];
    std::fill_n(masks, subs_per_cell / 2, _mm_setzero_si128());
    for (int k = 0; k < count; ++k) {
        const __m128i near_cb = _mm_load_si128(reinterpret_cast<const __m128i*>(g.near_cb[k]));
        const __m128i bit = _mm_set1_epi64x(static_cast<long long>(std::uint64_t{1} << k));
        for (int sy = 0; sy < subs_y; ++sy) {
            for (int sr = 0; sr < subs_c; ++sr) {
                const int row = sy * subs_c + sr;
                const __m128i beyond = _mm_cmpgt_epi32(
                    _mm_add_epi32(_mm_set1_epi32(g.near_y[k][sy] + g.near_cr[k][sr]), near_cb),
                    reach[row]);
                masks[2 * row] = _mm_or_si128(
                    masks[2 * row], _mm_andnot_si128(_mm_unpacklo_epi32(beyond, beyond), bit));
                masks[2 * row + 1] = _mm_or_si128(
                    masks[2 * row + 1], _mm_andnot_si128(_mm_unpackhi_epi32(beyond, beyond), bit));
            }
        }
    }
    std::memcpy(kept, masks, sizeof kept);
#else
    std::int32_t reach[subs_per_cell];
    std::fill_n(reach, subs_per_cell, INT32_MAX);
    for (int k = 0; k < count; ++k) {
        each_sub([&](int s, int sy, int sr, int sb) {
            reach[s] = std::min(reach[s], g.far_y[k][sy] + g.far_cr[k][sr] + g.far_cb[k][sb]);
        });
    }
    std::fill_n(kept, subs_per_cell, std::uint64_t{0});
    for (int k = 0; k < count; ++k) {
        each_sub([&](int s, int sy, int sr, int sb) {
            const bool near = g.near_y[k][sy] + g.near_cr[k][sr] + g.near_cb[k][sb] <= reach[s];
            kept[s] |= std::uint64_t{near} << k;
        });
    }
#endif
}

// The grid of a cell whose candidates are f and then s. Every sub-cell names both: the
// conversion works out the distances to both and takes the nearer without a branch whether a
// record names one entry or two, so such a cell needs no grid of its own, and all of them
// share one that stays in the caches.
std::uint32_t pair_grid(NearestCells* cells, std::uint8_t f, std::uint8_t s) {
    std::atomic_ref<std::uint16_t> shared(cells->pair_grids[f * max_pal_size + s]);
    std::uint16_t grid = shared.load(std::memory_order_acquire);
    if (grid != 0) {
        return grid;
    }
    const std::uint32_t made = cells->grids_used.fetch_add(1, std::memory_order_relaxed);
    if (made >= max_grids) {
        return grid_of_buckets;
    }
    std::fill_n(cells->grids.get() + std::size_t{made} * grid_records, subs_per_cell,
                static_cast<std::uint16_t>(f | s << 8));
    // Another thread may have made the pair's grid meanwhile: then its grid serves.
    if (!shared.compare_exchange_strong(grid, static_cast<std::uint16_t>(made),
                                        std::memory_order_acq_rel, std::memory_order_acquire)) {
        return grid;
    }
    return made;
}

// Whether entry i is at least as near as entry j at every point of the box, and nearer where j
// comes first in the search's order: j is then never the answer there. Their distances differ
// by a sum of one term for each component, each linear in it and least at one end of its range.
bool beats_everywhere(const NearestCells* cells, const Box& box, int i, int j, bool i_first) {
    const ImageDesc& out_image = *cells->palette;
    // w ((v - b)^2 - (v - a)^2) = w (a - b) (2 v - a - b), least at low when it grows with v
    // and at high when it falls. Each is below 8 * 2550 * 10400 in size, so three fit 32 bits.
    const auto least = [](std::int32_t w, std::int32_t a, std::int32_t b, int low, int high) {
        const std::int32_t slope = w * (a - b);
        return slope * (2 * (slope > 0 ? low : high) - a - b);
    };
    const std::int32_t margin =
        least(cells->wy, out_image.pal_y[i], out_image.pal_y[j], box.y_low, box.y_high) +
        least(cells->wr, out_image.pal_cr[i], out_image.pal_cr[j], box.cr_low, box.cr_high) +
        least(cells->wb, out_image.pal_cb[i], out_image.pal_cb[j], box.cb_low, box.cb_high);
    return i_first ? margin >= 0 : margin > 0;
}

// Of the candidates in kept (bit k for the list's entry k, in the search's order), those that no
// other of them beats everywhere in the box. Leaving out an entry that is never the answer
// changes no answer: among the rest the nearest, and the first of equals, is the same.
std::uint64_t unbeaten(const NearestCells* cells, const Box& box, const std::uint8_t* list,
                       std::uint64_t kept) {
    std::uint64_t result = kept;
    for (std::uint64_t js = kept; js != 0; js &= js - 1) {
        const int j = std::countr_zero(js);
        for (std::uint64_t is = kept & ~(std::uint64_t{1} << j); is != 0; is &= is - 1) {
            const int i = std::countr_zero(is);
            if (beats_everywhere(cells, box, list[i], list[j], i < j)) {
                result &= ~(std::uint64_t{1} << j);
                break;
            }
        }
    }
    return result;
}

// The record of a sub-cell with one or two candidates (their bits in `kept`, of the cell's
// list), or sub_with_list when it has more (0 is the record of entry 0 alone).
std::uint16_t record_of(std::uint64_t kept, const std::uint8_t* list) {
    // The bits left once the lowest two are cleared: any means more than two.
    const std::uint64_t rest = kept & (kept - 1);
    if ((rest & (rest - 1)) != 0) {
        return sub_with_list;
    }
    const std::uint8_t f = list[std::countr_zero(kept)];
    const std::uint8_t s = rest != 0 ? list[std::countr_zero(rest)] : f;
    if (f >= 128 || s >= 128) {
        return sub_with_list;
    }
    return static_cast<std::uint16_t>(f | s << 8);
}

// The entries of `list` whose bits are set in kept, in the list's order, to `to`, which may be
// the list itself; returns how many.
int take_kept(std::uint64_t kept, const std::uint8_t* list, std::uint8_t* to) {
    int n = 0;
    for (std::uint64_t bits = kept; bits != 0; bits &= bits - 1) {
        to[n++] = list[std::countr_zero(bits)];
    }
    return n;
}

// The cell's range of values: a box of the searched range, the last ones cut at its ends.
Box cell_box(std::size_t cell) {
    const auto cb_index = static_cast<int>(cell % cells_c);
    const auto cr_index = static_cast<int>(cell / cells_c % cells_c);
    const auto y_index = static_cast<int>(cell / cells_c / cells_c);
    Box box;
    box.y_low = ycc_y_low + y_index * cell_y_width;
    box.y_high = std::min(box.y_low + cell_y_width - 1, int{ycc_y_high});
    box.cr_low = ycc_c_low + cr_index * cell_c_width;
    box.cr_high = std::min(box.cr_low + cell_c_width - 1, int{ycc_c_high});
    box.cb_low = ycc_c_low + cb_index * cell_c_width;
    box.cb_high = std::min(box.cb_low + cell_c_width - 1, int{ycc_c_high});
    return box;
}

// The cell's list, then the lists of its sub-cells with more than two candidates: a pixel
// there scans only those, in the cell's order. They go to the pool together.
constexpr std::size_t lists_room = (1 + subs_per_cell) * (1 + max_pal_size);
static_assert(lists_room < std::size_t{1} << 14, "every list's place fits its record");

// The records of the cell's sub-cells, with the lists of those that need them after the cell's
// own list (its count, then its entries) in `lists`; returns the lists' length.
std::size_t sub_records(const NearestCells* cells, const Box& box, const std::uint8_t* list,
                        std::uint8_t* lists, std::uint16_t* records) {
    const int count = list[0];
    std::size_t length = 1 + static_cast<std::size_t>(count);
    std::memcpy(lists, list, length);
    SubGaps gaps;
    measure_sub_gaps(cells, box, list + 1, count, gaps);
    // Sub-cells past the clamped range are never asked for: along each axis, those after the
    // one that holds its high end.
    const int last_y = (box.y_high - box.y_low) / sub_width;
    const int last_cr = (box.cr_high - box.cr_low) / sub_width;
    const int last_cb = (box.cb_high - box.cb_low) / sub_width;
    const auto inside = [=](int sy, int sr, int sb) {
        return sy <= last_y && sr <= last_cr && sb <= last_cb;
    };
    std::uint64_t kept[subs_per_cell];
    sub_candidates(gaps, count, kept);
    each_sub([&](int sub, int sy, int sr, int sb) {
        std::uint16_t record = sub_with_list;
        if (inside(sy, sr, sb)) {
            record = record_of(kept[sub], list + 1);
            if (record == sub_with_list) {
                const Box sub_box{sub_low(box.y_low, sy),  sub_high(box.y_low, box.y_high, sy),
                                  sub_low(box.cr_low, sr), sub_high(box.cr_low, box.cr_high, sr),
                                  sub_low(box.cb_low, sb), sub_high(box.cb_low, box.cb_high, sb)};
                kept[sub] = unbeaten(cells, sub_box, list + 1, kept[sub]);
                record = record_of(kept[sub], list + 1);
            }
            if (record == sub_with_list) {
                std::uint8_t* own = lists + length;
                const int n = take_kept(kept[sub], list + 1, own + 1);
                own[0] = static_cast<std::uint8_t>(n);
                record = sub_list_record(length);
                length += 1 + static_cast<std::size_t>(n);
            }
        }
        records[sub] = record;
    });
    return length;
}

// Takes room in the pool and a grid for the cell's lists and records and fills them; returns
// the grid, or the bucket search's when the pool or the grids have run out.
std::uint32_t publish_grid(NearestCells* cells, const std::uint8_t* lists, std::size_t length,
                           const std::uint16_t* records) {
    const std::size_t at = cells->pool_used.fetch_add(length, std::memory_order_relaxed);
    const std::uint32_t grid = cells->grids_used.fetch_add(1, std::memory_order_relaxed);
    if (at + length > pool_size || grid >= max_grids) {
        return grid_of_buckets;
    }
    std::memcpy(cells->pool.get() + at, lists, length);
    std::uint16_t* const grid_records_at = cells->grids.get() + std::size_t{grid} * grid_records;
    std::memcpy(grid_records_at, records, subs_per_cell * sizeof(std::uint16_t));
    const auto offset = static_cast<std::uint32_t>(at);
    grid_records_at[subs_per_cell] = static_cast<std::uint16_t>(offset & 0xFFFF);
    grid_records_at[subs_per_cell + 1] = static_cast<std::uint16_t>(offset >> 16);
    return grid;
}

} // namespace

std::uint32_t fill_nearest_cell(NearestCells* cells, std::size_t cell) {
    std::atomic_ref<std::uint16_t> grid_of(cells->grid_of[cell]);
    const Box box = cell_box(cell);
    // The starting bucket of every y in the cell: y / 80 limited to 0..31 (below 0 the search
    // runs upward from bucket 0, which is the order of bucket 0).
    const int first = std::clamp(box.y_low < 0 ? 0 : box.y_low / bucket_width, 0, last_bucket);

    // A list is its count and at most every usable entry, so both fit in bytes.
    static_assert(max_pal_size < 255 && max_pal_size + 1 <= 256, "a cell's list fits its bytes");
    std::uint8_t list[256];
    int count = candidates(cells, box, first, list + 1);
    if (count > 2) {
        const std::uint64_t left =
            unbeaten(cells, box, list + 1,
                     count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1);
        count = take_kept(left, list + 1, list + 1);
    }
    // A single candidate takes the grid of its entry and leaves the pools as they were.
    if (count == 1 && list[1] < 128) {
        const auto grid = static_cast<std::uint16_t>(1 + list[1]);
        grid_of.store(grid, std::memory_order_release);
        return grid;
    }
    if (count == 2 && list[1] < max_pal_size && list[2] < max_pal_size) {
        const std::uint32_t grid = pair_grid(cells, list[1], list[2]);
        grid_of.store(static_cast<std::uint16_t>(grid), std::memory_order_release);
        return grid;
    }
    list[0] = static_cast<std::uint8_t>(count);
    std::uint8_t lists[lists_room];
    std::uint16_t records[subs_per_cell];
    const std::size_t length = sub_records(cells, box, list, lists, records);
    const std::uint32_t grid = publish_grid(cells, lists, length, records);
    grid_of.store(static_cast<std::uint16_t>(grid), std::memory_order_release);
    return grid;
}

namespace {

// The first of the listed entries nearest to the point, as cells_distance measures.
std::int16_t nearest_in_list(const NearestCells* cells, const std::uint8_t* list, int count,
                             std::int16_t y, std::int16_t cr, std::int16_t cb) {
    std::int32_t best = 0x7FFFFFFF;
    std::int32_t result = -1;
    // Without branches: which entry wins is too often mispredicted.
    const auto take = [&](std::int32_t d, int i) {
        const bool nearer = d < best;
        best = nearer ? d : best;
        result = nearer ? i : result;
    };
#if defined(__SSE2__)
    // Two entries' distances in one vector; a last entry alone goes in twice, and its second
    // distance, no nearer than its first, changes nothing.
    const __m128i point = _mm_setr_epi16(y, cr, cb, 0, y, cr, cb, 0);
    const __m128i weights = _mm_setr_epi16(
        static_cast<std::int16_t>(cells->wy), static_cast<std::int16_t>(cells->wr),
        static_cast<std::int16_t>(cells->wb), 0, static_cast<std::int16_t>(cells->wy),
        static_cast<std::int16_t>(cells->wr), static_cast<std::int16_t>(cells->wb), 0);
    for (int k = 0; k < count; k += 2) {
        const int a = list[k];
        const int b = list[k + 1 < count ? k + 1 : k];
        const __m128i pair = _mm_castpd_si128(_mm_loadh_pd(
            _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&cells->entries[a]))),
            reinterpret_cast<const double*>(&cells->entries[b])));
        // Differences in 16 bits; with the clamped point and the weights of the options, the
        // weighted ones stay within 16 bits too, as in the conversion's own pair of candidates.
        const __m128i d = _mm_sub_epi16(point, pair);
        const __m128i parts = _mm_madd_epi16(d, _mm_mullo_epi16(d, weights));
        const __m128i sums = _mm_add_epi32(parts, _mm_shuffle_epi32(parts, 0xB1));
        take(_mm_cvtsi128_si32(sums), a);
        take(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)), b);
    }
#else
    for (int k = 0; k < count; ++k) {
        take(cells_distance(cells, y, cr, cb, list[k]), list[k]);
    }
#endif
    return static_cast<std::int16_t>(result);
}

} // namespace

std::int16_t nearest_off_table(NearestCells* cells, std::size_t cell, std::uint32_t sub,
                               std::int16_t y, std::int16_t cr, std::int16_t cb) {
    const std::uint32_t grid = filled_grid(cells, cell);
    const std::uint16_t* records = cells->grids.get() + std::size_t{grid} * grid_records;
    const std::uint16_t record = records[sub];
    if ((record & sub_marker) == 0) {
        return record_entry(cells, record, y, cr, cb);
    }
    if (record == sub_by_buckets) {
        return nearest_color(*cells->run, *cells->lum_buckets, y, cr, cb);
    }
    const std::uint32_t offset =
        records[subs_per_cell] | static_cast<std::uint32_t>(records[subs_per_cell + 1]) << 16;
    // The sub-cell's own list, or the cell's.
    const std::uint8_t* list =
        cells->pool.get() + offset + (record == sub_with_list ? 0 : sub_list_at(record));
    return nearest_in_list(cells, list + 1, list[0], y, cr, cb);
}

} // namespace vexa
