// SPDX-License-Identifier: MIT
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/color_model.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"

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
bool spec_beyond_palette(std::int16_t pal_size) {
    if (settings.pal_spec_count == 0) {
        return false;
    }
    for (int slot = pal_size; slot < 256; ++slot) {
        if ((pal_spec[slot] & SPEC_FREE) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

void choose_output_format() {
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
    out_image.width = in_image.width;
    out_image.height = in_image.height;
    out_image.bit_type = depth;
    out_image.pal_size = size;

    if (spec_beyond_palette(size)) {
        err_write(texts().slot_beyond_size);
        end_run(1);
    }
    if (static_cast<std::int16_t>(size - settings.pal_x_count) < 2) {
        err_write(texts().too_few_usable);
        end_run(1);
    }
    if (settings.messages != 0) {
        out_write(texts().head_output_info);
        out_printf(texts().width_line, static_cast<long>(out_image.width));
        out_printf(texts().height_line, static_cast<long>(out_image.height));
        out_printf(texts().bit_type_line, out_image.bit_type);
        out_printf(texts().pal_size_line, out_image.pal_size);
    }
}

} // namespace vexa
