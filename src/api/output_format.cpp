// SPDX-License-Identifier: MIT
#include "api/run.hpp"

namespace vexa {

namespace {

std::int16_t smallest_depth_for(std::int16_t size) {
    if (size <= 2) {
        return 1;
    }
    return size <= 16 ? 4 : 8;
}

// A -pal entry in a slot the palette does not have would be lost or misplaced. With entries
// read, every word is SPEC_FREE, SPEC_RESERVED or a colour, and a pinned black is a word of 0.
// The slot reserved for transparent pixels is no entry of the user's.
bool spec_beyond_palette(const RunContext& c, std::int16_t pal_size) {
    if (c.settings.pal_spec_count == 0) {
        return false;
    }
    for (int slot = pal_size; slot < 256; ++slot) {
        if (c.added_slot && slot == c.transparent_slot) {
            continue;
        }
        if ((c.pal_spec[slot] & SPEC_FREE) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

Status choose_output_format(RunContext& c) {
    const RunSettings& settings = c.settings;
    std::int16_t depth = 4;
    std::int16_t size = 16;
    if (settings.sysc != 0 || (settings.psiz == -1 && settings.bit == -1)) {
        depth = 4;
        size = 16;
    } else if (settings.psiz > 0) {
        size = settings.psiz;
        const std::int16_t smallest = smallest_depth_for(size);
        depth = settings.bit < smallest ? smallest : settings.bit;
    } else {
        depth = settings.bit;
        size = static_cast<std::int16_t>(depth >= 6 ? 64 : 1 << depth);
    }
    c.out_image.width = c.in_image.width;
    c.out_image.height = c.in_image.height;
    c.out_image.bit_type = depth;
    c.out_image.pal_size = size;

    if (spec_beyond_palette(c, size)) {
        return failure(Code::slot_beyond_size);
    }
    // Every slot of the palette holds an entry of the user's: none is left for transparency.
    if (c.transparent_slot >= size) {
        return failure(Code::no_alpha_slot);
    }
    if (static_cast<std::int16_t>(size - settings.pal_x_count) < 2) {
        return failure(Code::too_few_usable);
    }
    if (c.observer != nullptr) {
        OutputFormat format;
        format.width = static_cast<std::uint32_t>(c.out_image.width);
        format.height = c.out_image.height;
        format.bit = depth;
        format.pal_size = size;
        format.transparent_slot = c.transparent_slot;
        c.observer->output_format(format);
    }
    return {};
}

} // namespace vexa
