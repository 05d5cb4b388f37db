#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/build_tables.hpp"
#include "palette/color_model.hpp"
#include "platform/console.hpp"

namespace vexa {

namespace {

struct Choice {
    bool found;
    std::uint32_t best;
    std::int16_t r;
    std::int16_t g;
    std::int16_t b;
};

// The occupied fine-cell centre farthest from every entry but place j; the first in scan order
// among equals (list position, then red, green and blue offset, 0 before 8).
Choice choose_for_place(const BuildTables& t, std::int16_t j) {
    Choice choice{false, 0, 0, 0, 0};
    for (int p = 0; p < t.sorted_count; ++p) {
        const ColorCell& cell = t.census[p];
        const int base_r = (cell.rep_r >> 4) * 16 + 4;
        const int base_g = (cell.rep_g >> 4) * 16 + 4;
        const int base_b = (cell.rep_b >> 4) * 16 + 4;
        for (int dr = 0; dr <= 8; dr += 8) {
            for (int dg = 0; dg <= 8; dg += 8) {
                for (int db = 0; db <= 8; db += 8) {
                    const auto r = static_cast<std::int16_t>(base_r + dr);
                    const auto g = static_cast<std::int16_t>(base_g + dg);
                    const auto b = static_cast<std::int16_t>(base_b + db);
                    if (!fine_cell_occupied(t, r, g, b)) {
                        continue;
                    }
                    const auto d = static_cast<std::uint32_t>(
                        pal_min_dist(r, g, b, out_image, t.pal_count, j));
                    if (d > choice.best) {
                        choice = Choice{true, d, r, g, b};
                    }
                }
            }
        }
    }
    return choice;
}

void print_place(std::int16_t j, int r, int g, int b, std::uint32_t dist) {
    if (settings.messages != 0) {
        out_printf(msg::dispersed_line, j, r, g, b, static_cast<unsigned long>(dist));
    }
}

} // namespace

void select_dispersed(BuildTables& t) {
    if (settings.messages != 0) {
        out_write(msg::head_dispersed);
    }
    // Re-choosing need not settle; the palette after the last allowed sweep stands.
    constexpr int max_sweeps = 64;
    std::int16_t sweep_counter = 0;
    for (int sweep = 0; sweep < max_sweeps && sweep_counter < 3; ++sweep) {
        for (std::int16_t j = t.frequent_count; j < t.usable; ++j) {
            const Choice choice = choose_for_place(t, j);
            if (sweep_counter == 0) {
                std::int16_t r = choice.r;
                std::int16_t g = choice.g;
                std::int16_t b = choice.b;
                if (!choice.found && j > 0) {
                    // Nothing lies farther than 0: repeat the entry before.
                    r = out_image.pal_r[j - 1];
                    g = out_image.pal_g[j - 1];
                    b = out_image.pal_b[j - 1];
                }
                print_place(j, r, g, b, choice.best);
                pal_add(r, g, b, &out_image, &t.pal_count);
                continue;
            }
            if (!choice.found) {
                continue; // keeps its colour
            }
            if (choice.r != out_image.pal_r[j] || choice.g != out_image.pal_g[j] ||
                choice.b != out_image.pal_b[j]) {
                print_place(j, choice.r, choice.g, choice.b, choice.best);
                out_image.pal_r[j] = static_cast<std::uint8_t>(choice.r);
                out_image.pal_g[j] = static_cast<std::uint8_t>(choice.g);
                out_image.pal_b[j] = static_cast<std::uint8_t>(choice.b);
                refresh_ycc(&out_image, j);
                sweep_counter = 1;
            }
        }
        sweep_counter = static_cast<std::int16_t>(sweep_counter + 1);
    }
}

} // namespace vexa
