// SPDX-License-Identifier: MIT
// The dispersed-colour selection against the rules carried out literally here (every candidate
// measured against every entry with pal_min_dist, in every place of every sweep), on random
// census tables, and on the worked example of four colours.
#include "cli/console.hpp"
#include "cli/messages.hpp"
#include "cli/progress.hpp"
#include "model/color_model.hpp"
#include "model/run_context.hpp"
#include "palette/build_tables.hpp"
#include "support/bmp_builder.hpp"
#include "support/console_observer.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

// The selection as the rules state it, on out_image; returns the lines it would print.
std::string select_by_the_rules(const Weights& w, ImageDesc& out_image, BuildTables& t) {
    std::string lines;
    // The text must match the program's output byte for byte, because the caller compares the
    // whole capture with it. The cast to unsigned long fits %6lu whatever type std::uint32_t is.
    auto line = [&lines](int j, int r, int g, int b, std::uint32_t d) {
        char text[64];
        std::snprintf(text, sizeof text, "%3d : %3d %3d %3d : dist %6lu\n", j, r, g, b,
                      static_cast<unsigned long>(d));
        lines += text;
    };
    // Counter 0 marks the filling sweep. A later sweep that changes a place sets the counter back
    // to 1, which the increment makes 2, so one more sweep without a change brings it to 3 and
    // ends the loop. If nothing ever changes, the counter runs 1, 2, 3 and three sweeps are made;
    // 64 is the upper bound.
    int sweep_counter = 0;
    for (int sweep = 0; sweep < 64 && sweep_counter < 3; ++sweep) {
        // Entries before frequent_count are measured against but never replaced.
        for (int j = t.frequent_count; j < t.usable; ++j) {
            // Together with the strict comparison below, starting at 0 means a candidate at
            // distance 0 is never taken, and among equal distances the first one met wins. The
            // loop order, census position first and then red, green and blue with blue fastest, is
            // therefore part of the rule.
            std::uint32_t best = 0;
            int cr = 0;
            int cg = 0;
            int cb = 0;
            bool found = false;
            for (int p = 0; p < t.sorted_count; ++p) {
                for (int dr = 0; dr <= 8; dr += 8) {
                    for (int dg = 0; dg <= 8; dg += 8) {
                        for (int db = 0; db <= 8; db += 8) {
                            // A census cell spans 16 levels per channel and holds two fine cells
                            // of 8, with centres at +4 and +12. A red of 255 gives 15 * 16 + 4 =
                            // 244, or 252 with the offset of 8.
                            const int r = (t.census[p].rep_r >> 4) * 16 + 4 + dr;
                            const int g = (t.census[p].rep_g >> 4) * 16 + 4 + dg;
                            const int b = (t.census[p].rep_b >> 4) * 16 + 4 + db;
                            if (!fine_cell_occupied(t, r, g, b)) {
                                continue;
                            }
                            // The distance is taken from the palette as it stands now, so a
                            // replacement made earlier in this sweep already affects the places
                            // after it.
                            const auto d = static_cast<std::uint32_t>(pal_min_dist(
                                w, static_cast<std::int16_t>(r), static_cast<std::int16_t>(g),
                                static_cast<std::int16_t>(b), out_image, t.pal_count,
                                static_cast<std::int16_t>(j)));
                            if (d > best) {
                                best = d;
                                cr = r;
                                cg = g;
                                cb = b;
                                found = true;
                            }
                        }
                    }
                }
            }
            if (sweep_counter == 0) {
                // With no candidate at a distance above 0, the place repeats the entry before it
                // and is printed with distance 0, so the palette still reaches its full size. At
                // place 0 there is nothing to repeat and the colour stays black.
                if (!found && j > 0) {
                    cr = out_image.pal_r[j - 1];
                    cg = out_image.pal_g[j - 1];
                    cb = out_image.pal_b[j - 1];
                }
                line(j, cr, cg, cb, best);
                pal_add(static_cast<std::int16_t>(cr), static_cast<std::int16_t>(cg),
                        static_cast<std::int16_t>(cb), &out_image, &t.pal_count);
            } else if (found && (cr != out_image.pal_r[j] || cg != out_image.pal_g[j] ||
                                 cb != out_image.pal_b[j])) {
                line(j, cr, cg, cb, best);
                out_image.pal_r[j] = static_cast<std::uint8_t>(cr);
                out_image.pal_g[j] = static_cast<std::uint8_t>(cg);
                out_image.pal_b[j] = static_cast<std::uint8_t>(cb);
                // The channels were written directly and not through pal_add, so the entry's
                // derived values must be renewed before the next place is measured.
                refresh_ycc(&out_image, j);
                // Going back to 0 instead would make the following places append entries rather
                // than replace them.
                sweep_counter = 1;
            }
        }
        ++sweep_counter;
    }
    return lines;
}

struct DispersedCase {
    const char* what;
    int cells;    // occupied census cells
    int frequent; // entries before the dispersed places
    int usable;   // palette entries to fill
    int weight_y; // distance weights
    int weight_r;
    int weight_b;
    bool clustered; // cells crowded in one corner: many equal distances
};

TEST(Dispersed, ChoosesAsTheRulesDo) {
    const std::vector<DispersedCase> cases = {
        {"few cells", 6, 2, 16, 6, 4, 4, false},
        {"fewer cells than places", 3, 1, 16, 6, 4, 4, false},
        {"many cells, 64 entries", 800, 24, 64, 6, 4, 4, false},
        {"many cells, few frequent", 400, 3, 64, 1, 8, 2, false},
        {"clustered cells", 60, 4, 32, 6, 4, 4, true},
        {"clustered cells, equal weights", 90, 1, 64, 2, 2, 2, true},
        {"no frequent entry", 50, 0, 8, 6, 4, 4, false},
    };
    // One generator with a fixed seed serves all cases in turn, so adding, removing or reordering
    // a case changes the tables of those after it.
    std::mt19937 rng(11);
    for (const DispersedCase& c : cases) {
        for (int round = 0; round < 4; ++round) {
            auto run = std::make_unique<RunContext>();
            run->settings.y = static_cast<std::int16_t>(c.weight_y);
            run->settings.r = static_cast<std::int16_t>(c.weight_r);
            run->settings.b = static_cast<std::int16_t>(c.weight_b);
            ImageDesc& out_image = run->out_image;
            auto tables = std::make_unique<BuildTables>();
            BuildTables& t = *tables;
            init_census(t);
            for (int n = 0; n < c.cells; ++n) {
                const int span = c.clustered ? 3 : 16;
                // The index packs three 4-bit digits: red lowest, then green, then blue. Draws may
                // repeat a cell, so the number of cells is an upper limit; clustered cases reach
                // at most 3 * 3 * 3 = 27.
                const auto i = static_cast<int>(rng() % static_cast<unsigned>(span)) |
                               static_cast<int>(rng() % static_cast<unsigned>(span)) << 4 |
                               static_cast<int>(rng() % static_cast<unsigned>(span)) << 8;
                t.census[i].hist = static_cast<std::uint16_t>(1 + rng() % 50);
                const int r5 = (i & 15) * 2;
                const int g5 = ((i >> 4) & 15) * 2;
                const int b5 = ((i >> 8) & 15) * 2;
                for (int k = 0; k < 8; ++k) {
                    // Fine cell 0 is always marked, so each filled census cell offers at least one
                    // candidate; the other seven are marked about one time in three.
                    if (k == 0 || rng() % 3 == 0) {
                        // Red and green choose the word and blue the bit. For index 0x321 the fine
                        // cells start at 2, 4, 6: k = 0 sets bit 6 of word 68, and k = 7 sets bit
                        // 7 of word 101.
                        t.occupancy[(r5 + (k & 1)) * 32 + g5 + ((k >> 1) & 1)] |=
                            1u << (b5 + (k >> 2));
                    }
                }
            }
            sort_census(*run, t);
            ImageDesc start;
            start.pal_size = static_cast<std::int16_t>(c.usable);
            std::int16_t count = 0;
            for (int p = 0; p < c.frequent && p < t.sorted_count; ++p) {
                pal_add(t.census[p].rep_r, t.census[p].rep_g, t.census[p].rep_b, &start, &count);
            }
            // The count really added is used, since a table may have fewer cells than the case
            // asks for.
            t.pal_count = t.frequent_count = count;
            t.usable = static_cast<std::int16_t>(c.usable);

            out_image = start;
            const std::string expected_lines =
                select_by_the_rules(run->settings.weights(), out_image, t);
            // This has to be a copy, because out_image refers to the run's own image, which is
            // reset for the second selection.
            const ImageDesc expected = out_image;

            out_image = start;
            // The first selection advanced pal_count while appending, so it must go back along
            // with the image for both to start alike.
            t.pal_count = count;
            ConsoleCapture capture;
            const Console console(&capture);
            ConsoleObserver progress(console);
            run->observer = &progress;
            const Status status = select_dispersed(*run, t);
            ASSERT_TRUE(status.ok()) << c.what;
            EXPECT_EQ(t.pal_count, c.usable) << c.what;
            // Comparing the printed lines also checks each replacement and its order, which an
            // equal final palette would not show.
            EXPECT_EQ(capture.out, std::string(msg::head_dispersed) + expected_lines) << c.what;
            for (int i = 0; i < c.usable; ++i) {
                EXPECT_EQ(out_image.pal_r[i], expected.pal_r[i]) << c.what << " entry " << i;
                EXPECT_EQ(out_image.pal_g[i], expected.pal_g[i]) << c.what << " entry " << i;
                EXPECT_EQ(out_image.pal_b[i], expected.pal_b[i]) << c.what << " entry " << i;
            }
        }
    }
}

// 10 black, 10 white, one red and one blue pixel at 4 colours: places 2 and 3 take the red and
// blue fine-cell centres at 11,375,936 and 6,648,064, and the centroids make them red and blue.
TEST(Dispersed, WorkedExampleOfFourColours) {
    TempDir dir;
    BmpSpec spec;
    spec.width = 22;
    spec.height = 1;
    // Twenty pixels here and two below fill the width of 22.
    for (int i = 0; i < 10; ++i) {
        spec.pixels.push_back(0x000000);
        spec.pixels.push_back(0xFFFFFF);
    }
    spec.pixels.push_back(0xFF0000);
    spec.pixels.push_back(0x0000FF);
    write_file(dir.file("in.bmp"), build_bmp(spec));
    const RunResult r = run_in_process({"-psiz", "4", dir.file("in.bmp"), dir.file("out.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = sjis_to_utf8(r.out);
    EXPECT_NE(out.find("  2 : 252   4   4 : dist 11375936\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  3 :   4   4 252 : dist 6648064\n"), std::string::npos) << out;
    const DecodedBmp d = decode_bmp(read_file(dir.file("out.bmp")));
    ASSERT_TRUE(d.ok) << d.error;
    // Slot order counts here. Red and blue are exact, unlike the printed centres of 252 and 4,
    // because each of these entries has a single pixel to average.
    EXPECT_EQ(d.palette, (std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}}));
}

} // namespace
} // namespace vexa::test
