// SPDX-License-Identifier: MIT
#include "reduce/ordered_dither.hpp"

#include "reduce/pointwise_rows.hpp"

#include <array>
#include <climits>
#include <cmath>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexa {

namespace {

constexpr std::uint32_t map_size = 16;

// Each doubling puts the four copies of the map below in the order 0, 2, 3, 1: the lowest bits
// of x and y give the highest digit, so that neighbours lie far apart in the order.
constexpr std::array<std::uint8_t, map_size * map_size> make_map() {
    std::array<std::uint8_t, map_size * map_size> m{};
    for (std::uint32_t y = 0; y < map_size; ++y) {
        for (std::uint32_t x = 0; x < map_size; ++x) {
            std::uint32_t v = 0;
            for (std::uint32_t bit = 1; bit < map_size; bit *= 2) {
                const bool bx = (x & bit) != 0;
                const bool by = (y & bit) != 0;
                v = v * 4 + (by ? (bx ? 1 : 3) : (bx ? 2 : 0));
            }
            m[y * map_size + x] = static_cast<std::uint8_t>(v);
        }
    }
    return m;
}

constexpr std::array<std::uint8_t, map_size* map_size> threshold_map = make_map();

// For each usable entry, the other usable entries it can mix with: their weighted differences
// from it (weight times difference, in each component), the weighted square of the difference,
// and for the search the difference as a unit vector of the weighted space, side by side by
// component and padded with zeros to a multiple of four.
struct Partners {
    std::int32_t count[max_pal_size] = {};
    struct alignas(16) Directions {
        float y[max_pal_size];
        float cr[max_pal_size];
        float cb[max_pal_size];
        float length[max_pal_size]; // |d|, weighted
    };
    Directions unit[max_pal_size] = {};
    struct Partner {
        std::int32_t wd[3];
        std::int32_t squared; // above 0: an entry of the same colour is no partner
        std::uint8_t entry;
    };
    Partner list[max_pal_size][max_pal_size] = {};
};

void make_partners(Partners& p, const NearestCells& cells) {
    bool usable[max_pal_size] = {};
    for (const LumBucket& bucket : cells.lum_buckets->bucket) {
        for (int k = 0; k < bucket.count; ++k) {
            usable[bucket.list[static_cast<std::size_t>(k)]] = true;
        }
    }
    const std::int32_t w[3] = {cells.wy, cells.wr, cells.wb};
    for (int i = 0; i < max_pal_size; ++i) {
        if (!usable[i]) {
            continue;
        }
        for (int j = 0; j < max_pal_size; ++j) {
            if (!usable[j] || j == i) {
                continue;
            }
            Partners::Partner q{};
            for (int c = 0; c < 3; ++c) {
                const std::int32_t d = cells.entries[j].v[c] - cells.entries[i].v[c];
                q.wd[c] = w[c] * d;
                q.squared += w[c] * d * d;
            }
            if (q.squared == 0) {
                continue;
            }
            q.entry = static_cast<std::uint8_t>(j);
            const int k = p.count[i]++;
            p.list[i][k] = q;
            const double length = std::sqrt(static_cast<double>(q.squared));
            p.unit[i].y[k] = static_cast<float>(q.wd[0] / length);
            p.unit[i].cr[k] = static_cast<float>(q.wd[1] / length);
            p.unit[i].cb[k] = static_cast<float>(q.wd[2] / length);
            p.unit[i].length[k] = static_cast<float>(length);
        }
    }
}

// Of the first `count` directions (a multiple of four), the one whose key k = <(dy, dcr, dcb), u>
// (the distance of the pixel along u) is above 0 and whose worth k ((1 + 2 w) k - w |d|) is the
// largest (w the noise weight), the first of equals; -1 when no key is above 0. Worked in single
// precision in the same order in every lane as in the loop without vectors.
// A mix of n and e in shares 1 - a and a leaves the mean colour off p by the distance from p to
// their line, r^2 - k^2 (r = |p - n|, k the key below), and adds a per-pixel noise of
// g (1 - 2a) = k |d| - 2 k^2 to the error of n alone. The partner minimises the first plus this
// weight times the second: measured on photographs, a quarter gives the mixes that look best
// from a distance (the blurred PSNR of bench/RESULTS.md), where the line alone (weight 0) would
// reach for far entries whose lines pass close by.
constexpr float noise_weight = 0.25F;

int best_partner(const Partners::Directions& u, std::int32_t count, float dy, float dcr,
                 float dcb) {
#if defined(__SSE2__)
    const __m128 py = _mm_set1_ps(dy);
    const __m128 pcr = _mm_set1_ps(dcr);
    const __m128 pcb = _mm_set1_ps(dcb);
    const __m128 none = _mm_set1_ps(-HUGE_VALF);
    const __m128 gain = _mm_set1_ps(1.0F + 2.0F * noise_weight);
    const __m128 cost = _mm_set1_ps(noise_weight);
    __m128 best = none;
    __m128i best_k = _mm_set1_epi32(-1);
    __m128i k = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i four = _mm_set1_epi32(4);
    for (std::int32_t j = 0; j < count; j += 4) {
        const __m128 key = _mm_add_ps(_mm_add_ps(_mm_mul_ps(py, _mm_load_ps(u.y + j)),
                                                 _mm_mul_ps(pcr, _mm_load_ps(u.cr + j))),
                                      _mm_mul_ps(pcb, _mm_load_ps(u.cb + j)));
        const __m128 ahead = _mm_cmpgt_ps(key, _mm_setzero_ps());
        const __m128 value = _mm_mul_ps(
            key, _mm_sub_ps(_mm_mul_ps(gain, key), _mm_mul_ps(cost, _mm_load_ps(u.length + j))));
        const __m128 worth = _mm_or_ps(_mm_and_ps(ahead, value), _mm_andnot_ps(ahead, none));
        const __m128 above = _mm_cmpgt_ps(worth, best);
        best = _mm_or_ps(_mm_and_ps(above, worth), _mm_andnot_ps(above, best));
        const __m128i taken = _mm_castps_si128(above);
        best_k = _mm_or_si128(_mm_and_si128(taken, k), _mm_andnot_si128(taken, best_k));
        k = _mm_add_epi32(k, four);
    }
    // Each lane holds the first of its largest keys; of the lanes, the largest, then the first
    // (-1 in every lane when none is above 0), worked in the vectors: which lane wins depends on
    // the pixel, and a branch would often guess wrong.
    __m128 top = _mm_max_ps(best, _mm_shuffle_ps(best, best, 0x4E));
    top = _mm_max_ps(top, _mm_shuffle_ps(top, top, 0xB1));
    const __m128i at_top = _mm_castps_si128(_mm_cmpeq_ps(best, top));
    __m128i first = _mm_or_si128(_mm_and_si128(at_top, best_k),
                                 _mm_andnot_si128(at_top, _mm_set1_epi32(INT32_MAX)));
    for (const int order : {0x4E, 0xB1}) {
        const __m128i other =
            order == 0x4E ? _mm_shuffle_epi32(first, 0x4E) : _mm_shuffle_epi32(first, 0xB1);
        const __m128i lower = _mm_cmplt_epi32(other, first);
        first = _mm_or_si128(_mm_and_si128(lower, other), _mm_andnot_si128(lower, first));
    }
    return _mm_cvtsi128_si32(first);
#else
    int chosen = -1;
    float top = -HUGE_VALF;
    for (std::int32_t j = 0; j < count; ++j) {
        const float key = (dy * u.y[j] + dcr * u.cr[j]) + dcb * u.cb[j];
        const float value = key * ((1.0F + 2.0F * noise_weight) * key - noise_weight * u.length[j]);
        const float worth = key > 0.0F ? value : -HUGE_VALF;
        if (worth > top) {
            top = worth;
            chosen = j;
        }
    }
    return chosen;
#endif
}

// The pixel p, its nearest entry n and a partner e at difference d = e - n: p lies at fraction
// a = <p - n, d> / |d|^2 along d (weighted), at most 1/2 since n is nearest. The partner is the
// one whose mix with n best stands for p (best_partner). The pixel then takes e where the map's
// threshold t (0..255) gives a > 1/2 + ((2t + 1) / 512 - 1/2) s / 10, worked in integers: at
// a = 1/2 half of the map takes each entry, and at s = 10 the share of e is a itself.
class Ordered final : public PointwiseRows {
  public:
    Ordered(const DiffusionTables& tables, const Partners& partners, const RowShape& shape)
        : tables_(tables), partners_(partners), height_(shape.rows),
          top_down_(shape.image != nullptr && shape.image->height < 0) {}

    void convert_row(const Ycc4* pixels, std::uint8_t* index, std::size_t width,
                     std::uint32_t row) const override {
        // The map stands on the picture, from its top row, whichever way the rows are stored.
        const std::uint32_t y = top_down_ ? row : height_ - 1 - row;
        const std::uint8_t* map = threshold_map.data() + (y % map_size) * map_size;
        const std::int32_t s = tables_.strength;
        // The nearest entries first, then the mixes, which spread 0 leaves out.
        for (std::size_t x = 0; x < width; ++x) {
            const Ycc4& p = pixels[x];
            index[x] = p.v[3] != 0 ? tables_.transparent_slot
                                   : static_cast<std::uint8_t>(
                                         nearest_in_cells(tables_.cells, p.v[0], p.v[1], p.v[2]));
        }
        if (s == 0) {
            return;
        }
        for (std::size_t x = 0; x < width; ++x) {
            const Ycc4& p = pixels[x];
            if (p.v[3] != 0) {
                continue;
            }
            const int n = index[x];
            const Ycc4& e = tables_.palette[n];
            const std::int32_t d[3] = {p.v[0] - e.v[0], p.v[1] - e.v[1], p.v[2] - e.v[2]};
            const std::int32_t padded = (partners_.count[n] + 3) & ~3;
            const int k = best_partner(partners_.unit[n], padded, static_cast<float>(d[0]),
                                       static_cast<float>(d[1]), static_cast<float>(d[2]));
            // Without a partner, list entry 0 stands in: it is weighed, never taken.
            const Partners::Partner& q = partners_.list[n][k < 0 ? 0 : k];
            // The exact <p - n, d>: the search's key is rounded.
            const std::int64_t g = std::int64_t{d[0]} * q.wd[0] + std::int64_t{d[1]} * q.wd[1] +
                                   std::int64_t{d[2]} * q.wd[2];
            const std::int64_t t = map[x % map_size];
            const std::int64_t bar = 2560 + (2 * t - 255) * s;
            // By a mask, as in the search.
            const int mixed = -static_cast<int>((k >= 0) & (g > 0) & (5120 * g > bar * q.squared));
            index[x] = static_cast<std::uint8_t>(n ^ ((n ^ q.entry) & mixed));
        }
    }

  private:
    const DiffusionTables& tables_;
    const Partners& partners_;
    std::uint32_t height_;
    bool top_down_;
};

} // namespace

std::uint8_t ordered_threshold(std::uint32_t x, std::uint32_t y) {
    return threshold_map[(y % map_size) * map_size + x % map_size];
}

Status convert_ordered(const DiffusionTables& tables, const RowShape& shape, std::uint32_t helpers,
                       RowTraffic& traffic) {
    std::unique_ptr<Partners> partners(new (std::nothrow) Partners);
    if (!partners) {
        return traffic.out_of_memory();
    }
    if (shape.rows != 0 && shape.width != 0) {
        make_partners(*partners, *tables.cells);
    }
    const Ordered rows(tables, *partners, shape);
    return convert_pointwise(rows, shape, helpers, traffic);
}

} // namespace vexa
