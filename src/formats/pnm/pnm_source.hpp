// SPDX-License-Identifier: MIT
// PNM input: PBM, PGM and PPM, plain (text) and raw. A PBM is a 1-bit picture in black and
// white, a PGM an 8-bit grey one and a PPM a 24-bit one, served bottom row first, so that each
// is reduced exactly as the usual bottom-up BMP of the same pixels would be.
#pragma once

#include "types/vexa_types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vexa {

class InStream;

// "P1" to "P6" followed by white space or a comment.
bool has_pnm_signature(const std::uint8_t* head, std::size_t size);

// Samples of maxval 255 are taken as they are, of maxval 65535 by their high byte, and of any
// other maxval as round(v x 255 / maxval); a sample above maxval counts as maxval.
std::uint8_t scale_pnm_sample(std::uint32_t value, std::uint32_t maxval);

// Reads the header from the stream's position on (a damaged one: bad_pnm; pixel data that ends
// early: pixel_data_short). A raw file's rows are then read from the stream where they stand
// (the stream must outlive the source); a plain file is read whole at once into an anonymous
// scratch file, so that memory stays independent of the picture's height. A picture of more
// than max_pixels pixels (0: no limit) is refused (too_many_pixels) before its rows are read,
// and a plain one whose scratch file would not fit where it goes (scratch_space).
Expected<std::unique_ptr<RowSource>> open_pnm_source(InStream& in, std::uint64_t max_pixels);

} // namespace vexa
