// SPDX-License-Identifier: MIT
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/build_tables.hpp"
#include "palette/color_model.hpp"
#include "palette/palette_build.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"

#include <cerrno>
#include <memory>
#include <new>

namespace vexa {

void build_optimised_palette(InStream& in) {
    if (settings.messages != 0) {
        out_write(texts().head_optimised_palette);
    }
    std::unique_ptr<BuildTables> tables(new (std::nothrow) BuildTables);
    if (!tables) {
        report_system_error(texts().malloc_name, ENOMEM);
        end_run(1);
    }
    BuildTables& t = *tables;
    init_census(t);
    take_census(t, in);

    t.pal_count = 0;
    t.usable = static_cast<std::int16_t>(out_image.pal_size - settings.pal_x_count);
    if (settings.pal_spec_count != 0) {
        assign_specified(t);
    }
    sort_census(t);
    select_frequent_1(t);
    select_frequent_2(t);
    const auto pinned = static_cast<std::int16_t>(settings.pal_spec_count - settings.pal_x_count);
    refine_centroids(t, in, pinned, 4, false);

    t.frequent_count = t.pal_count;
    select_dispersed(t);
    t.pal_count = t.usable;
    refine_centroids(t, in, t.frequent_count, 3, true);

    if (settings.pal_spec_count != 0) {
        place_fixed_entries();
    }
}

} // namespace vexa
