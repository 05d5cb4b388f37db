// Error-diffusion conversion: every pixel to its nearest usable entry, Floyd-Steinberg in Ycc.
#pragma once

#include "platform/streams.hpp"

namespace vexa {

// Reads the pixel data from the input's position and writes the output's pixel rows.
void convert_image(InStream& in, OutStream& out);

} // namespace vexa
