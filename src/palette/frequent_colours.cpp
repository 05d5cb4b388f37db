// SPDX-License-Identifier: MIT
#include "palette/build_tables.hpp"

namespace vexa {

// Fills the palette's first places: pinned colours, then cells with a large enough pixel share,
// then cells far enough from the entries already chosen. The three functions run in that order,
// since each appends at pal_count and select_frequent_2 resumes the list where select_frequent_1
// left list_position. The two frequent passes stop at usable places and may leave some open.
void assign_specified(RunContext& c, BuildTables& t) {
    c.phase(Phase::specified);
    for (int i = 0; i < c.out_image.pal_size; ++i) {
        const std::uint32_t word = c.pal_spec[i];
        if ((word & (SPEC_FREE | SPEC_RESERVED)) != 0) {
            continue;
        }
        const auto r = static_cast<std::int16_t>((word >> 16) & 0xFF);
        const auto g = static_cast<std::int16_t>((word >> 8) & 0xFF);
        const auto b = static_cast<std::int16_t>(word & 0xFF);
        c.line(PaletteLine{EntryKind::plain, t.pal_count, r, g, b, 0, 0, 0, 0});
        pal_add(r, g, b, &c.out_image, &t.pal_count);
        // The pinned colour's cell leaves the census, so no frequent colour repeats it.
        t.census[cell_index(r, g, b)].hist = 0;
    }
}

void select_frequent_1(RunContext& c, BuildTables& t) {
    c.phase(Phase::frequent_1);
    std::int16_t p = 0;
    while (p < t.sorted_count && t.pal_count < t.usable) {
        const ColorCell& cell = t.census[p];
        // A colour is taken while it covers 1 / ((usable - pal_count) * f) of the pixels.
        const auto open = static_cast<std::int16_t>(t.usable - t.pal_count);
        // With 16 usable places, 6 filled and f = 4, a cell with hist 50 gives 50 * 10 * 4 = 2000,
        // so it is taken if pixel_total is at most 2000. The first cell to fall short ends the
        // pass.
        const auto q =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(cell.hist) * open * c.settings.f);
        if (q < t.pixel_total) {
            break;
        }
        c.line(PaletteLine{EntryKind::frequent_1, t.pal_count, cell.rep_r, cell.rep_g, cell.rep_b,
                           hist_share(t, cell.hist), 0, 0, 0});
        pal_add(cell.rep_r, cell.rep_g, cell.rep_b, &c.out_image, &t.pal_count);
        ++p;
    }
    t.list_position = p;
}

void select_frequent_2(RunContext& c, BuildTables& t) {
    c.phase(Phase::frequent_2);
    const RunSettings& settings = c.settings;
    const Weights w = settings.weights();
    const bool fixed_divisor = settings.l != -1;
    std::int16_t divisor = fixed_divisor ? settings.l : 1;
    const std::int16_t p0 = t.list_position;
    const std::int16_t c0 = t.pal_count;
    const auto weights = static_cast<std::int16_t>(settings.y + settings.r + settings.b);
    // Five eighths of the usable places: 160 of 256.
    const auto needed = static_cast<std::int16_t>(t.usable * 5 / 8);
    for (;;) {
        // With weights summing to 10 and 250 usable places, divisor 1 gives 400000 and divisor 2
        // gives 200000, so each retry accepts closer colours.
        const std::int32_t threshold =
            (static_cast<std::int32_t>(weights) * 10000000 / divisor) / t.usable;
        const auto dist_threshold = static_cast<std::uint32_t>(threshold);
        // Each attempt starts again after the entries of the earlier passes and overwrites what
        // the previous attempt added.
        t.pal_count = c0;
        int rejected = 0;
        for (std::int16_t p = p0; p < t.sorted_count && t.pal_count < t.usable; ++p) {
            const ColorCell& cell = t.census[p];
            const auto d = static_cast<std::uint32_t>(
                pal_min_dist(w, cell.rep_r, cell.rep_g, cell.rep_b, c.out_image, t.pal_count, -1));
            // Strictly greater, so a colour at distance 0 from an entry is refused even when the
            // threshold reaches 0.
            if (d > dist_threshold) {
                c.line(PaletteLine{EntryKind::frequent_2, t.pal_count, cell.rep_r, cell.rep_g,
                                   cell.rep_b, hist_share(t, cell.hist), p, t.sorted_count, 0});
                pal_add(cell.rep_r, cell.rep_g, cell.rep_b, &c.out_image, &t.pal_count);
            } else {
                ++rejected;
            }
        }
        const std::int16_t used = divisor;
        divisor = static_cast<std::int16_t>(divisor + 1);
        // A divisor given in the settings gets a single attempt, however few places it fills.
        if (fixed_divisor || t.pal_count >= needed) {
            break;
        }
        // Lowering the threshold further cannot help once an attempt refused nothing; the
        // divisor stays within 16 bits.
        if (rejected == 0 || used == 32767) {
            break;
        }
    }
}

} // namespace vexa
