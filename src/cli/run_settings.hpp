// SPDX-License-Identifier: MIT
// The run's settings: every option value, both file names and the palette specification.
#pragma once

#include <cstdint>

namespace vexa {

struct RunSettings {
    std::int16_t bit = -1;  // -1: not given
    std::int16_t psiz = -1; // -1: not given
    std::int16_t sysc = 0;
    std::int16_t messages = 1;
    std::int16_t pal_spec_count = 0;
    std::int16_t pal_x_count = 0;
    std::int16_t y = 6;
    std::int16_t r = 4;
    std::int16_t b = 4;
    std::int16_t f = 1;
    std::int16_t l = -1; // -1: not given
    std::int16_t s = 9;
    const char* infile = nullptr;
    const char* outfile = nullptr;
};

inline constexpr std::uint32_t SPEC_FREE = 0x10000000;
inline constexpr std::uint32_t SPEC_RESERVED = 0x20000000;
inline constexpr std::uint32_t SPEC_MOVABLE = 0x40000000;

extern RunSettings settings;
// One word per output palette slot: a pinned colour 0x00RRGGBB, SPEC_FREE or SPEC_RESERVED.
extern std::uint32_t pal_spec[256];

// Back to the state of a fresh process (settings at their defaults, pal_spec all 0).
void reset_run_settings();

// Returns 0 when the command line is usable.
int parse_options(int argc, const char* const* argv);
// Returns 0 when the text is accepted, 1 when it is rejected.
int parse_pal_spec(const char* text);
// Reads one token at *position (x-run or hex-digit run, at most 6) into token, advancing.
void read_pal_token(const char** position, char token[7]);
// Converts an option value: blanks, a sign, decimal digits; low 16 bits, signed.
std::int16_t option_value(const char* text);

void print_usage();
void choose_output_format();

} // namespace vexa
