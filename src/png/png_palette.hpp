// SPDX-License-Identifier: MIT
// The palette of an indexed PNG as palette-file entries: for -pal @FILE and load_palette.
#pragma once

#include "types/vexa_types.hpp"

#include <string>
#include <vector>

namespace vexa {

// The PLTE colours up to the highest index a pixel uses (an index beyond them is black), in
// order. A PNG that is not indexed is bad_palette_file; a damaged one bad_png.
Expected<std::vector<PalEntry>> load_png_palette(const std::string& path);

// The palette of a file: an indexed PNG here, any other format by load_palette_file.
Expected<std::vector<PalEntry>> load_any_palette_file(const std::string& path);

} // namespace vexa
