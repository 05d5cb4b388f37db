// SPDX-License-Identifier: MIT
// The input file's header and colour table, checked at the door.
#pragma once

#include "platform/streams.hpp"

namespace vexa {

// Both end the run with a message on any refusal. Afterwards the stream stands at the first
// byte of the pixel data, which the file is known to hold in full.
void read_bmp_header(InStream& in);
void read_bmp_palette(InStream& in);

// The input ended inside the pixel data: the message for truncated data, then the run ends.
[[noreturn]] void report_pixel_data_short(const char* name);

} // namespace vexa
