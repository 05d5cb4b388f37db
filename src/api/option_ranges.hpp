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
    bool zero_unsets;  // a C caller's 0 stands for "not given" (it lies outside the range)
};

// In the order of the C interface's vexa_setting, whose values index it. -bit takes only 1, 4
// and 8 of its range.
inline constexpr OptionRange option_ranges[] = {
    {"bit", &Options::bit, 1, 8, true, true},
    {"psiz", &Options::psiz, 2, 64, true, true},
    {"y", &Options::y, 1, 8, true, false},
    {"r", &Options::r, 1, 8, true, false},
    {"b", &Options::b, 1, 8, true, false},
    {"f", &Options::f, 0, 10, false, false},
    {"l", &Options::l, 1, 20, true, true},
    {"s", &Options::s, 0, 10, true, false},
    {"alpha", &Options::alpha, 1, 255, false, false},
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
