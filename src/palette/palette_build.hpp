// SPDX-License-Identifier: MIT
// The output palette: the fixed system palette or one built from the image's colours.
#pragma once

#include "model/run_context.hpp"

#include <cstdint>

namespace vexa {

// The fixed 16-colour table, as red, green and blue columns.
struct SystemPalette {
    std::int16_t r[16];
    std::int16_t g[16];
    std::int16_t b[16];
};
extern const SystemPalette system_palette;

// Fills the output palette (entries below pal_size) in RGB and Ycc; the optimised build reads
// the picture's rows once.
Status build_palette(RunContext& c, RowSource& source);
void load_system_palette(RunContext& c);
Status build_optimised_palette(RunContext& c, RowSource& source);

} // namespace vexa
