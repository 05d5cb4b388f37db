// SPDX-License-Identifier: MIT
#include "palette/build_tables.hpp"

#include <new>
#include <vector>

namespace vexa {

namespace {

struct Choice {
    bool found;
    std::uint32_t best;
    std::int16_t r;
    std::int16_t g;
    std::int16_t b;
};

// An occupied fine-cell centre with its two nearest palette entries, so that its distance to
// every entry but one (pal_min_dist with a skip) is known without scanning the palette.
struct Candidate {
    std::int16_t r, g, b;
    std::int16_t y, cr, cb;
    std::int16_t near1, near2; // -1: none
    std::int32_t dist1, dist2; // 2,147,483,647 when there is no such entry
};

constexpr std::int32_t no_entry = 0x7FFFFFFF;

// The palette and the weights that the candidates measure against.
struct Measure {
    Weights w;
    const ImageDesc& image;
};

void take_entry(const Measure& m, Candidate& c, int i) {
    const std::int32_t d = ycc_distance(m.w, c.y, c.cr, c.cb, m.image, i);
    if (d < c.dist1) {
        c.near2 = c.near1;
        c.dist2 = c.dist1;
        c.near1 = static_cast<std::int16_t>(i);
        c.dist1 = d;
    } else if (d < c.dist2) {
        c.near2 = static_cast<std::int16_t>(i);
        c.dist2 = d;
    }
}

void measure_all(const Measure& m, Candidate& c, int count) {
    c.near1 = c.near2 = -1;
    c.dist1 = c.dist2 = no_entry;
    for (int i = 0; i < count; ++i) {
        take_entry(m, c, i);
    }
}

// pal_min_dist of the candidate over the entries measured, leaving out place j.
std::uint32_t distance_without(const Candidate& c, int j) {
    return static_cast<std::uint32_t>(c.near1 == j ? c.dist2 : c.dist1);
}

// The occupied fine-cell centres in scan order: list position, then the red, green and blue
// offsets, 0 before 8.
std::vector<Candidate> gather_candidates(const BuildTables& t) {
    std::vector<Candidate> candidates;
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
                    Candidate c{r, g, b, 0, 0, 0, -1, -1, no_entry, no_entry};
                    rgb_to_ycc(r, g, b, &c.y, &c.cr, &c.cb);
                    candidates.push_back(c);
                }
            }
        }
    }
    return candidates;
}

// The candidate farthest from every entry but place j; the first in scan order among equals.
Choice choose_for_place(const std::vector<Candidate>& candidates, std::int16_t j) {
    Choice choice{false, 0, 0, 0, 0};
    for (const Candidate& c : candidates) {
        const std::uint32_t d = distance_without(c, j);
        if (d > choice.best) {
            choice = Choice{true, d, c.r, c.g, c.b};
        }
    }
    return choice;
}

// Entry j has a new colour: candidates that had it among their two nearest measure again.
void entry_changed(const Measure& m, std::vector<Candidate>& candidates, int j, int count) {
    for (Candidate& c : candidates) {
        if (c.near1 == j || c.near2 == j) {
            measure_all(m, c, count);
        } else {
            take_entry(m, c, j);
        }
    }
}

void print_place(const RunContext& c, std::int16_t j, int r, int g, int b, std::uint32_t dist) {
    c.line(PaletteLine{EntryKind::dispersed, j, r, g, b, 0, 0, 0, dist});
}

} // namespace

Status select_dispersed(RunContext& run, BuildTables& t) {
    run.phase(Phase::dispersed);
    ImageDesc& out_image = run.out_image;
    const Measure m{run.settings.weights(), out_image};
    std::vector<Candidate> candidates;
    try {
        candidates = gather_candidates(t);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
    for (Candidate& c : candidates) {
        measure_all(m, c, t.pal_count);
    }
    // Re-choosing need not settle; the palette after the last allowed sweep stands.
    constexpr int max_sweeps = 64;
    std::int16_t sweep_counter = 0;
    for (int sweep = 0; sweep < max_sweeps && sweep_counter < 3; ++sweep) {
        for (std::int16_t j = t.frequent_count; j < t.usable; ++j) {
            const Choice choice = choose_for_place(candidates, j);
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
                print_place(run, j, r, g, b, choice.best);
                pal_add(r, g, b, &out_image, &t.pal_count);
                for (Candidate& c : candidates) {
                    take_entry(m, c, j);
                }
                continue;
            }
            if (!choice.found) {
                continue; // keeps its colour
            }
            if (choice.r != out_image.pal_r[j] || choice.g != out_image.pal_g[j] ||
                choice.b != out_image.pal_b[j]) {
                print_place(run, j, choice.r, choice.g, choice.b, choice.best);
                out_image.pal_r[j] = static_cast<std::uint8_t>(choice.r);
                out_image.pal_g[j] = static_cast<std::uint8_t>(choice.g);
                out_image.pal_b[j] = static_cast<std::uint8_t>(choice.b);
                refresh_ycc(&out_image, j);
                entry_changed(m, candidates, j, t.pal_count);
                sweep_counter = 1;
            }
        }
        sweep_counter = static_cast<std::int16_t>(sweep_counter + 1);
    }
    return {};
}

} // namespace vexa
