// SPDX-License-Identifier: MIT
#include "palette/build_tables.hpp"

namespace vexa {

void place_fixed_entries(RunContext& c) {
    ImageDesc& out_image = c.out_image;
    const std::uint32_t* pal_spec = c.pal_spec;
    const int P = out_image.pal_size;
    const int X = c.settings.pal_x_count;
    const int n = c.settings.pal_spec_count - X; // pinned colours, at positions 0..n-1
    const int A = P - X;                         // entries the build produced

    // Optimised colours standing in specified slots move, in order, to the free slots among
    // 0..n-1 and A..P-1; those already in free slots stay.
    auto is_free = [pal_spec](int slot) { return (pal_spec[slot] & SPEC_FREE) != 0; };
    int s = n;
    auto fill = [&](int i) {
        if (!is_free(i)) {
            return;
        }
        while (s < 255 && is_free(s)) {
            ++s;
        }
        out_image.pal_r[i] = out_image.pal_r[s];
        out_image.pal_g[i] = out_image.pal_g[s];
        out_image.pal_b[i] = out_image.pal_b[s];
        ++s;
    };
    for (int i = 0; i < n; ++i) {
        fill(i);
    }
    for (int i = A; i < P; ++i) {
        fill(i);
    }

    for (int i = 0; i < P; ++i) {
        const std::uint32_t word = pal_spec[i];
        if ((word & SPEC_FREE) != 0) {
            continue;
        }
        if ((word & SPEC_RESERVED) != 0) {
            out_image.pal_r[i] = out_image.pal_g[i] = out_image.pal_b[i] = 0;
        } else {
            out_image.pal_r[i] = static_cast<std::uint8_t>(word >> 16);
            out_image.pal_g[i] = static_cast<std::uint8_t>(word >> 8);
            out_image.pal_b[i] = static_cast<std::uint8_t>(word);
        }
    }
}

} // namespace vexa
