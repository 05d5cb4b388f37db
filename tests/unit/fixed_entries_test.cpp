// SPDX-License-Identifier: MIT
// Pinned colours into their own slots, reserved slots black, the optimised colours around them.
#include "model/color_model.hpp"
#include "model/run_context.hpp"
#include "palette/build_tables.hpp"
#include "palette/palette_build.hpp"
#include "support/hpal_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vexa::test {
namespace {

// The -pal text read and placed into the run's slot table, as the tool takes it.
bool take_pal(RunContext& run, const std::string& text) {
    // A text that fails to parse returns false here, before entries is dereferenced or the slot
    // table is touched.
    const Expected<std::vector<PalEntry>> entries = parse_pal(text);
    return entries.ok() && load_pal_spec(*entries, run.pal_spec, run.settings);
}

// Distinct stand-ins for the optimised colours c0, c1, ...
Rgb c(int i) {
    return Rgb{static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(20 + i),
               static_cast<std::uint8_t>(30 + i)};
}

const Rgb black{0, 0, 0}, red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};

// before is the palette ahead of placement, pinned colours first, and is P less the number of
// reserved slots long; after has one colour for each of the P slots.
struct PlacementCase {
    const char* name;
    std::int16_t P;
    std::string pal;
    std::vector<Rgb> before;
    std::vector<Rgb> after;
};

// For k from 0 to 15 the bytes stay in range (slot 15 gives 240, 15, 15) and green is at least 15,
// so a given colour cannot pass for a reserved black.
Rgb slot_colour(int k) {
    return Rgb{static_cast<std::uint8_t>(16 * k), static_cast<std::uint8_t>(255 - 16 * k),
               static_cast<std::uint8_t>(k)};
}

// All 16 slots given, in falling slot order, slots 3 and 9 reserved.
PlacementCase every_slot_given() {
    PlacementCase pc{"P = 16, every slot given", 16, "", {}, {}};
    for (int k = 15; k >= 0; --k) {
        // The longest text, such as 15:F00F0F, is nine characters and the terminator.
        char entry[16];
        if (k == 3 || k == 9) {
            std::snprintf(entry, sizeof entry, "%d:x", k);
        } else {
            const Rgb s = slot_colour(k);
            std::snprintf(entry, sizeof entry, "%d:%02X%02X%02X", k, s.r, s.g, s.b);
        }
        if (!pc.pal.empty()) {
            pc.pal += ',';
        }
        pc.pal += entry;
    }
    // The colours go in by rising slot although the text runs from 15 down, so the result must not
    // depend on the order of the text. Fourteen go in and sixteen slots come out.
    for (int k = 0; k < 16; ++k) {
        if (k != 3 && k != 9) {
            pc.before.push_back(slot_colour(k));
        }
        pc.after.push_back(k == 3 || k == 9 ? black : slot_colour(k));
    }
    return pc;
}

TEST(FixedEntries, PlacementExamples) {
    // An optimised colour keeps its index unless that slot is given away; then it moves to a slot
    // left free. With 5:00F,6:x at P = 8, blue goes from index 0 to slot 5, c(5) drops into the
    // vacated slot 0, slot 6 turns black and c(6) moves up to slot 7.
    const std::vector<PlacementCase> cases = {
        {"P = 8, 2:F00,x",
         8,
         "2:F00,x",
         {red, c(1), c(2), c(3), c(4), c(5), c(6)},
         {black, c(1), red, c(3), c(4), c(5), c(6), c(2)}},
        {"P = 4, 3:FF0000", 4, "3:FF0000", {red, c(1), c(2), c(3)}, {c(3), c(1), c(2), red}},
        {"P = 4, FF0000,00FF00",
         4,
         "FF0000,00FF00",
         {red, green, c(2), c(3)},
         {red, green, c(2), c(3)}},
        {"P = 4, x", 4, "x", {c(0), c(1), c(2)}, {black, c(1), c(2), c(0)}},
        {"P = 8, movable entries and x",
         8,
         "F00,0F0,x",
         {red, green, c(2), c(3), c(4), c(5), c(6)},
         {red, green, black, c(3), c(4), c(5), c(6), c(2)}},
        {"P = 8, pinned and reserved above free slots",
         8,
         "5:00F,6:x",
         {blue, c(1), c(2), c(3), c(4), c(5), c(6)},
         {c(5), c(1), c(2), c(3), c(4), blue, black, c(6)}},
        every_slot_given(),
    };
    for (const PlacementCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        CleanState state;
        ImageDesc& out_image = state.out_image;
        ASSERT_TRUE(take_pal(state.run, pc.pal));
        out_image.pal_size = pc.P;
        std::int16_t count = 0;
        for (const Rgb& e : pc.before) {
            pal_add(e.r, e.g, e.b, &out_image, &count);
        }
        // Placement starts from a palette that is short by exactly the reserved slots; a case
        // whose before list has another length is a mistake in the table.
        ASSERT_EQ(count, pc.P - state.settings.pal_x_count);
        place_fixed_entries(state.run);
        for (int i = 0; i < pc.P; ++i) {
            EXPECT_EQ((Rgb{out_image.pal_r[i], out_image.pal_g[i], out_image.pal_b[i]}),
                      pc.after[static_cast<std::size_t>(i)])
                << "slot " << i;
        }
        // Messages are on in this state, so placement itself must print nothing.
        EXPECT_EQ(state.capture.out, "");
    }
}

struct BuildCase {
    const char* name;
    std::int16_t P;
    std::string pal;
    std::vector<std::pair<int, Rgb>> slots; // pinned and reserved slots
};

// The whole optimised build: slots as given, every entry's Ycc from its final RGB.
TEST(FixedEntries, OptimisedBuildEndsWithTheSlotLayout) {
    // The multiplier is odd, so the 48 pixels are distinct modulo 2^24, more than the largest
    // palette here holds. The first is 0A0B0C, the colour that the third case pins.
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t i = 0; i < 48; ++i) {
        pixels.push_back((i * 0x351D27u + 0x0A0B0Cu) & 0xFFFFFFu);
    }
    const BmpSpec image = rgb_image(8, 6, pixels);
    // Entries without a slot number take the lowest free slots in text order: in the first case
    // slots 2 and 7 are given, so x gets slot 0 and 0000FF slot 1.
    const std::vector<BuildCase> cases = {
        {"pinned and reserved",
         16,
         "2:F00,x,7:x,0000FF",
         {{2, red}, {0, black}, {7, black}, {1, blue}}},
        {"reserved only", 8, "x,x", {{0, black}, {1, black}}},
        {"pinned colour the image has", 4, "3:0A0B0C", {{3, {10, 11, 12}}}},
        {"no -pal", 16, "", {}},
    };
    for (const BuildCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        CleanState state(false);
        ImageDesc& out_image = state.out_image;
        if (!bc.pal.empty()) {
            ASSERT_TRUE(take_pal(state.run, bc.pal));
        }
        InputImage input(image, state.run);
        out_image.pal_size = bc.P;
        out_image.bit_type = 8;
        ASSERT_TRUE(build_palette(state.run, input.source()).ok());
        for (const auto& [slot, colour] : bc.slots) {
            EXPECT_EQ((Rgb{out_image.pal_r[slot], out_image.pal_g[slot], out_image.pal_b[slot]}),
                      colour)
                << "slot " << slot;
        }
        // This covers the reserved and the moved entries too: an Ycc left behind when its colour
        // changed slot would differ from the one worked out here.
        for (int i = 0; i < bc.P; ++i) {
            const Rgb e{out_image.pal_r[i], out_image.pal_g[i], out_image.pal_b[i]};
            EXPECT_EQ((model::Ycc{out_image.pal_y[i], out_image.pal_cr[i], out_image.pal_cb[i]}),
                      model::ycc_of(e))
                << "entry " << i;
        }
        EXPECT_EQ(state.capture.out, "");
    }
}

} // namespace
} // namespace vexa::test
