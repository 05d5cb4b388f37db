// SPDX-License-Identifier: MIT
// JPEG input through libjpeg: a colour file is served as 8-bit RGB rows and a greyscale one as
// indices into a grey palette, bottom row first, so that each is reduced exactly as the 24-bit
// or 8-bit bottom-up BMP of the same decoded pixels would be.
#pragma once

#include "types/vexa_types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vexa {

class InStream;

// The start of an image marker followed by another marker.
bool has_jpeg_signature(const std::uint8_t* head, std::size_t size);

// What the decoder may take beside the rows it hands out: a progressive file keeps all its
// coefficients, and one that needs more is refused. A file with more scans than this is
// refused as well, since every scan costs a pass over the whole picture.
inline constexpr long jpeg_memory_limit = 512L << 20;
inline constexpr int jpeg_scan_limit = 1000;

// Decodes the whole file at once into an anonymous scratch file of rows, so that every refusal
// comes back here, before any output exists: a damaged file (bad_jpeg), CMYK or YCCK colours
// (cmyk_jpeg), 12-bit samples or a file beyond the limits (unsupported_jpeg), a file that ends
// early (pixel_data_short), more pixels than max_pixels (too_many_pixels; 0: no limit), a
// scratch file that would not fit where it goes (scratch_space). The source then serves the
// rows from the scratch file; memory stays independent of the picture's height. Reads from
// the stream's position on.
Expected<std::unique_ptr<RowSource>> open_jpeg_source(InStream& in, std::uint64_t max_pixels);

} // namespace vexa
