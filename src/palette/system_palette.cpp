// SPDX-License-Identifier: MIT
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/color_model.hpp"
#include "palette/palette_build.hpp"
#include "platform/console.hpp"

namespace vexa {

// Entries 0-7: bit 0 of the index turns blue on, bit 1 red, bit 2 green, at 255; entry 8 is
// grey 192; entries 9-15 repeat entries 1-7 at 128.
const SystemPalette system_palette = {
    {0, 0, 255, 255, 0, 0, 255, 255, 192, 0, 128, 128, 0, 0, 128, 128},
    {0, 0, 0, 0, 255, 255, 255, 255, 192, 0, 0, 0, 128, 128, 128, 128},
    {0, 255, 0, 255, 0, 255, 0, 255, 192, 128, 0, 128, 0, 128, 0, 128},
};

void load_system_palette() {
    if (settings.messages != 0) {
        out_write(texts().head_system_palette);
    }
    for (int i = 0; i < 16; ++i) {
        out_image.pal_r[i] = static_cast<std::uint8_t>(system_palette.r[i]);
        out_image.pal_g[i] = static_cast<std::uint8_t>(system_palette.g[i]);
        out_image.pal_b[i] = static_cast<std::uint8_t>(system_palette.b[i]);
    }
}

void build_palette(InStream& in) {
    if (settings.sysc != 0) {
        load_system_palette();
    } else {
        build_optimised_palette(in);
    }
    for (int i = 0; i < out_image.pal_size; ++i) {
        refresh_ycc(&out_image, i);
    }
}

} // namespace vexa
