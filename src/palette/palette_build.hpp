// SPDX-License-Identifier: MIT
// The output palette: the fixed system palette or one built from the image's colours.
#pragma once

#include "platform/streams.hpp"

#include <cstdint>

namespace vexa {

// The fixed 16-colour table, as red, green and blue columns.
struct SystemPalette {
    std::int16_t r[16];
    std::int16_t g[16];
    std::int16_t b[16];
};
extern const SystemPalette system_palette;

// Fills out_image's palette (entries below pal_size) in RGB and Ycc. The stream stands at the
// first pixel byte before and after.
void build_palette(InStream& in);
void load_system_palette();
void build_optimised_palette(InStream& in);

} // namespace vexa
