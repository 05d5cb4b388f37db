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
    std::memset(t.fine_sums, 0, sizeof t.fine_sums);
    t.fine_sums_taken = false;
}

void take_census(BuildTables& t, InStream& in) {
    if (settings.messages != 0) {
        out_write(msg::head_census);
    }
    const std::int64_t start = in.tell();
    // Each pixel only lands in its fine cell; the counts, occupancy bits and totals follow
    // from the fine cells afterwards.
    for_each_pixel(in, 0, [&t](std::int16_t r, std::int16_t g, std::int16_t b) {
        FineSum& fine = t.fine_sums[fine_index(r, g, b)];
        ++fine.pixels;
        fine.sum_r += static_cast<std::uint64_t>(r);
        fine.sum_g += static_cast<std::uint64_t>(g);
        fine.sum_b += static_cast<std::uint64_t>(b);
    });
    in.seek(start);

    std::uint64_t cell_pixels[4096] = {};
    for (int f = 0; f < 32 * 32 * 32; ++f) {
        const std::uint64_t pixels = t.fine_sums[f].pixels;
        if (pixels != 0) {
            const int r5 = f >> 10;
            const int g5 = (f >> 5) & 31;
            const int b5 = f & 31;
            t.occupancy[r5 * 32 + g5] |= 1u << b5;
            cell_pixels[(r5 >> 1) | (g5 >> 1) << 4 | (b5 >> 1) << 8] += pixels;
        }
    }
    // A cell counts up to 65535 pixels and the total only what the cells counted.
    for (int i = 0; i < 4096; ++i) {
        const auto hist =
            static_cast<std::uint16_t>(cell_pixels[i] < 0xFFFF ? cell_pixels[i] : 0xFFFF);
        t.census[i].hist = hist;
        t.pixel_total += hist;
    }
    t.fine_sums_taken = true;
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
