#include "bmp/pixel_readers.hpp"
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/build_tables.hpp"
#include "platform/console.hpp"

#include <cstring>

namespace vexa {

void init_census(BuildTables& t) {
    for (int i = 0; i < 4096; ++i) {
        t.census[i].hist = 0;
        t.census[i].rep_r = static_cast<std::uint8_t>((i & 15) * 16 + 8);
        t.census[i].rep_g = static_cast<std::uint8_t>(((i >> 4) & 15) * 16 + 8);
        t.census[i].rep_b = static_cast<std::uint8_t>(((i >> 8) & 15) * 16 + 8);
    }
    std::memset(t.occupancy, 0, sizeof t.occupancy);
    t.pixel_total = 0;
}

void take_census(BuildTables& t, InStream& in) {
    if (settings.messages != 0) {
        out_write(msg::head_census);
    }
    const std::int64_t start = in.tell();
    for_each_pixel(in, 0, [&t](std::int16_t r, std::int16_t g, std::int16_t b) {
        t.occupancy[(r >> 3) * 32 + (g >> 3)] |= 1u << (b >> 3);
        // A full cell counts no more pixels, and neither does the total.
        ColorCell& cell = t.census[cell_index(r, g, b)];
        if (cell.hist != 0xFFFF) {
            ++cell.hist;
            ++t.pixel_total;
        }
    });
    in.seek(start);
}

void sort_census(BuildTables& t) {
    if (settings.messages != 0) {
        out_write(msg::head_sort);
    }
    int count = 0;
    for (int j = 0; j < 4096; ++j) {
        if (t.census[j].hist == 0) {
            continue;
        }
        const ColorCell record = t.census[j];
        int k = 0;
        while (k < count && t.census[k].hist >= record.hist) {
            ++k;
        }
        // The list never holds more records than have been visited, so record j (already
        // copied) is the furthest one the shift can overwrite.
        for (int m = count; m > k; --m) {
            t.census[m] = t.census[m - 1];
        }
        t.census[k] = record;
        ++count;
    }
    t.sorted_count = static_cast<std::int16_t>(count);
}

} // namespace vexa
