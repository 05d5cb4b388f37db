// SPDX-License-Identifier: MIT
// What every converted pixel reads besides its own rows, whichever diffusion converts it.
#pragma once

#include "reduce/nearest_cells.hpp"

#include <cstdint>

namespace vexa {

struct DiffusionTables {
    NearestCells* cells = nullptr;
    const Ycc4* palette = nullptr;     // the entries' Ycc
    std::int16_t strength = 9;         // -s, in tenths
    std::uint8_t transparent_slot = 0; // the index of the pixels flagged transparent
    bool alpha = false;                // whether any pixel is flagged transparent
};

} // namespace vexa
