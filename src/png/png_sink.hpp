// SPDX-License-Identifier: MIT
// PNG output: an IndexSink that writes the reduced picture to a ByteSink as an indexed PNG of the
// chosen depth (1, 4 or 8 bits) with the palette of pal_size entries and the BMP's indices.
#pragma once

#include "types/vexa_types.hpp"

#include <memory>

namespace vexa {

// PNG rows run from the top down. Rows that come bottom up (a BMP of positive height) are
// packed into an anonymous scratch file and encoded from the top in finish(), so memory stays
// independent of the picture's height; rows that come top down are encoded as they come.
std::unique_ptr<IndexSink> png_sink(ByteSink& out);

} // namespace vexa
