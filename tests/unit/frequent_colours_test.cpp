// SPDX-License-Identifier: MIT
// The pinned colours at the head of the palette, and the two frequent-colour passes.
#include "model/color_model.hpp"
#include "model/run_context.hpp"
#include "palette/build_tables.hpp"
#include "support/hpal_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace vexa::test {
namespace {

// One record of the colour list: how many pixels it stands for, and the colour that is put into
// the palette for it.
struct Listed {
    std::uint16_t hist;
    Rgb rep;
};

// Fills the list directly, without a census or a sort, so a case can also give counts that are not
// in falling order. The passes see the first sorted_count records.
void set_list(BuildTables& t, const std::vector<Listed>& list) {
    for (std::size_t k = 0; k < list.size(); ++k) {
        t.census[k] = ColorCell{list[k].hist, list[k].rep.r, list[k].rep.g, list[k].rep.b};
    }
    t.sorted_count = static_cast<std::int16_t>(list.size());
}

Rgb entry(const ImageDesc& image, int i) {
    const auto k = static_cast<std::size_t>(i);
    return Rgb{image.pal_r[k], image.pal_g[k], image.pal_b[k]};
}

// The -pal text read and placed into the run's slot table, as the tool takes it.
bool take_pal(RunContext& run, const std::string& text) {
    const Expected<std::vector<PalEntry>> entries = parse_pal(text);
    return entries.ok() && load_pal_spec(*entries, run.pal_spec, run.settings);
}

// Distinct greys as stand-ins for the colours of a list.
Rgb grey(int k) {
    // For k up to 15 the value fits a byte. It is the middle of a 16-level step, as the
    // representatives 8 and 248 of the census cases are.
    const auto v = static_cast<std::uint8_t>(8 + 16 * k);
    return Rgb{v, v, v};
}

// The line the first pass prints for each colour it takes: position is the palette index, and
// share is a percentage of all pixels, not only of those in the list.
std::string line1(int position, const Rgb& c, double share) {
    char text[80];
    std::snprintf(text, sizeof text, "%3d : %3d %3d %3d * hist %6.2f%%\n", position, c.r, c.g, c.b,
                  share);
    return text;
}

// The second pass marks its lines with + instead of * and adds the list position p and the length
// of the list.
std::string line2(int position, const Rgb& c, double share, int p, int count) {
    char text[96];
    std::snprintf(text, sizeof text, "%3d : %3d %3d %3d + hist %6.2f%% : %4d/%4d\n", position, c.r,
                  c.g, c.b, share, p, count);
    return text;
}

// pixel_total is given apart from the counts and need not be their sum, which lets a case hit the
// limit exactly.
struct Frequent1Case {
    const char* name;
    std::vector<std::uint16_t> hists;
    std::uint32_t pixel_total;
    std::int16_t usable;
    std::int16_t f;
    std::int16_t already; // entries before the pass (pinned colours)
    int taken;
};

TEST(FrequentColours, FirstPassTakesWhileTheShareIsEnough) {
    // The expected counts follow from one test: a record is taken while hist x f x (usable -
    // pal_count) is at least pixel_total. With 25 of 100 and usable 4, the first gives 25 x 4 =
    // 100 and is taken, the next only 25 x 3 = 75. Two pinned entries leave 50 x 2 = 100, just
    // enough. The largest product is 65535 x 10 x 64 = 41942400.
    const std::vector<Frequent1Case> cases = {
        {"7 and 6 of 100", {7, 6, 5}, 100, 16, 1, 0, 1},
        {"equality is enough", {25, 25, 25, 25}, 100, 4, 1, 0, 1},
        {"equality with f 2", {12, 12, 12}, 96, 4, 2, 0, 1},
        {"f 0 takes nothing", {90, 10}, 100, 16, 0, 0, 0},
        {"stops at the first that fails", {50, 10, 40}, 100, 4, 1, 0, 1},
        {"palette filled", {60, 40, 30}, 100, 2, 10, 0, 2},
        {"pinned entries count", {50, 30}, 100, 4, 1, 2, 1},
        {"largest product, equal", {65535}, 41942400, 64, 10, 0, 1},
        {"largest product, one short", {65535}, 41942401, 64, 10, 0, 0},
        {"empty list", {}, 0, 16, 1, 0, 0},
    };
    for (const Frequent1Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanState state;
        ImageDesc& out_image = state.out_image;
        state.settings.f = c.f;
        auto t = make_tables();
        std::vector<Listed> list;
        for (std::size_t k = 0; k < c.hists.size(); ++k) {
            list.push_back({c.hists[k], grey(static_cast<int>(k))});
        }
        set_list(*t, list);
        t->pixel_total = c.pixel_total;
        t->usable = c.usable;
        // pal_add advances k itself, so the loop header has no increment.
        for (std::int16_t k = 0; k < c.already;) {
            pal_add(255, 0, 0, &out_image, &k);
        }
        // The entries above were counted in the local k, so the tables have to be told of them;
        // the pass appends after this count.
        t->pal_count = c.already;
        select_frequent_1(state.run, *t);
        EXPECT_EQ(t->pal_count, c.already + c.taken);
        // The position left here is where the second pass begins, so a record the first pass took
        // is not offered again.
        EXPECT_EQ(t->list_position, c.taken);
        // The heading is expected even when nothing is taken, as with f 0 or an empty list.
        std::string expected = "\n<頻出色パレット割り当て1>\n";
        for (int k = 0; k < c.taken; ++k) {
            EXPECT_EQ(entry(out_image, c.already + k), grey(k));
            const double share = c.hists[static_cast<std::size_t>(k)] * 100.0 / c.pixel_total;
            expected += line1(c.already + k, grey(k), share);
        }
        EXPECT_EQ(state.out_utf8(), expected);
    }
}

// weights and distance are written out so that each limit can be checked by hand; admitted tells
// whether the black record joins the one entry.
struct ThresholdCase {
    std::int16_t l;
    std::int16_t usable;
    model::Weights weights;
    model::Ycc entry; // the one entry chosen so far, its distance from black given below
    std::int32_t distance;
    bool admitted;
};

// One attempt at a fixed divisor, a black record at exactly the threshold from the one entry
// or just past it: the threshold is (sum of weights x 10,000,000 / l) / usable, and equal is
// not enough.
TEST(FrequentColours, SecondPassThreshold) {
    // The default weights are 6, 4 and 4, so -l 1 with usable 16 gives 14 x 10,000,000 / 16 =
    // 8750000. The entry {52, 788, 1250} lies at 6 x 2704 + 4 x 620944 + 4 x 1562500 = 8750000 and
    // keeps black out; 8750004 lets it in. Unlike the first pass, the limit divides by the whole
    // of usable, not by the slots still free.
    const std::vector<ThresholdCase> cases = {
        {1, 16, {}, {52, 788, 1250}, 8750000, false},
        {1, 16, {}, {20, 1026, 1065}, 8750004, true},
        {2, 16, {}, {18, 108, 1040}, 4375000, false},
        {2, 16, {}, {2, 143, 1036}, 4375004, true},
        {10, 16, {}, {6, 286, 370}, 875000, false},
        {10, 16, {}, {1, 150, 443}, 875002, true},
        {1, 7, {}, {1106, 1255, 1261}, 20000000, false},
        {1, 7, {}, {1288, 1104, 1137}, 20000004, true},
        {3, 16, {8, 2, 5}, {0, 1250, 0}, 3125000, false},
        {3, 16, {8, 2, 5}, {3, 725, 644}, 3125002, true},
        {1, 15, {1, 1, 1}, {0, 680, 1240}, 2000000, false},
        {1, 15, {1, 1, 1}, {1, 680, 1240}, 2000001, true},
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "-l " << c.l << ", usable " << c.usable << ", distance " << c.distance);
        // Guards the table itself: an entry that is not at the stated distance would test some
        // other point than the threshold.
        ASSERT_EQ(model::distance(c.entry, {}, c.weights), c.distance);
        CleanState state(false);
        RunSettings& settings = state.settings;
        ImageDesc& out_image = state.out_image;
        settings.l = c.l;
        settings.y = static_cast<std::int16_t>(c.weights.y);
        settings.r = static_cast<std::int16_t>(c.weights.r);
        settings.b = static_cast<std::int16_t>(c.weights.b);
        auto t = make_tables();
        set_list(*t, {{1, {0, 0, 0}}});
        t->pixel_total = 1;
        t->usable = c.usable;
        // Only the Ycc planes are set, since the distance is measured on them; the entry needs no
        // RGB here.
        out_image.pal_y[0] = static_cast<std::int16_t>(c.entry.y);
        out_image.pal_cr[0] = static_cast<std::int16_t>(c.entry.cr);
        out_image.pal_cb[0] = static_cast<std::int16_t>(c.entry.cb);
        t->pal_count = 1;
        // The list starts at its only record, so the pass has exactly one decision to make.
        t->list_position = 0;
        select_frequent_2(state.run, *t);
        EXPECT_EQ(t->pal_count, c.admitted ? 2 : 1);
    }
}

// An l of -1 stands for a run without -l. p0 is the list position where each attempt begins, and
// the entries in before stay in place through all of them.
struct Frequent2Case {
    const char* name;
    std::vector<Listed> list;
    std::uint32_t pixel_total;
    std::int16_t usable;
    std::int16_t l;
    model::Weights weights;
    std::vector<model::Ycc> before; // entries already chosen, planes set directly
    std::int16_t p0;
    // Per attempt: the list positions admitted.
    std::vector<std::vector<int>> attempts;
};

TEST(FrequentColours, SecondPassAttempts) {
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    const Rgb grey100{100, 100, 100}, grey200{200, 200, 200};
    // A grey's Y is ten times its value, so from black grey100 lies at 6 x 1000 x 1000 = 6000000,
    // grey200 at 24000000 and white at 39015000. With usable 4 the limit is 35000000 at divisor 1,
    // which only white passes, and 17500000 at divisor 2, which grey200 passes too. With usable 16
    // it falls from 8750000 to 4375000, and grey100 gets in at the second attempt.
    const std::vector<Frequent2Case> cases = {
        // -l: one attempt, however few it admits.
        {"-l 2 makes one attempt", {{3, black}, {1, black}}, 4, 16, 2, {}, {}, 0, {{0}}},
        // Without -l the divisor grows until five eighths of usable are reached...
        {"second attempt reaches five eighths",
         {{5, black}, {3, grey100}, {2, grey200}},
         10,
         4,
         -1,
         {},
         {},
         0,
         {{0}, {0, 2}}},
        {"first attempt reaches five eighths",
         {{5, black}, {3, white}, {2, grey100}},
         10,
         4,
         -1,
         {},
         {},
         0,
         {{0, 1}}},
        // ...or until an attempt refuses nothing.
        {"an attempt that refused nothing ends them",
         {{5, black}, {3, grey100}, {2, grey200}},
         10,
         16,
         -1,
         {},
         {},
         0,
         {{0, 2}, {0, 1, 2}}},
        {"an attempt that considered nothing ends them", {{5, black}}, 10, 16, -1, {}, {}, 1, {{}}},
        {"starts where the first pass stopped",
         {{5, black}, {3, grey100}, {2, grey200}},
         10,
         16,
         -1,
         {},
         {{0, 0, 0}},
         1,
         {{2}, {1, 2}}},
        {"a full palette admits nothing",
         {{5, black}, {3, white}},
         10,
         2,
         -1,
         {},
         {{0, 0, 0}, {2550, 0, 0}},
         1,
         {{}}},
    };
    for (const Frequent2Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanState state;
        RunSettings& settings = state.settings;
        ImageDesc& out_image = state.out_image;
        settings.l = c.l;
        settings.y = static_cast<std::int16_t>(c.weights.y);
        settings.r = static_cast<std::int16_t>(c.weights.r);
        settings.b = static_cast<std::int16_t>(c.weights.b);
        auto t = make_tables();
        set_list(*t, c.list);
        t->pixel_total = c.pixel_total;
        t->usable = c.usable;
        // These entries have no list record and their RGB stays unset; they matter only as colours
        // that a candidate must be far enough from.
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            out_image.pal_y[i] = static_cast<std::int16_t>(c.before[i].y);
            out_image.pal_cr[i] = static_cast<std::int16_t>(c.before[i].cr);
            out_image.pal_cb[i] = static_cast<std::int16_t>(c.before[i].cb);
        }
        const auto c0 = static_cast<int>(c.before.size());
        t->pal_count = static_cast<std::int16_t>(c0);
        // In the case that considers nothing, p0 equals the length of the list, so the single
        // attempt ends without looking at a record.
        t->list_position = c.p0;
        select_frequent_2(state.run, *t);

        // The heading comes once, before the first attempt, while the lines of every attempt
        // remain in the output, also those whose choices are dropped.
        std::string expected = "\n<頻出色パレット割り当て2>\n";
        for (const std::vector<int>& admitted : c.attempts) {
            // Each attempt starts over behind the entries chosen before the pass, so the printed
            // positions begin again at c0.
            int position = c0;
            for (int p : admitted) {
                const Listed& record = c.list[static_cast<std::size_t>(p)];
                expected += line2(position++, record.rep, record.hist * 100.0 / c.pixel_total, p,
                                  static_cast<int>(c.list.size()));
            }
        }
        EXPECT_EQ(state.out_utf8(), expected);
        // Only the last attempt's choice may remain in the palette; a colour left from an earlier
        // one would show in the count or at the wrong index.
        const std::vector<int>& last = c.attempts.back();
        ASSERT_EQ(t->pal_count, c0 + static_cast<int>(last.size()));
        for (std::size_t k = 0; k < last.size(); ++k) {
            const Listed& record = c.list[static_cast<std::size_t>(last[k])];
            const int i = c0 + static_cast<int>(k);
            EXPECT_EQ(entry(out_image, i), record.rep);
            // The Ycc planes must be filled along with the RGB, because later candidates are
            // measured against them.
            EXPECT_EQ((model::Ycc{out_image.pal_y[i], out_image.pal_cr[i], out_image.pal_cb[i]}),
                      model::ycc_of(record.rep));
        }
    }
}

// A record that every attempt refuses keeps the attempts going; they end after the one made
// with divisor 32767, before the 16-bit divisor could wrap.
TEST(FrequentColours, AttemptsEndAtTheLargestDivisor) {
    CleanState state;
    auto t = make_tables();
    // The second record has the same colour as the first, so its distance is 0 and no divisor can
    // let it in. One entry also stays below the ten that five eighths of usable 16 ask for, so
    // neither of the usual ends is reached.
    set_list(*t, {{3, {0, 0, 0}}, {1, {0, 0, 0}}});
    t->pixel_total = 4;
    t->usable = 16;
    t->pal_count = 0;
    t->list_position = 0;
    select_frequent_2(state.run, *t);
    const std::string line = line2(0, {0, 0, 0}, 75.0, 0, 2);
    std::string expected = "\n<頻出色パレット割り当て2>\n";
    // Every attempt admits the first record again and prints the same line, one for each divisor
    // from 1 to 32767.
    for (int attempt = 1; attempt <= 32767; ++attempt) {
        expected += line;
    }
    const std::string printed = state.out_utf8();
    // Compared as a plain truth value so that a failure reports the number of lines instead of
    // printing both long texts. The 2 taken off are the line breaks around the heading.
    EXPECT_TRUE(printed == expected)
        << "lines printed: " << std::count(printed.begin(), printed.end(), '\n') - 2;
    EXPECT_EQ(t->pal_count, 1);
}

// From an image: census, list, both passes, as the build runs them.
struct PipelineCase {
    // pal holds at most one text, and only its first element is read; an empty vector leaves the
    // slot table as the clean state has it.
    const char* name;
    BmpSpec image;
    std::vector<std::string> pal; // -pal text, empty: none
    std::int16_t f;
    std::string expected;
    std::vector<Rgb> palette;
};

TEST(FrequentColours, FromTheCensus) {
    // A cell spans 16 levels of each channel and is shown by its middle, so 000000, 020304 and
    // 0F0F0F count as one colour 8, 8, 8 with 75%. In the red case FF0000 and F80808 share the
    // pinned cell and leave the list, yet black is still printed as 25%, one of all four pixels.
    const std::vector<PipelineCase> cases = {
        {"three of four pixels in one cell",
         rgb_image(2, 2, {0x000000, 0x020304, 0xFFFFFF, 0x0F0F0F}),
         {},
         1,
         "\n<頻出色パレット割り当て1>\n"
         "  0 :   8   8   8 * hist  75.00%\n"
         "  1 : 248 248 248 * hist  25.00%\n"
         "\n<頻出色パレット割り当て2>\n",
         {{8, 8, 8}, {248, 248, 248}}},
        {"-f 0: the second pass admits the most frequent first",
         rgb_image(2, 2, {0x000000, 0x020304, 0xFFFFFF, 0x0F0F0F}),
         {},
         0,
         "\n<頻出色パレット割り当て1>\n"
         "\n<頻出色パレット割り当て2>\n"
         "  0 :   8   8   8 + hist  75.00% :    0/   2\n"
         "  1 : 248 248 248 + hist  25.00% :    1/   2\n",
         {{8, 8, 8}, {248, 248, 248}}},
        {"one in three",
         rgb_image(3, 1, {0x000000, 0xFF0000, 0x0000FF}),
         {},
         1,
         "\n<頻出色パレット割り当て1>\n"
         "  0 :   8   8   8 * hist  33.33%\n"
         "  1 : 248   8   8 * hist  33.33%\n"
         "  2 :   8   8 248 * hist  33.33%\n"
         "\n<頻出色パレット割り当て2>\n",
         {{8, 8, 8}, {248, 8, 8}, {8, 8, 248}}},
        {"-pal 5:FF0000 on a mostly red image",
         rgb_image(4, 1, {0xFF0000, 0xF80808, 0xFF0000, 0x000000}),
         {"5:FF0000"},
         1,
         "\n<指定パレット割り当て>\n"
         "  0 : 255   0   0\n"
         "\n<頻出色パレット割り当て1>\n"
         "  1 :   8   8   8 * hist  25.00%\n"
         "\n<頻出色パレット割り当て2>\n",
         {{255, 0, 0}, {8, 8, 8}}},
        {"pinned colours in slot order, whatever their slots",
         rgb_image(2, 1, {0x00FF00, 0x0000FF}),
         {"3:00FF00,1:0000FF,x"},
         1,
         "\n<指定パレット割り当て>\n"
         "  0 :   0   0 255\n"
         "  1 :   0 255   0\n"
         "\n<頻出色パレット割り当て1>\n"
         "\n<頻出色パレット割り当て2>\n",
         {{0, 0, 255}, {0, 255, 0}}},
    };
    for (const PipelineCase& c : cases) {
        SCOPED_TRACE(c.name);
        CleanState state(false);
        RunSettings& settings = state.settings;
        ImageDesc& out_image = state.out_image;
        settings.f = c.f;
        if (!c.pal.empty()) {
            ASSERT_TRUE(take_pal(state.run, c.pal[0]));
        }
        InputImage input(c.image, state.run);
        out_image.pal_size = 16;
        auto t = make_tables();
        // The steps build on each other: the census is cleared, then counted, pinned colours are
        // taken out of it, and only then is it sorted into the list that both passes read.
        init_census(*t);
        ASSERT_TRUE(take_census(state.run, *t, input.source()).ok());
        const std::uint32_t counted = t->pixel_total;
        t->pal_count = 0;
        // Reserved slots are taken off here, but pinned colours are not: they count through
        // pal_count once they are assigned. The last case has 16 - 1 = 15.
        t->usable = static_cast<std::int16_t>(out_image.pal_size - settings.pal_x_count);
        // Messages are switched on only around the steps whose text is compared, so nothing from
        // the census or the sort can get into the expected output.
        state.set_messages(true);
        // Without pinned colours the step is left out altogether, and its heading is missing from
        // the expected text.
        if (settings.pal_spec_count != 0) {
            assign_specified(state.run, *t);
        }
        // Taking the pinned cells out must not lower the total, or the shares and the first pass's
        // limit would refer to fewer pixels.
        EXPECT_EQ(t->pixel_total, counted);
        state.set_messages(false);
        sort_census(state.run, *t);
        state.set_messages(true);
        select_frequent_1(state.run, *t);
        select_frequent_2(state.run, *t);
        EXPECT_EQ(state.out_utf8(), c.expected);
        ASSERT_EQ(t->pal_count, static_cast<std::int16_t>(c.palette.size()));
        for (std::size_t i = 0; i < c.palette.size(); ++i) {
            EXPECT_EQ(entry(out_image, static_cast<int>(i)), c.palette[i]) << i;
        }
        // 15 is the cell of the pinned red. In the green and blue case the list is empty, since
        // both pixels belong to pinned cells, and the loop has nothing to check.
        if (!c.pal.empty()) {
            for (int k = 0; k < t->sorted_count; ++k) {
                const ColorCell& cell = t->census[k];
                EXPECT_NE(cell_index(cell.rep_r, cell.rep_g, cell.rep_b), 15)
                    << "a pinned colour's cell stays out of the list";
            }
        }
    }
}

} // namespace
} // namespace vexa::test
