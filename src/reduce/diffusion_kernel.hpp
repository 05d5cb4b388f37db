// SPDX-License-Identifier: MIT
// The inner loop of the error diffusion: a group of rows converted side by side in one thread.
//
// Each pixel's colour depends on its left neighbour through a chain of additions and three
// table reads; run alone, a row waits on that chain at every pixel. A row needs the row above
// it only up to three columns ahead, so the rows of a group run staggered by `row_lag` columns
// in one loop and the processor overlaps their chains. A pixel's three components travel
// together in the lanes of one vector, whose 16-bit lanes wrap as the error cells must.
#pragma once

#include "reduce/nearest_cells.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexa {

// Columns by which each row of a group runs behind the row above it. Row j + 1 at column x
// reads the cell that row j completes when it converts column x + 2.
inline constexpr std::int64_t row_lag = 3;
inline constexpr int max_group_rows = 4;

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

// One pixel's or one cell's y, cr, cb and a zero, as the rows and tables store them.
struct Ycc4 {
    std::int16_t v[4];
};

// Into and out of the low four lanes, the others zero.
inline Lanes load_lanes(const Ycc4* p) {
#if defined(__SSE2__)
    return std::bit_cast<Lanes>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
#else
    Lanes l = {};
    std::memcpy(&l, p, sizeof(Ycc4));
    return l;
#endif
}
inline Wrapping load_cells(const Ycc4* p) {
    return wrapping(load_lanes(p));
}
inline void store_cells(Ycc4* p, Wrapping w) {
#if defined(__SSE2__)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), std::bit_cast<__m128i>(w));
#else
    std::memcpy(p, &w, sizeof(Ycc4));
#endif
}

inline Lanes lanes_max(Lanes a, Lanes b) {
#if defined(__SSE2__)
    return std::bit_cast<Lanes>(
        _mm_max_epi16(std::bit_cast<__m128i>(a), std::bit_cast<__m128i>(b)));
#else
    return a > b ? a : b;
#endif
}
inline Lanes lanes_min(Lanes a, Lanes b) {
#if defined(__SSE2__)
    return std::bit_cast<Lanes>(
        _mm_min_epi16(std::bit_cast<__m128i>(a), std::bit_cast<__m128i>(b)));
#else
    return a < b ? a : b;
#endif
}
// The high 16 bits of each lane (taken as unsigned) times m.
inline Lanes lanes_mul_high(Lanes a, std::uint16_t m) {
#if defined(__SSE2__)
    return std::bit_cast<Lanes>(
        _mm_mulhi_epu16(std::bit_cast<__m128i>(a), _mm_set1_epi16(static_cast<std::int16_t>(m))));
#else
    Lanes r = {};
    for (int k = 0; k < 8; ++k) {
        r[k] = static_cast<std::int16_t>(
            static_cast<std::uint32_t>(static_cast<std::uint16_t>(a[k])) * m >> 16);
    }
    return r;
#endif
}

// What every pixel reads besides its own rows.
struct DiffusionTables {
    NearestCells* cells = nullptr;
    const Ycc4* palette = nullptr; // the entries' Ycc
    std::int16_t strength = 9;     // -s, in tenths
};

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
    const std::int32_t* y_part;
    const std::int32_t* cr_part;
    const std::int32_t* cb_part;
    const Ycc4* palette;
    NearestCells* cells;
    Lanes weights; // wy, wr, wb, 0 twice
    std::int16_t strength;
};

inline KernelTables kernel_tables(const DiffusionTables& t) {
    const auto wy = static_cast<std::int16_t>(t.cells->wy);
    const auto wr = static_cast<std::int16_t>(t.cells->wr);
    const auto wb = static_cast<std::int16_t>(t.cells->wb);
    return KernelTables{t.cells->grid_of.get(),
                        t.cells->grids.get(),
                        t.cells->y_part + 80,
                        t.cells->cr_part + 160,
                        t.cells->cb_part + 160,
                        t.palette,
                        t.cells,
                        Lanes{wy, wr, wb, 0, wy, wr, wb, 0},
                        t.strength};
}

// Of candidates f and s (f first in the search's order), the one nearer to v, f on a tie, and
// v's difference to it. Both distances are worked out side by side in one vector, and the
// choice is made by masks: the branch it would take is too often mispredicted.
[[gnu::always_inline]] inline std::uint32_t nearer(const KernelTables& t, Lanes v, std::uint32_t f,
                                                   std::uint32_t s, Lanes* difference) {
#if defined(__SSE2__)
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
#else
    const Lanes df = v - load_lanes(t.palette + f);
    const Lanes ds = v - load_lanes(t.palette + s);
    const auto distance = [&t](Lanes d) {
        return t.weights[0] * d[0] * d[0] + t.weights[1] * d[1] * d[1] + t.weights[2] * d[2] * d[2];
    };
    const bool take_s = distance(ds) < distance(df);
    *difference = take_s ? ds : df;
    return take_s ? s : f;
#endif
}

// Converts column x of a row. The cell takes the row above's shares and 7 from the left; the
// pixel takes up (cell + 8) >> 4 and is clamped; its error e goes 7 e right and 3, 5 and 1 e to
// the next row's cells x - 1, x and x + 1, of which x - 1 is complete here. e is the
// difference to the entry times the strength, / 10 toward zero: for |d| s <= 38400,
// (|d| s * 52429) >> 19 is |d| s / 10.
[[gnu::always_inline]] inline void convert_pixel(const KernelTables& t, RowWork& r,
                                                 std::int64_t x) {
    const Lanes low = {-1280, -2560, -2560, 0, 0, 0, 0, 0};
    const Lanes high = {3840, 2560, 2560, 0, 0, 0, 0, 0};
    Lanes v = load_lanes(r.pixels + x) + (lanes(r.carry + 8) >> 4);
    v = lanes_min(lanes_max(v, low), high);
    const Lanes q = v >> 4;
    const std::int32_t part = t.y_part[q[0]] + t.cr_part[q[1]] + t.cb_part[q[2]];
    const auto cell = static_cast<std::size_t>(part >> 8);
    const auto sub = static_cast<std::uint32_t>(part & 255);
    const std::uint16_t grid =
        std::atomic_ref<std::uint16_t>(t.grid_of[cell]).load(std::memory_order_acquire);
    std::uint32_t record = t.grids[std::size_t{grid} * grid_records + sub];
    if ((record & sub_marker) != 0) [[unlikely]] {
        const auto i =
            static_cast<std::uint32_t>(nearest_off_table(t.cells, cell, sub, v[0], v[1], v[2]));
        record = i | i << 8;
    }
    Lanes d;
    const std::uint32_t i = nearer(t, v, record & 0xFF, record >> 8, &d);
    const Lanes sign = d >> 15;
    const Wrapping size = wrapping((d ^ sign) - sign) * static_cast<std::uint16_t>(t.strength);
    const Lanes scaled = lanes_mul_high(lanes(size), 52429) >> 3;
    const Wrapping e = wrapping((scaled ^ sign) - sign);
    r.index[x] = static_cast<std::uint8_t>(i);
    store_cells(r.next + x - 1, r.gather0 + e * 3);
    r.gather0 = r.gather1 + e * 5;
    r.gather1 = e;
    r.carry = load_cells(r.cur + x + 1) + (e << 3) - e;
}

// Runs steps t0 to t1 - 1 of a group of K rows over `width` columns: at step s row j converts
// column s - j * row_lag, when that lies in the row. The group's rows go from step 0 to step
// width + (K - 1) * row_lag; rows[j].next must be rows[j + 1].cur.
template <int K>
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
            convert_pixel(t, row, x);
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
        for (; s < end; ++s) {
            [&]<int... J>(std::integer_sequence<int, J...>) {
                (convert_pixel(t, r[J], s - J * row_lag), ...);
            }
            (std::make_integer_sequence<int, K>{});
        }
    }
    for (int j = 0; j < K; ++j) {
        rows[static_cast<std::size_t>(j)] = r[j];
    }
}

} // namespace vexa
