// SPDX-License-Identifier: MIT
#include "reduce/ordered_dither.hpp"

#include "reduce/pointwise_rows.hpp"

#include <array>
#include <memory>
#include <new>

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
// from it (weight times difference, in each component) and the weighted square of the
// difference.
struct Partners {
    std::int32_t count[max_pal_size] = {};
    struct Partner {
        std::int32_t wd[3];
        std::int32_t squared; // above 0: an entry of the same colour is no partner
        double inverse;       // 1 / squared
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
            q.inverse = 1.0 / q.squared;
            q.entry = static_cast<std::uint8_t>(j);
            p.list[i][p.count[i]++] = q;
        }
    }
}

// The pixel p, its nearest entry n and a partner e at difference d = e - n: p lies at fraction
// a = <p - n, d> / |d|^2 along d (weighted), at most 1/2 since n is nearest. The partner chosen
// is the one whose line through n passes nearest to p, the largest <p - n, d>^2 / |d|^2 with
// a > 0: the pair that best stands for p as a mix. The pixel then takes e where the map's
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
        for (std::size_t x = 0; x < width; ++x) {
            const Ycc4& p = pixels[x];
            if (p.v[3] != 0) {
                index[x] = tables_.transparent_slot;
                continue;
            }
            const int n = nearest_in_cells(tables_.cells, p.v[0], p.v[1], p.v[2]);
            const Ycc4& e = tables_.palette[n];
            const std::int32_t d[3] = {p.v[0] - e.v[0], p.v[1] - e.v[1], p.v[2] - e.v[2]};
            const Partners::Partner* best = nullptr;
            std::int32_t best_g = 0;
            double best_key = 0.0;
            const Partners::Partner* list = partners_.list[n];
            for (std::int32_t k = 0; k < partners_.count[n]; ++k) {
                const Partners::Partner& q = list[k];
                const std::int32_t g = d[0] * q.wd[0] + d[1] * q.wd[1] + d[2] * q.wd[2];
                if (g <= 0) {
                    continue;
                }
                const double key = static_cast<double>(g) * static_cast<double>(g) * q.inverse;
                if (key > best_key) {
                    best_key = key;
                    best = &q;
                    best_g = g;
                }
            }
            int chosen = n;
            if (best != nullptr) {
                const std::int64_t t = map[x % map_size];
                const std::int64_t bar = 2560 + (2 * t - 255) * s;
                if (std::int64_t{5120} * best_g > bar * best->squared) {
                    chosen = best->entry;
                }
            }
            index[x] = static_cast<std::uint8_t>(chosen);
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
