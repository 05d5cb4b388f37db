// SPDX-License-Identifier: MIT
#include "api/pal_text.hpp"
#include "model/run_context.hpp"

namespace vexa {

namespace {

// Parses the text of the -pal option into palette entries and lays entries out in a table of 256
// slot words. parse_pal walks the text with one pointer, which read_pal_token advances, and makes
// one entry per comma-separated item. It then runs load_pal_spec on a throwaway table, so a list
// that cannot be laid out is refused while its text is still at hand. load_options calls
// load_pal_spec again to fill the run's own table. In that table flag bits beside the colour mark
// a slot as free, movable or reserved.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Makes no check of its own: a character that is not a hex digit would fall through to the last
// return and give a meaningless number.
unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return static_cast<unsigned>(c - 'a' + 10);
}

// Stops at the first character that is not a hex digit, so an empty token and an x-run both give
// 0. Six digits at most reach it, which fill 24 bits.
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
        // "F80" becomes 255, 143 and 0, packed as 0xFF8F00.
        value = (value << 8) | (n == 0 ? 0u : n * 16 + 15);
    }
    return value;
}

int lowest_free_slot(const std::uint32_t pal_spec[256]) {
    for (int slot = 0; slot < 256; ++slot) {
        if ((pal_spec[slot] & SPEC_FREE) != 0) {
            return slot;
        }
    }
    return -1;
}

// A text the tool cannot use.
Status bad_pal(const std::string& text) {
    return failure(Code::bad_pal, "-pal " + text);
}

} // namespace

// Reports no error: text without digits gives 0, and whatever follows the digits is ignored.
std::int16_t option_value(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' ||
           *text == '\r') {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Accumulated without an overflow test: only the low 16 bits are kept.
    std::uint16_t value = 0;
    while (*text >= '0' && *text <= '9') {
        // 40000 ends as 40000 - 65536 = -25536 after the signed cast at the end. The unsigned
        // factors keep the intermediate product clear of signed overflow.
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
        ++text;
    }
    if (negative) {
        value = static_cast<std::uint16_t>(0u - value);
    }
    return static_cast<std::int16_t>(value);
}

// Takes a run of one kind only. If neither kind starts at *position, the token is empty and the
// position stays put. A seventh digit is left unread, so parse_pal finds it where a comma or the
// end should be and refuses the text.
void read_pal_token(const char** position, char token[7]) {
    const char* p = *position;
    int length = 0;
    if (*p == 'x' || *p == 'X') {
        while (length < 6 && (*p == 'x' || *p == 'X')) {
            // Stored in lower case, so later tests need to look for 'x' only.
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

Expected<std::vector<PalEntry>> parse_pal(const std::string& text) {
    PalFault fault;
    return parse_pal(text, fault);
}

Expected<std::vector<PalEntry>> parse_pal(const std::string& text, PalFault& fault) {
    fault = PalFault{};
    // The text is read up to its first NUL; one inside it would cut the rest off unseen. The
    // status shows it as \0, so that its message stays a text.
    if (text.find('\0') != std::string::npos) {
        std::string shown;
        for (const char c : text) {
            shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        }
        return bad_pal(shown);
    }
    std::vector<PalEntry> entries;
    std::vector<int> starts; // each entry's first character, from 0
    const char* p = text.c_str();
    const auto at = [&](const char* q) { return static_cast<int>(q - text.c_str()) + 1; };
    // Entries beyond the 256th are not read.
    while (entries.size() < 256 && *p != '\0') {
        char token[7];
        PalEntry entry;
        starts.push_back(static_cast<int>(p - text.c_str()));
        read_pal_token(&p, token);
        if (*p == ':') {
            ++p;
            const std::int16_t number = option_value(token);
            // Slots lie in 0..255; any other number names no slot and is refused.
            if (number < 0 || number > 255) {
                fault = {PalFault::Kind::slot_out_of_range, starts.back() + 1, number};
                return bad_pal(text);
            }
            entry.slot = number;
            read_pal_token(&p, token);
        }
        std::uint32_t word = token_hex(token);
        if (*p != ',' && *p != '\0') {
            fault = {PalFault::Kind::end_expected, at(p), 0};
            return bad_pal(text);
        }
        if (token[0] != '\0' && token[1] != '\0' && token[2] != '\0' && token[3] == '\0' &&
            token[0] != 'x') {
            word = expand_three_digits(token);
        }
        entry.reserved = token[0] == 'x';
        if (!entry.reserved) {
            entry.color =
                Color{static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                      static_cast<std::uint8_t>(word)};
        }
        entries.push_back(entry);
        if (*p == ',') {
            ++p;
        }
    }
    RunSettings settings;
    std::uint32_t pal_spec[256];
    if (!load_pal_spec(entries, pal_spec, settings)) {
        // The first entry that the slots cannot take: the texts refused here are rare, so the
        // longer and longer beginnings are simply loaded again.
        std::vector<PalEntry> head;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const bool pinned_before = entries[i].slot >= 0 && [&] {
                for (const PalEntry& earlier : head) {
                    if (earlier.slot == entries[i].slot) {
                        return true;
                    }
                }
                return false;
            }();
            head.push_back(entries[i]);
            if (!load_pal_spec(head, pal_spec, settings)) {
                fault = {pinned_before ? PalFault::Kind::slot_twice : PalFault::Kind::no_free_slot,
                         starts[i] + 1, entries[i].slot};
                break;
            }
        }
        return bad_pal(text);
    }
    return entries;
}

// Entries can also come straight from Options, so slot numbers and the list's length are checked
// again here. When it returns false, the table and the counts are partly filled and must not be
// used.
bool load_pal_spec(const std::vector<PalEntry>& entries, std::uint32_t pal_spec[256],
                   RunSettings& settings) {
    for (int slot = 0; slot < 256; ++slot) {
        pal_spec[slot] = SPEC_FREE;
    }
    settings.pal_x_count = 0;
    settings.pal_spec_count = 0;
    if (entries.size() > 256) {
        return false;
    }
    for (const PalEntry& entry : entries) {
        // -1 asks for any slot; 0 to 255 pins the entry.
        int slot = entry.slot;
        if (slot > 255 || slot < -1) {
            return false;
        }
        // A slot already pinned cannot be named again.
        if (slot >= 0 && (pal_spec[slot] & (SPEC_FREE | SPEC_MOVABLE)) == 0) {
            return false;
        }
        std::uint32_t word =
            std::uint32_t{entry.color.r} << 16 | std::uint32_t{entry.color.g} << 8 | entry.color.b;
        if (entry.reserved) {
            word = SPEC_RESERVED;
            ++settings.pal_x_count;
        }
        if (slot >= 0 && (pal_spec[slot] & SPEC_MOVABLE) != 0) {
            // The fixed entry takes the slot; the movable one there moves to the lowest free slot.
            const std::uint32_t displaced = pal_spec[slot] & ~SPEC_MOVABLE;
            // With "FF0000,0:00FF00" red first lands in slot 0 as movable; green then takes slot 0
            // and red goes on to slot 1. Setting slot to -1 sends the displaced word down the same
            // path as an unpinned entry, which marks it movable again.
            pal_spec[slot] = word;
            word = displaced;
            slot = -1;
        }
        if (slot < 0) {
            slot = lowest_free_slot(pal_spec);
            if (slot < 0) {
                return false;
            }
            word |= SPEC_MOVABLE;
        }
        pal_spec[slot] = word;
    }
    settings.pal_spec_count = static_cast<std::int16_t>(entries.size());
    // Runs after all entries are placed and clears the two top bits of used slots; a free slot
    // keeps its word unchanged.
    for (int slot = 0; slot < 256; ++slot) {
        if ((pal_spec[slot] & SPEC_FREE) == 0) {
            pal_spec[slot] &= 0x3FFFFFFF;
        }
    }
    return true;
}

} // namespace vexa
