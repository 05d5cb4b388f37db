// SPDX-License-Identifier: MIT
// The output file: header, palette and packed pixel rows at 1, 4 or 8 bits.
#pragma once

#include "platform/streams.hpp"

#include <cstdint>

namespace vexa {

void write_bmp_header(OutStream& out);
void write_bmp_palette(OutStream& out);

// A pixel call takes an index 0 or more; an index below 0 ends the row (writes a partial byte).
using PixelWriter = void (*)(OutStream& out, std::int16_t index);

void select_pixel_writer(PixelWriter* writer, std::int16_t* padding);

// Writes count indices (each 0 or more) exactly as count pixel calls would.
using PixelRunWriter = void (*)(OutStream& out, const std::int16_t* indices, std::uint32_t count);

// Both routines of the output depth, chosen once per pass.
void select_pixel_writers(PixelWriter* writer, PixelRunWriter* run, std::int16_t* padding);

void reset_pixel_writers();

} // namespace vexa
