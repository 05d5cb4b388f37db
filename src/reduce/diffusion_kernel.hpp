// SPDX-License-Identifier: MIT
// The inner loop of the error diffusion: a group of rows converted side by side in one thread.
//
// Each pixel's colour depends on its left neighbour through a chain of additions and three
// table reads; run alone, a row waits on that chain at every pixel. A row needs the row above
// it only up to three columns ahead, so the rows of a group run staggered by `row_lag` columns
// (see thread_plan.hpp) in one loop and the processor overlaps their chains. A pixel's three
// components travel together in the lanes of one vector, whose 16-bit lanes wrap as the error
// cells must.
#pragma once

#include "reduce/diffusion_tables.hpp"
#include "reduce/diffusion_weights.hpp"
#include "reduce/nearest_cells.hpp"
#include "reduce/thread_plan.hpp"
#include "reduce/ycc_limits.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if !defined(__SSE2__)
#error "the wavefront kernels are written for SSE2; builds without it use the plain diffusion"
#endif
#include <emmintrin.h>

namespace vexa {

// y, cr, cb and an unused lane that stays 0; the upper four lanes are unused too. Cells, whose
// sums wrap, are added as unsigned lanes; pixels and differences never leave 16 bits.
using Lanes = std::int16_t __attribute__((vector_size(16)));
using Wrapping = std::uint16_t __attribute__((vector_size(16)));

inline Wrapping wrapping(Lanes l) {
    return std::bit_cast<Wrapping>(l);
}
inline Lanes lanes(Wrapping w) {
    return std::bit_cast<Lanes>(w);
}

// Into and out of the low four lanes, the others zero.
inline Lanes load_lanes(const Ycc4* p) {
    return std::bit_cast<Lanes>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline Wrapping load_cells(const Ycc4* p) {
    return wrapping(load_lanes(p));
}
inline void store_cells(Ycc4* p, Wrapping w) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), std::bit_cast<__m128i>(w));
}

inline Lanes lanes_max(Lanes a, Lanes b) {
    return std::bit_cast<Lanes>(
        _mm_max_epi16(std::bit_cast<__m128i>(a), std::bit_cast<__m128i>(b)));
}
inline Lanes lanes_min(Lanes a, Lanes b) {
    return std::bit_cast<Lanes>(
        _mm_min_epi16(std::bit_cast<__m128i>(a), std::bit_cast<__m128i>(b)));
}
// The high 16 bits of each lane (taken as unsigned) times m.
inline Lanes lanes_mul_high(Lanes a, std::uint16_t m) {
    return std::bit_cast<Lanes>(
        _mm_mulhi_epu16(std::bit_cast<__m128i>(a), _mm_set1_epi16(static_cast<std::int16_t>(m))));
}

// The clamps of one pixel in the low four lanes, and of two rows' pixels in both halves.
inline constexpr Lanes clamp_low = {ycc_y_low, ycc_c_low, ycc_c_low, 0, 0, 0, 0, 0};
inline constexpr Lanes clamp_high = {ycc_y_high, ycc_c_high, ycc_c_high, 0, 0, 0, 0, 0};
inline constexpr Lanes pair_clamp_low = {ycc_y_low, ycc_c_low, ycc_c_low, 0,
                                         ycc_y_low, ycc_c_low, ycc_c_low, 0};
inline constexpr Lanes pair_clamp_high = {ycc_y_high, ycc_c_high, ycc_c_high, 0,
                                          ycc_y_high, ycc_c_high, ycc_c_high, 0};

// One row's conversion in progress. Error cells hold sixteenths; a row of them has one Ycc4
// per column, addressed from column -1 (a guard that takes the share falling left of the
// picture, never read) to column width (read, never used).
struct RowWork {
    const Ycc4* pixels = nullptr; // the row's Ycc, by column
    const Ycc4* cur = nullptr;    // cells of this row
    Ycc4* next = nullptr;         // cells of the next row, each stored once, when complete
    std::uint8_t* index = nullptr;
    // The cell of the pixel at hand, with its left neighbour's share, and what the next row's
    // cells x - 1 and x have gathered so far.
    Wrapping carry = {};
    Wrapping gather0 = {};
    Wrapping gather1 = {};
};

// Starts a row: its first pixel's cell, nothing gathered for the next row.
inline void start_row(RowWork& r) {
    r.carry = load_cells(r.cur);
    r.gather0 = Wrapping{};
    r.gather1 = Wrapping{};
}

// Ends a row after its last column: the next row's last cell is complete.
inline void finish_row(RowWork& r, std::int64_t width) {
    store_cells(r.next + width - 1, r.gather0);
}

// The tables' contents, held apart from anything a store into a row could reach.
struct KernelTables {
    std::uint16_t* grid_of;
    const std::uint16_t* grids;
    const std::int32_t* parts; // the three part tables, one after the other
    const Ycc4* palette;
    NearestCells* cells;
    Lanes weights; // wy, wr, wb, 0 twice
    std::int16_t strength;
    std::uint8_t transparent_slot;
};

inline KernelTables kernel_tables(const DiffusionTables& t) {
    const auto wy = static_cast<std::int16_t>(t.cells->wy);
    const auto wr = static_cast<std::int16_t>(t.cells->wr);
    const auto wb = static_cast<std::int16_t>(t.cells->wb);
    return KernelTables{t.cells->grid_of.get(),
                        t.cells->grids.get(),
                        t.cells->parts,
                        t.palette,
                        t.cells,
                        Lanes{wy, wr, wb, 0, wy, wr, wb, 0},
                        t.strength,
                        t.transparent_slot};
}

// Of candidates f and s (f first in the search's order), the one nearer to v, f on a tie, and
// v's difference to it. Both distances are worked out side by side in one vector, and the
// choice is made by masks: the branch it would take is too often mispredicted.
[[gnu::always_inline]] inline std::uint32_t nearer(const KernelTables& t, Lanes v, std::uint32_t f,
                                                   std::uint32_t s, Lanes* difference) {
    const __m128i vv = _mm_unpacklo_epi64(std::bit_cast<__m128i>(v), std::bit_cast<__m128i>(v));
    const __m128i both = _mm_unpacklo_epi64(std::bit_cast<__m128i>(load_lanes(t.palette + f)),
                                            std::bit_cast<__m128i>(load_lanes(t.palette + s)));
    const __m128i d = _mm_sub_epi16(vv, both);
    // The two distances: [f's y + cr, f's cb, s's y + cr, s's cb], then each summed.
    const __m128i parts = _mm_madd_epi16(d, _mm_mullo_epi16(d, std::bit_cast<__m128i>(t.weights)));
    const __m128i sums = _mm_add_epi32(parts, _mm_shuffle_epi32(parts, 0xB1));
    // All ones in the low lanes when s is strictly nearer.
    const __m128i take_s = _mm_cmpgt_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
    *difference = std::bit_cast<Lanes>(
        _mm_or_si128(_mm_andnot_si128(take_s, d), _mm_and_si128(take_s, _mm_unpackhi_epi64(d, d))));
    const auto mask = static_cast<std::uint32_t>(_mm_cvtsi128_si32(take_s));
    return f ^ ((f ^ s) & mask);
}

// All ones in the lanes of each four whose fourth lane flags a transparent pixel.
inline Lanes hidden_lanes(Lanes pixel) {
    const auto m = std::bit_cast<__m128i>(pixel);
    return std::bit_cast<Lanes>(_mm_shufflehi_epi16(_mm_shufflelo_epi16(m, 0xFF), 0xFF));
}

// The pixel as it is converted: its own value and its cell's sixteenths, rounded, clamped to
// the searched range (low and high hold the bounds in each row's lanes).
inline Lanes take_cell(Lanes pixel, Wrapping cell, Lanes low, Lanes high) {
    return lanes_min(lanes_max(pixel + (lanes(cell + error_round) >> error_shift), low), high);
}

// The record of the sub-cell that `part` (from the part tables) names. When it names no
// candidates, the search off the table answers; lane(k) gives the pixel's y, cr and cb for it.
template <typename Lane>
[[gnu::always_inline]] inline std::uint32_t record_at(const KernelTables& t, std::uint32_t part,
                                                      Lane lane) {
    const std::size_t cell = part >> 8;
    const std::uint32_t sub = part & 255;
    const std::uint16_t grid =
        std::atomic_ref<std::uint16_t>(t.grid_of[cell]).load(std::memory_order_acquire);
    std::uint32_t record = t.grids[std::size_t{grid} * grid_records + sub];
    if ((record & sub_marker) != 0) [[unlikely]] {
        const auto i = static_cast<std::uint32_t>(
            nearest_off_table(t.cells, cell, sub, lane(0), lane(1), lane(2)));
        record = i | i << 8;
    }
    return record;
}

// The error that difference d spreads: d times the strength, / 10 toward zero. For
// |d| s <= 38400, (|d| s * 52429) >> 19 is |d| s / 10.
inline Wrapping error_of(Lanes d, std::int16_t strength) {
    const Lanes sign = d >> 15;
    const Wrapping size = wrapping((d ^ sign) - sign) * static_cast<std::uint16_t>(strength);
    const Lanes scaled = lanes_mul_high(lanes(size), 52429) >> 3;
    return wrapping((scaled ^ sign) - sign);
}

// a + e times a share known when compiling. A share one below a power of two is a shift and a
// subtraction: the share to the right lies on the chain from pixel to pixel, where a multiply
// would cost more.
template <int N> [[gnu::always_inline]] inline Wrapping plus_times(Wrapping a, Wrapping e) {
    static_assert(N >= 0 && N < 16, "a share is a number of sixteenths");
    if constexpr (N == 1) {
        return a + e;
    } else if constexpr (N > 3 && ((N + 1) & N) == 0) {
        return a + (e << std::countr_zero(static_cast<unsigned>(N + 1))) - e;
    } else {
        return a + e * static_cast<std::uint16_t>(N);
    }
}

// Spreads error e by the shares W: to the right, into the cell loaded from the row (cur, the
// next column's), and to the next row's cells x - 1, x and x + 1. Returns cell x - 1, now
// complete.
template <DiffusionWeights W, typename State>
inline Wrapping spread(State& r, Wrapping e, Wrapping cur) {
    const Wrapping complete = plus_times<W.below_left>(r.gather0, e);
    r.gather0 = plus_times<W.below>(r.gather1, e);
    r.gather1 = plus_times<W.below_right>(Wrapping{}, e);
    r.carry = plus_times<W.right>(cur, e);
    return complete;
}

// Converts column x of a row. The cell takes the row above's shares and the left neighbour's;
// the pixel takes up (cell + 8) >> 4 and is clamped; its error e goes by the shares W (7, 3, 5
// and 1 for Floyd-Steinberg) right and to the next row's cells x - 1, x and x + 1, of which
// x - 1 is complete here.
// Alpha: the picture has transparent pixels; without them the kernel does nothing more.
template <bool Alpha, DiffusionWeights W = floyd_steinberg>
[[gnu::always_inline]] inline void convert_pixel(const KernelTables& t, RowWork& r,
                                                 std::int64_t x) {
    const Lanes pixel = load_lanes(r.pixels + x);
    const Lanes v = take_cell(pixel, r.carry, clamp_low, clamp_high);
    const Lanes q = v >> part_shift;
    const auto part = static_cast<std::uint32_t>(t.parts[q[0] + part_y] + t.parts[q[1] + part_cr] +
                                                 t.parts[q[2] + part_cb]);
    const std::uint32_t record = record_at(t, part, [&v](int k) { return v[k]; });
    Lanes d;
    const std::uint32_t i = nearer(t, v, record & 0xFF, record >> 8, &d);
    // A transparent pixel (fourth lane -1) takes its slot and spreads no error; what reached
    // its cell is dropped.
    Wrapping e = error_of(d, t.strength);
    r.index[x] = static_cast<std::uint8_t>(i);
    if constexpr (Alpha) {
        e &= ~wrapping(hidden_lanes(pixel));
        r.index[x] = pixel[3] != 0 ? t.transparent_slot : r.index[x];
    }
    store_cells(r.next + x - 1, spread<W>(r, e, load_cells(r.cur + x + 1)));
}

// Two rows of a group in one vector, row a in the low four lanes and row a + 1 in the high four:
// their clamps, distances, errors and cells are worked out together, and only the table reads
// are each row's own. The four rows of a group are two such pairs.
struct RowPair {
    Wrapping carry, gather0, gather1;
};

inline Lanes load_two(const Ycc4* low, const Ycc4* high) {
    const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(low));
    return std::bit_cast<Lanes>(
        _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(l), reinterpret_cast<const double*>(high))));
}
inline void store_two(Ycc4* low, Ycc4* high, Wrapping v) {
    const auto m = std::bit_cast<__m128i>(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(low), m);
    _mm_storeh_pd(reinterpret_cast<double*>(high), _mm_castsi128_pd(m));
}

inline RowPair join_rows(const RowWork& a, const RowWork& b) {
    const auto join = [](Wrapping low, Wrapping high) {
        return std::bit_cast<Wrapping>(
            _mm_unpacklo_epi64(std::bit_cast<__m128i>(low), std::bit_cast<__m128i>(high)));
    };
    return RowPair{join(a.carry, b.carry), join(a.gather0, b.gather0), join(a.gather1, b.gather1)};
}
inline void split_rows(const RowPair& p, RowWork& a, RowWork& b) {
    const auto high = [](Wrapping w) {
        const auto m = std::bit_cast<__m128i>(w);
        return std::bit_cast<Wrapping>(_mm_unpackhi_epi64(m, m));
    };
    a.carry = p.carry;
    a.gather0 = p.gather0;
    a.gather1 = p.gather1;
    b.carry = high(p.carry);
    b.gather0 = high(p.gather0);
    b.gather1 = high(p.gather1);
}

// The part of the row of a pair whose lanes start at Lane: q holds each row's y >> 4, cr >> 4
// and cb >> 4 with their places in the part tables added, each lane taken out on its own.
template <int Lane> inline std::uint32_t pair_part(const KernelTables& t, __m128i q) {
    return static_cast<std::uint32_t>(t.parts[_mm_extract_epi16(q, Lane)] +
                                      t.parts[_mm_extract_epi16(q, Lane + 1)] +
                                      t.parts[_mm_extract_epi16(q, Lane + 2)]);
}

// One step of a pair, as convert_pixel does it for each of its rows (see there): pixels, cells
// and indices are those of each row's own column.
template <bool Alpha, DiffusionWeights W = floyd_steinberg>
[[gnu::always_inline]] inline void
convert_pair(const KernelTables& t, RowPair& p, const Ycc4* pixel_a, const Ycc4* pixel_b,
             const Ycc4* cur_a, const Ycc4* cur_b, Ycc4* next_a, Ycc4* next_b,
             std::uint8_t* index_a, std::uint8_t* index_b) {
    const Lanes places = {part_y, part_cr, part_cb, 0, part_y, part_cr, part_cb, 0};
    const Lanes pixels = load_two(pixel_a, pixel_b);
    const Lanes v = take_cell(pixels, p.carry, pair_clamp_low, pair_clamp_high);
    const auto q = std::bit_cast<__m128i>((v >> part_shift) + places);
    const std::uint32_t ra = record_at(t, pair_part<0>(t, q), [&v](int k) { return v[k]; });
    const std::uint32_t rb = record_at(t, pair_part<4>(t, q), [&v](int k) { return v[4 + k]; });
    const std::uint32_t fa = ra & 0xFF;
    const std::uint32_t sa = ra >> 8;
    const std::uint32_t fb = rb & 0xFF;
    const std::uint32_t sb = rb >> 8;
    const auto vv = std::bit_cast<__m128i>(v);
    const __m128i df =
        _mm_sub_epi16(vv, std::bit_cast<__m128i>(load_two(t.palette + fa, t.palette + fb)));
    const __m128i ds =
        _mm_sub_epi16(vv, std::bit_cast<__m128i>(load_two(t.palette + sa, t.palette + sb)));
    // Each row's distance to f and to s, in both 32-bit lanes of its half.
    const auto weights = std::bit_cast<__m128i>(t.weights);
    const __m128i pf = _mm_madd_epi16(df, _mm_mullo_epi16(df, weights));
    const __m128i ps = _mm_madd_epi16(ds, _mm_mullo_epi16(ds, weights));
    const __m128i to_f = _mm_add_epi32(pf, _mm_shuffle_epi32(pf, 0xB1));
    const __m128i to_s = _mm_add_epi32(ps, _mm_shuffle_epi32(ps, 0xB1));
    // All ones in a row's half when its s is strictly nearer.
    const __m128i take_s = _mm_cmpgt_epi32(to_f, to_s);
    const __m128i d = _mm_xor_si128(df, _mm_and_si128(_mm_xor_si128(df, ds), take_s));
    const int taken = _mm_movemask_ps(_mm_castsi128_ps(take_s));
    *index_a = static_cast<std::uint8_t>((taken & 1) != 0 ? sa : fa);
    *index_b = static_cast<std::uint8_t>((taken & 4) != 0 ? sb : fb);
    Wrapping e = error_of(std::bit_cast<Lanes>(d), t.strength);
    if constexpr (Alpha) {
        e &= ~wrapping(hidden_lanes(pixels));
        *index_a = pixels[3] != 0 ? t.transparent_slot : *index_a;
        *index_b = pixels[7] != 0 ? t.transparent_slot : *index_b;
    }
    store_two(next_a, next_b, spread<W>(p, e, wrapping(load_two(cur_a, cur_b))));
}

// Steps s0 to s1 - 1 of a group of four rows that lie `Stride` apart, all of them inside their
// rows: one pointer for each kind of row reaches every row at a constant offset.
template <std::int64_t Stride, bool Alpha, DiffusionWeights W = floyd_steinberg>
void convert_pairs(const KernelTables& tables, RowWork* r, std::int64_t s0, std::int64_t s1) {
    // A copy of its own, whose address goes nowhere: the stores of indices, which may reach
    // anything, then do not make every step load the tables' places again.
    const KernelTables t = tables;
    const Ycc4* const pixels = r[0].pixels;
    const Ycc4* const first_cur = r[0].cur;
    Ycc4* const cells = r[0].next;
    std::uint8_t* const index = r[0].index;
    RowPair p01 = join_rows(r[0], r[1]);
    RowPair p23 = join_rows(r[2], r[3]);
    constexpr std::int64_t s = Stride;
    constexpr std::int64_t lag = row_lag;
    for (std::int64_t x = s0; x < s1; ++x) {
        convert_pair<Alpha, W>(t, p01, pixels + x, pixels + s + x - lag, first_cur + x + 1,
                               cells + x - lag + 1, cells + x - 1, cells + s + x - lag - 1,
                               index + x, index + s + x - lag);
        convert_pair<Alpha, W>(t, p23, pixels + 2 * s + x - 2 * lag, pixels + 3 * s + x - 3 * lag,
                               cells + s + x - 2 * lag + 1, cells + 2 * s + x - 3 * lag + 1,
                               cells + 2 * s + x - 2 * lag - 1, cells + 3 * s + x - 3 * lag - 1,
                               index + 2 * s + x - 2 * lag, index + 3 * s + x - 3 * lag);
    }
    split_rows(p01, r[0], r[1]);
    split_rows(p23, r[2], r[3]);
}

// Runs steps t0 to t1 - 1 of a group of K rows over `width` columns: at step s row j converts
// column s - j * row_lag, when that lies in the row. The group's rows go from step 0 to step
// width + (K - 1) * row_lag; rows[j].next must be rows[j + 1].cur.
// With Stride > 0 the rows lie that far apart in each of their buffers (row j's pixels at row
// 0's + j * Stride, its index too, and its next cells at row 0's next + j * Stride).
template <int K, std::int64_t Stride = 0, bool Alpha = false, DiffusionWeights W = floyd_steinberg>
void convert_group(const DiffusionTables& tables, RowWork* rows, std::int64_t width,
                   std::int64_t t0, std::int64_t t1) {
    const KernelTables t = kernel_tables(tables);
    RowWork r[static_cast<std::size_t>(K)];
    for (int j = 0; j < K; ++j) {
        r[j] = rows[static_cast<std::size_t>(j)];
    }
    // Every row is named by a constant, so that the rows' state can live in registers.
    const auto edge_pixel = [&](RowWork& row, std::int64_t x) {
        if (x == 0) {
            start_row(row);
        }
        if (x >= 0 && x < width) {
            convert_pixel<Alpha, W>(t, row, x);
            if (x == width - 1) {
                finish_row(row, width);
            }
        }
    };
    const auto edge_step = [&](std::int64_t step) {
        [&]<int... J>(std::integer_sequence<int, J...>) {
            (edge_pixel(r[J], step - J * row_lag), ...);
        }
        (std::make_integer_sequence<int, K>{});
    };
    // In the middle every row has a column at each step, and none starts or ends.
    const std::int64_t full_from = (K - 1) * row_lag + 1;
    const std::int64_t full_to = width - 1;
    for (std::int64_t s = t0; s < t1;) {
        if (s < full_from || s >= full_to) {
            edge_step(s++);
            continue;
        }
        const std::int64_t end = t1 < full_to ? t1 : full_to;
        if constexpr (K == 4 && Stride > 0) {
            convert_pairs<Stride, Alpha, W>(t, r, s, end);
            s = end;
            continue;
        }
        for (; s < end; ++s) {
            [&]<int... J>(std::integer_sequence<int, J...>) {
                (convert_pixel<Alpha, W>(t, r[J], s - J * row_lag), ...);
            }
            (std::make_integer_sequence<int, K>{});
        }
    }
    for (int j = 0; j < K; ++j) {
        rows[static_cast<std::size_t>(j)] = r[j];
    }
}

} // namespace vexa
