// SPDX-License-Identifier: MIT
#include "cli/run_settings.hpp"

namespace vexa {

namespace {

// Parses the -pal text into the shared pal_spec words and the two counts in settings.
// parse_pal_spec clears that state, then cuts the text into tokens with read_pal_token, turns each
// into a colour or a reserved mark, and places it in the slot named before a colon or in the
// lowest free one. Entries placed without a number stay movable until the end, so a later numbered
// entry can still claim their slot.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return static_cast<unsigned>(c - 'a' + 10);
}

// Stops at the first character that is not a hex digit, so an "x" token gives 0. Tokens hold at
// most six digits, which keeps the value within 24 bits.
std::uint32_t token_hex(const char* token) {
    std::uint32_t value = 0;
    for (; is_hex_digit(*token); ++token) {
        value = (value << 4) | hex_value(*token);
    }
    return value;
}

// "RGB": each digit n stands for n * 16 + 15, except 0 for 0.
std::uint32_t expand_three_digits(const char* token) {
    std::uint32_t value = 0;
    for (int i = 0; i < 3; ++i) {
        const unsigned n = hex_value(token[i]);
        // For example "F80" gives 255, 143 and 0, that is 0xFF8F00.
        value = (value << 8) | (n == 0 ? 0u : n * 16 + 15);
    }
    return value;
}

int lowest_free_slot() {
    for (int slot = 0; slot < 256; ++slot) {
        if ((pal_spec[slot] & SPEC_FREE) != 0) {
            return slot;
        }
    }
    return -1;
}

} // namespace

// Copies one run of x or of hex digits, at most six characters, and leaves *position at the first
// character not taken. X is stored as x, so callers test for one letter only. The token is empty
// when neither kind of character stands there.
void read_pal_token(const char** position, char token[7]) {
    const char* p = *position;
    int length = 0;
    if (*p == 'x' || *p == 'X') {
        while (length < 6 && (*p == 'x' || *p == 'X')) {
            token[length++] = 'x';
            ++p;
        }
    } else {
        while (length < 6 && is_hex_digit(*p)) {
            token[length++] = *p++;
        }
    }
    token[length] = '\0';
    *position = p;
}

int parse_pal_spec(const char* text) {
    for (std::uint32_t& word : pal_spec) {
        word = SPEC_FREE;
    }
    settings.pal_x_count = 0;
    settings.pal_spec_count = 0;

    const char* p = text;
    int entries = 0;
    while (entries < 256 && *p != '\0') {
        char token[7];
        int slot = -1;
        read_pal_token(&p, token);
        if (*p == ':') {
            ++p;
            const std::int16_t number = option_value(token);
            // Slots lie in 0..255; any other number names no slot and is refused.
            if (number < 0 || number > 255) {
                return 1;
            }
            slot = number;
            // A slot that is neither free nor movable was already claimed by number, so naming it
            // twice is refused.
            if ((pal_spec[slot] & (SPEC_FREE | SPEC_MOVABLE)) == 0) {
                return 1;
            }
            // The colour overwrites the slot number in the same buffer, so the number has to be
            // converted first.
            read_pal_token(&p, token);
        }
        std::uint32_t word = token_hex(token);
        // This also refuses a seventh digit, which read_pal_token leaves unread.
        if (*p != ',' && *p != '\0') {
            return 1;
        }
        if (token[0] != '\0' && token[1] != '\0' && token[2] != '\0' && token[3] == '\0' &&
            token[0] != 'x') {
            word = expand_three_digits(token);
        }
        if (token[0] == 'x') {
            word = SPEC_RESERVED;
            ++settings.pal_x_count;
        }
        // With "F00,0:00F", red first lands movable in slot 0; the second entry then puts blue
        // there and red goes to slot 1, still movable.
        if (slot >= 0 && (pal_spec[slot] & SPEC_MOVABLE) != 0) {
            // The fixed entry takes the slot; the movable one there moves to the lowest free slot.
            const std::uint32_t displaced = pal_spec[slot] & ~SPEC_MOVABLE;
            pal_spec[slot] = word;
            word = displaced;
            slot = -1;
        }
        if (slot < 0) {
            slot = lowest_free_slot();
            if (slot < 0) {
                return 1;
            }
            word |= SPEC_MOVABLE;
        }
        pal_spec[slot] = word;
        if (*p == ',') {
            ++p;
        }
        ++entries;
    }
    // Stored only on success: a refused text leaves the count at 0, even though some words may
    // already be written.
    settings.pal_spec_count = static_cast<std::int16_t>(entries);
    for (std::uint32_t& word : pal_spec) {
        if ((word & SPEC_FREE) == 0) {
            word &= 0x3FFFFFFF;
        }
    }
    return 0;
}

} // namespace vexa
