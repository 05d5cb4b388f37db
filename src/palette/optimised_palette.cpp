// SPDX-License-Identifier: MIT
#include "palette/build_tables.hpp"
#include "palette/palette_build.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

namespace vexa {

namespace {

// Every slot of the palette pinned or reserved: the phases after the census have no place left
// to fill, so they would read nothing it counts. They still run, for their headings.
bool every_slot_given(const RunContext& c) {
    // Without a specification the answer is no before any pal_spec word is read.
    if (c.settings.pal_spec_count == 0) {
        return false;
    }
    for (int slot = 0; slot < c.out_image.pal_size; ++slot) {
        if ((c.pal_spec[slot] & SPEC_FREE) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

Status build_optimised_palette(RunContext& c, RowSource& source) {
    c.phase(Phase::optimised_palette);
    std::unique_ptr<BuildTables> tables(new (std::nothrow) BuildTables);
    if (!tables) {
        return out_of_memory();
    }
    BuildTables& t = *tables;
    init_census(t);
    Status counted;
    // A shared census supplies only the fine sums; derive_cells works from that copy, and
    // take_census, the one call here that is given the row source, is skipped.
    if (c.shared_census != nullptr) {
        c.phase(Phase::census);
        std::copy(c.shared_census, c.shared_census + std::size(t.fine_sums), t.fine_sums);
        derive_cells(t);
    } else if (every_slot_given(c)) {
        c.phase(Phase::census);
    } else {
        counted = take_census(c, t, source);
    }
    // Only a successful count turns into cancelled; a census that failed keeps its own status.
    if (counted && c.cancelled()) {
        counted = failure(Code::cancelled);
    }
    if (!counted) {
        return counted;
    }

    t.pal_count = 0;
    // With pal_size 256 and pal_x_count 6, usable is 250: the build fills entries 0 to 249, and
    // place_fixed_entries later spreads them over the free slots.
    t.usable = static_cast<std::int16_t>(c.out_image.pal_size - c.settings.pal_x_count);
    if (c.settings.pal_spec_count != 0) {
        assign_specified(c, t);
    }
    if (c.settings.quality != 0) {
        Status built = build_quality_entries(c, t);
        if (!built) {
            return built;
        }
        // Has to follow the build, which keeps pinned colours at the front; this moves built
        // colours to free slots before writing the specified ones over them.
        if (c.settings.pal_spec_count != 0) {
            place_fixed_entries(c);
        }
        return {};
    }
    sort_census(c, t);
    select_frequent_1(c, t);
    select_frequent_2(c, t);
    // For example, 20 specified slots with a pal_x_count of 6 give 14, the same n that
    // place_fixed_entries computes.
    const auto pinned =
        static_cast<std::int16_t>(c.settings.pal_spec_count - c.settings.pal_x_count);
    refine_centroids(c, t, pinned, 4, false);

    // Noted before pal_count is raised to usable below, because the last refinement is given this
    // earlier count.
    t.frequent_count = t.pal_count;
    Status dispersed = select_dispersed(c, t);
    if (!dispersed) {
        return dispersed;
    }
    t.pal_count = t.usable;
    refine_centroids(c, t, t.frequent_count, 3, true);

    if (c.settings.pal_spec_count != 0) {
        place_fixed_entries(c);
    }
    return {};
}

} // namespace vexa
