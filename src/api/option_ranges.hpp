// SPDX-License-Identifier: MIT
// The numeric options and the values each takes, for the command line and the library alike.
#pragma once

#include "types/vexa_types.hpp"

#include <cstdint>

namespace vexa {

struct OptionRange {
    const char* keyword; // without its dash
    std::int16_t Options::*field;
    std::int16_t low;
    std::int16_t high;
    bool may_be_unset; // -1 stands for "not given"
};

// In the order the command line tries the keywords; "sysc", "nomes" and "pal" stand between
// psiz and y. -bit takes only 1, 4 and 8 of its range.
inline constexpr OptionRange option_ranges[] = {
    {"bit", &Options::bit, 1, 8, true},
    {"psiz", &Options::psiz, 2, 64, true},
    {"y", &Options::y, 1, 8, true},
    {"r", &Options::r, 1, 8, true},
    {"b", &Options::b, 1, 8, true},
    {"f", &Options::f, 0, 10, false},
    {"l", &Options::l, 1, 20, true},
    {"s", &Options::s, 0, 10, true},
    {"alpha", &Options::alpha, 1, 255, false},
};

// A value the option takes (the "not given" mark aside).
inline bool in_range(const OptionRange& range, std::int16_t value) {
    if (value < range.low || value > range.high) {
        return false;
    }
    // There is no 2-bit or other in-between output.
    return range.field != &Options::bit || value == 1 || value == 4 || value == 8;
}

} // namespace vexa
