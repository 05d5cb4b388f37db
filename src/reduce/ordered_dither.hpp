// SPDX-License-Identifier: MIT
// Ordered dithering for any palette: each pixel takes its nearest usable entry or the partner
// entry that best mixes with it toward the pixel, by a 16 x 16 threshold map. A pixel's index
// depends on nothing but its colour and its place, so a change in one part of a picture leaves
// the rest as it was, and rows can be converted by any thread.
#pragma once

#include "reduce/diffusion_rows.hpp"

#include <cstdint>

namespace vexa {

// The threshold of map cell (x, y), 0 to 255: the recursive Bayer map, every level spread as
// evenly as can be over each 2^k square.
std::uint8_t ordered_threshold(std::uint32_t x, std::uint32_t y);

// -s (0 to 10) sets the spread: the share of the partner in a pixel at fraction a of the way
// from the nearest entry to it is about 0.5 + (a - 0.5) * 10 / s, within 0 and 1; at 0 every
// pixel takes its nearest entry.
Status convert_ordered(const DiffusionTables& tables, const RowShape& shape, std::uint32_t helpers,
                       RowTraffic& traffic);

} // namespace vexa
