// SPDX-License-Identifier: MIT
// PNG output: an IndexSink that writes the reduced picture to a ByteSink as an indexed PNG of the
// chosen depth (1, 4 or 8 bits) with the palette of pal_size entries and the BMP's indices.
#pragma once

#include "types/vexa_types.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace vexa {

// PNG rows run from the top down. Rows that come bottom up (a BMP of positive height) are
// packed into an anonymous scratch file and encoded from the top in finish(), so memory stays
// independent of the picture's height; rows that come top down are encoded as they come.
// The sink refuses a picture without rows at its start (png_without_rows, naming name): a PNG
// holds at least one row. This is the same check, for a caller that wants it earlier.
Status png_sink_takes(std::uint32_t height, const std::string& name);

std::unique_ptr<IndexSink> png_sink(ByteSink& out, const std::string& name = {});

} // namespace vexa
