// SPDX-License-Identifier: MIT
// The texts of the command line's values, read as the tool has always read them.
#pragma once

#include <cstdint>

namespace vexa {

// Converts an option value: blanks, a sign, decimal digits; low 16 bits, signed.
std::int16_t option_value(const char* text);

// Reads one -pal token at *position (x-run or hex-digit run, at most 6) into token, advancing.
void read_pal_token(const char** position, char token[7]);

} // namespace vexa
