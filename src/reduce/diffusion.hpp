// SPDX-License-Identifier: MIT
// Error-diffusion conversion: every pixel to its nearest usable entry, Floyd-Steinberg in Ycc.
#pragma once

#include "platform/streams.hpp"

#include <cstdint>

namespace vexa {

// Reads the pixel data from the input's position and writes the output's pixel rows; large
// pictures are converted by several threads, with the same output.
void convert_image(InStream& in, OutStream& out);

// The same with a given number of converting threads; 0 converts row after row in this thread.
void convert_image_with(InStream& in, OutStream& out, std::uint32_t workers);

} // namespace vexa
