// SPDX-License-Identifier: MIT
#include "palette/palette_build.hpp"

namespace vexa {

// Entries 0-7: bit 0 of the index turns blue on, bit 1 red, bit 2 green, at 255; entry 8 is
// grey 192; entries 9-15 repeat entries 1-7 at 128.
const SystemPalette system_palette = {
    {0, 0, 255, 255, 0, 0, 255, 255, 192, 0, 128, 128, 0, 0, 128, 128},
    {0, 0, 0, 0, 255, 255, 255, 255, 192, 0, 0, 0, 128, 128, 128, 128},
    {0, 255, 0, 255, 0, 255, 0, 255, 192, 128, 0, 128, 0, 128, 0, 128},
};

void load_system_palette(RunContext& c) {
    c.phase(Phase::system_palette);
    for (int i = 0; i < 16; ++i) {
        c.out_image.pal_r[i] = static_cast<std::uint8_t>(system_palette.r[i]);
        c.out_image.pal_g[i] = static_cast<std::uint8_t>(system_palette.g[i]);
        c.out_image.pal_b[i] = static_cast<std::uint8_t>(system_palette.b[i]);
    }
}

Status build_palette(RunContext& c, RowSource& source) {
    if (c.settings.sysc != 0) {
        load_system_palette(c);
    } else {
        Status built = build_optimised_palette(c, source);
        if (!built) {
            return built;
        }
    }
    for (int i = 0; i < c.out_image.pal_size; ++i) {
        refresh_ycc(&c.out_image, i);
    }
    return {};
}

} // namespace vexa
