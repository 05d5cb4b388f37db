// SPDX-License-Identifier: MIT
// The Ycc colour space, the palette store with its weighted distance, and the system palette.
#include "model/color_model.hpp"
#include "palette/palette_build.hpp"
#include "support/hpal_support.hpp"

#include <gtest/gtest.h>

namespace vexa::test {
namespace {

// Channels run from 0 to 255. The expected planes are signed, since cr and cb fall below zero when
// green or yellow outweighs the other side.
struct YccCase {
    int r, g, b;
    int y, cr, cb;
};

TEST(ColorModel, RgbToYccExamples) {
    // The rows fit y = 3r + 6g + b, cr = 5(r - g) and cb = 5b - 5(r + g) / 2, cut toward zero. For
    // (3, 0, 0) cb is -7.5 and becomes -7, not -8. (0, 255, 255) shows that the cut comes after
    // the sum: 1275 - 637.5 gives 637, while halving first would give 638.
    const std::vector<YccCase> cases = {
        {255, 0, 0, 765, 1275, -637},
        {0, 255, 0, 1530, -1275, -637},
        {0, 0, 255, 255, 0, 1275},
        {255, 255, 255, 2550, 0, 0},
        {1, 0, 0, 3, 5, -2},
        {3, 0, 0, 9, 15, -7},
        {0, 0, 1, 1, 0, 5},
        {0, 1, 0, 6, -5, -2},
        {0, 0, 0, 0, 0, 0},
        {0, 255, 255, 1785, -1275, 637},
        {255, 0, 255, 1020, 1275, 637},
    };
    for (const YccCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        std::int16_t y = 0, cr = 0, cb = 0;
        rgb_to_ycc(static_cast<std::int16_t>(c.r), static_cast<std::int16_t>(c.g),
                   static_cast<std::int16_t>(c.b), &y, &cr, &cb);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(cr, c.cr);
        EXPECT_EQ(cb, c.cb);
    }
    // On a grey the three y factors add up to 10 and both differences cancel, so y runs from 0 to
    // 2550 with no rounding.
    for (int v = 0; v < 256; ++v) {
        // cr and cb start at 1 because 0 is expected: a call that left them unwritten would
        // otherwise pass.
        std::int16_t y = 0, cr = 1, cb = 1;
        const auto level = static_cast<std::int16_t>(v);
        rgb_to_ycc(level, level, level, &y, &cr, &cb);
        ASSERT_EQ(y, 10 * v);
        ASSERT_EQ(cr, 0);
        ASSERT_EQ(cb, 0);
    }
}

struct MinDistCase {
    const char* name;
    std::vector<Rgb> palette;
    Rgb colour;
    // Number of leading entries to search; it may be smaller than the palette, and 0 finds
    // nothing.
    std::int16_t count;
    // Index left out of the search, or -1 to consider every entry below count.
    std::int16_t skip;
    model::Weights weights;
    std::int32_t expected;
};

TEST(ColorModel, PalMinDist) {
    const Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, green{0, 255, 0};
    const Rgb grey{128, 128, 128};
    // A distance is the weighted sum of squared plane differences. Red to green differs by 765 in
    // y and 2550 in cr: with weights 1 that is 585225 + 6502500 = 7087725, and with the defaults 6
    // x 585225 + 4 x 6502500 = 29521350. With nothing left to compare, the result is the largest
    // 32-bit value.
    const std::vector<MinDistCase> cases = {
        {"identical entry skipped", {black, white}, black, 2, 0, {}, 39015000},
        {"colour in the palette", {black, white}, black, 2, -1, {}, 0},
        {"no entry", {black, white}, black, 0, -1, {}, 2147483647},
        {"only entry skipped", {black, white}, black, 1, 0, {}, 2147483647},
        {"red to green", {green}, red, 1, -1, {}, 29521350},
        {"red to green, weights 1", {green}, red, 1, -1, {1, 1, 1}, 7087725},
        {"entries past count ignored", {white, black}, black, 1, -1, {}, 39015000},
        {"skip in the middle", {white, black, grey}, black, 3, 1, {}, 9830400},
        {"weight of y alone", {black}, white, 1, -1, {8, 1, 1}, 52020000},
    };
    for (const MinDistCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageDesc image;
        const Weights weights{c.weights.y, c.weights.r, c.weights.b};
        std::int16_t count = 0;
        // This local count only tracks where pal_add writes. The search gets c.count, so a case
        // can store more entries than it searches.
        for (const Rgb& e : c.palette) {
            pal_add(e.r, e.g, e.b, &image, &count);
        }
        EXPECT_EQ(pal_min_dist(weights, c.colour.r, c.colour.g, c.colour.b, image, c.count, c.skip),
                  c.expected);
    }
}

TEST(ColorModel, PalAddWritesOneEntryAndAdvances) {
    ImageDesc out_image;
    out_image.pal_size = 16;
    // Starting in the middle shows that the write position comes from count, while pal_size stays
    // as it was.
    std::int16_t count = 5;
    pal_add(255, 0, 0, &out_image, &count);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(out_image.pal_size, 16);
    EXPECT_EQ(out_image.pal_r[5], 255);
    EXPECT_EQ(out_image.pal_g[5], 0);
    EXPECT_EQ(out_image.pal_b[5], 0);
    EXPECT_EQ(out_image.pal_y[5], 765);
    EXPECT_EQ(out_image.pal_cr[5], 1275);
    EXPECT_EQ(out_image.pal_cb[5], -637);
    for (int i : {4, 6}) {
        EXPECT_EQ(out_image.pal_r[i] + out_image.pal_g[i] + out_image.pal_b[i], 0);
        // These planes can be negative, so a sum could cancel to zero; the OR is zero only if all
        // three are.
        EXPECT_EQ(out_image.pal_y[i] | out_image.pal_cr[i] | out_image.pal_cb[i], 0);
    }
}

// A picture that is not there: any read of it fails the build.
class UnreadSource : public RowSource {
  public:
    // Asking for the description is allowed; only rewind and read_row report an error, which would
    // make build_palette's status fail.
    const SourceInfo& info() const override { return info_; }
    Status rewind() override { return failure(Code::internal_error); }
    Status read_row(std::uint8_t* /*row*/) override { return failure(Code::internal_error); }

  private:
    SourceInfo info_;
};

// Entries 0-7: bit 0 of the index is blue, bit 1 red, bit 2 green, at 255; 8 is grey 192;
// 9-15 repeat 1-7 at 128.
Rgb system_entry(int i) {
    if (i == 8) {
        return Rgb{192, 192, 192};
    }
    // Index 9 becomes bits 1, dark blue, and 15 becomes bits 7, grey 128. Bits 0 at the dark level
    // never come up, because 8 has already returned.
    const int bits = i < 8 ? i : i - 8;
    const auto level = static_cast<std::uint8_t>(i < 8 ? 255 : 128);
    return Rgb{static_cast<std::uint8_t>((bits & 2) != 0 ? level : 0),
               static_cast<std::uint8_t>((bits & 4) != 0 ? level : 0),
               static_cast<std::uint8_t>((bits & 1) != 0 ? level : 0)};
}

TEST(SystemPalette, TableAndYccPlanes) {
    for (int messages : {1, 0}) {
        SCOPED_TRACE(messages);
        CleanState state(messages != 0);
        ImageDesc& out_image = state.out_image;
        state.settings.sysc = 1;
        out_image.pal_size = 16;
        out_image.bit_type = 4;
        UnreadSource unused;
        ASSERT_TRUE(build_palette(state.run, unused).ok());
        for (int i = 0; i < 16; ++i) {
            SCOPED_TRACE(i);
            const Rgb want = system_entry(i);
            EXPECT_EQ((Rgb{out_image.pal_r[i], out_image.pal_g[i], out_image.pal_b[i]}), want);
            const model::Ycc ycc = model::ycc_of(want);
            EXPECT_EQ((model::Ycc{out_image.pal_y[i], out_image.pal_cr[i], out_image.pal_cb[i]}),
                      ycc);
        }
        // Literal values next to the computed ones, so that a mistake shared by the model and the
        // code under test still shows.
        const std::vector<std::pair<int, model::Ycc>> listed = {
            {0, {0, 0, 0}},      {7, {2550, 0, 0}}, {2, {765, 1275, -637}},
            {1, {255, 0, 1275}}, {8, {1920, 0, 0}}, {15, {1280, 0, 0}},
        };
        for (const auto& [i, ycc] : listed) {
            EXPECT_EQ((model::Ycc{out_image.pal_y[i], out_image.pal_cr[i], out_image.pal_cb[i]}),
                      ycc)
                << i;
        }
        EXPECT_EQ(out_image.pal_size, 16);
        EXPECT_EQ(out_image.bit_type, 4);
        EXPECT_EQ(state.out_utf8(), messages != 0 ? "\n<システムカラーパレット作成>\n" : "");
    }
}

struct SystemRunCase {
    const char* name;
    std::vector<std::string> options;
    int never_used; // an index no output pixel may have, -1: none
};

TEST(SystemPalette, WholeRunsKeepTheTable) {
    // Every system colour once, then some in-between colours.
    std::vector<std::uint32_t> pixels;
    for (int i = 0; i < 16; ++i) {
        const Rgb c = system_entry(i);
        pixels.push_back(static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b));
    }
    // The 16 table colours and these four make the 20 pixels of the 5 x 4 image. 0xFF10F0 and
    // 0xF000FF lie close to magenta, index 3, which the last case reserves.
    for (std::uint32_t v : {0xFF10F0u, 0xF000FFu, 0x804080u, 0x102030u}) {
        pixels.push_back(v);
    }
    const BmpSpec image = rgb_image(5, 4, pixels);
    // Each extra option asks for another size, depth or colour, yet the table below must come out
    // unchanged. Reserving slot 3 only keeps pixels away from it; its magenta stays in the file.
    const std::vector<SystemRunCase> cases = {
        {"plain", {"-sysc"}, -1},
        {"size and depth ignored", {"-sysc", "-psiz", "64", "-bit", "8", "-f", "0", "-l", "3"}, -1},
        {"pinned colour ignored", {"-sysc", "-pal", "2:00FF00"}, -1},
        {"reserved slot keeps its colour", {"-sysc", "-pal", "3:x"}, 3},
    };
    for (const SystemRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = run_tool(image, c.options);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        ASSERT_TRUE(run.output.ok) << run.output.error;
        EXPECT_EQ(run.output.bit_count, 4);
        ASSERT_EQ(run.output.palette.size(), 16u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(run.output.palette[static_cast<std::size_t>(i)], system_entry(i)) << i;
        }
        EXPECT_EQ(run.out_utf8, sysc_stdout(5, 4));
        if (c.never_used >= 0) {
            for (int index : run.output.indices) {
                EXPECT_NE(index, c.never_used);
            }
        }
    }
}

} // namespace
} // namespace vexa::test
