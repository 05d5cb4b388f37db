// SPDX-License-Identifier: MIT
#include "palette/build_tables.hpp"

#include <cstring>

namespace vexa {

void refine_centroids(RunContext& c, BuildTables& t, std::int16_t first, int shift,
                      bool keep_empty) {
    c.phase(keep_empty ? Phase::dispersed_centroids : Phase::frequent_centroids);
    ImageDesc& out_image = c.out_image;
    const int last = t.pal_count;
    for (int k = first; k < last; ++k) {
        t.centroid_sums[k] = ColorSum{};
    }
    // The entry that takes the pixels of each cell at the pass's precision: the first whose
    // cell it is (cell_none: no entry). Cells are numbered as fine cells, shifted for 4 bits.
    constexpr std::uint8_t cell_none = 0xFF;
    const int bits = 8 - shift;
    std::uint8_t owner[32 * 32 * 32];
    std::memset(owner, cell_none, std::size_t{1} << (3 * bits));
    auto cell_of = [shift, bits](int r, int g, int b) {
        return (r >> shift) << (2 * bits) | (g >> shift) << bits | (b >> shift);
    };
    for (int k = last - 1; k >= first; --k) {
        owner[cell_of(out_image.pal_r[k], out_image.pal_g[k], out_image.pal_b[k])] =
            static_cast<std::uint8_t>(k);
    }
    auto add = [&t](int k, std::uint64_t pixels, std::uint64_t r, std::uint64_t g,
                    std::uint64_t b) {
        ColorSum& sum = t.centroid_sums[k];
        sum.pixels += pixels;
        sum.sum_r += r;
        sum.sum_g += g;
        sum.sum_b += b;
    };
    if (first < last) {
        // Every pixel of a fine cell matches the same entries, so whole cells are added.
        for (int f = 0; f < 32 * 32 * 32; ++f) {
            const ColorSum& fine = t.fine_sums[f];
            if (fine.pixels == 0) {
                continue;
            }
            const int r = (f >> 10) << 3;
            const int g = ((f >> 5) & 31) << 3;
            const int b = (f & 31) << 3;
            const std::uint8_t k = owner[cell_of(r, g, b)];
            if (k != cell_none) {
                add(k, fine.pixels, fine.sum_r, fine.sum_g, fine.sum_b);
            }
        }
    }
    for (int k = first; k < last; ++k) {
        const ColorSum& sum = t.centroid_sums[k];
        // Frequent entries always own pixels; an empty one (dispersed) keeps its colour.
        if (sum.pixels != 0) {
            out_image.pal_r[k] = static_cast<std::uint8_t>(sum.sum_r / sum.pixels);
            out_image.pal_g[k] = static_cast<std::uint8_t>(sum.sum_g / sum.pixels);
            out_image.pal_b[k] = static_cast<std::uint8_t>(sum.sum_b / sum.pixels);
        }
        refresh_ycc(&out_image, k);
        c.line(PaletteLine{EntryKind::plain, k, out_image.pal_r[k], out_image.pal_g[k],
                           out_image.pal_b[k], 0, 0, 0, 0});
    }
}

} // namespace vexa
