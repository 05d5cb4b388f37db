// SPDX-License-Identifier: MIT
// The texts of the command line's values, read as the tool has always read them.
#pragma once

#include "types/vexa_types.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

// Converts an option value: blanks, a sign, decimal digits; low 16 bits, signed.
std::int16_t option_value(const char* text);

// Reads one -pal token at *position (x-run or hex-digit run, at most 6) into token, advancing.
void read_pal_token(const char** position, char token[7]);

// Where a -pal text that cannot be used goes wrong: positions count characters from 1.
struct PalFault {
    enum class Kind : std::uint8_t {
        none,
        end_expected,      // at position, a character where a comma or the end must stand
        slot_out_of_range, // the entry at position names slot, which is not 0 to 255
        slot_twice,        // the entry at position pins slot, which an earlier entry pinned
        no_free_slot,      // the entry at position finds no slot left
    };
    Kind kind = Kind::none;
    int position = 0;
    int slot = 0;
};

// parse_pal, telling where a text it refuses goes wrong.
Expected<std::vector<PalEntry>> parse_pal(const std::string& text, PalFault& fault);

} // namespace vexa
