// SPDX-License-Identifier: MIT
// Pictures with alpha: which slot the transparent pixels take under each kind of -pal, that
// only they take it and that their hidden colour pulls no entry, that the diffusion neither
// brings error to them nor carries any past them, and where the threshold falls.
#include "types/vexa_types.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vexa::Code;

constexpr vexa::Color red{200, 30, 30};
constexpr vexa::Color blue{20, 40, 220};
constexpr vexa::Color hidden_green{0, 255, 0}; // the colour under every transparent pixel

// 8 x 8: the left half red, the right half blue, and with `clear` the pixels of column 3 and
// row 5 transparent (green under alpha 0); without it they are red or blue as the rest, with
// alpha 200.
vexa::Image halves(bool clear) {
    vexa::Image image;
    image.width = 8;
    image.height = 8;
    image.format = vexa::PixelFormat::rgba8;
    image.order = vexa::RowOrder::top_down;
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            const bool hidden = x == 3 || y == 5;
            vexa::Color c = x < 4 ? red : blue;
            std::uint8_t a = hidden ? 200 : 255;
            if (clear && hidden) {
                c = hidden_green;
                a = 0;
            }
            image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b, a});
        }
    }
    return image;
}

bool is_hidden(std::size_t i) {
    return i % 8 == 3 || i / 8 == 5;
}

struct SlotCase {
    const char* what;
    std::int16_t psiz;
    bool sysc;
    const char* pal;
    // With transparent pixels: their slot, or the refusal.
    int slot;
    Code clear_code;
    // Without: the refusal, or ok.
    Code opaque_code;
    // Entries the palette holds at given slots (pinned ones), besides the slot's black.
    std::vector<std::pair<int, vexa::Color>> fixed;
};

TEST(Transparency, TheSlotAndThePaletteForEachKindOfPal) {
    const vexa::Color magenta{255, 0, 255}; // system entry 3
    const SlotCase cases[] = {
        {"no -pal", 4, false, "", 0, Code::ok, Code::ok, {}},
        {"-pal with an x", 4, false, "2:x", 2, Code::ok, Code::ok, {}},
        {"-pal with two x", 5, false, "3:x,1:x", 1, Code::ok, Code::ok, {}},
        {"-pal pinning slot 0",
         4,
         false,
         "0:FFFFFF",
         1,
         Code::ok,
         Code::ok,
         {{0, {255, 255, 255}}}},
        {"a movable entry", 4, false, "FFFFFF", 1, Code::ok, Code::ok, {{0, {255, 255, 255}}}},
        {"a movable entry displaced",
         5,
         false,
         "FFFFFF,0:000080",
         2,
         Code::ok,
         Code::ok,
         {{0, {0, 0, 128}}, {1, {255, 255, 255}}}},
        {"-sysc with an x", -1, true, "3:x", 3, Code::ok, Code::ok, {{3, magenta}}},
        {"-sysc without an x", -1, true, "", -1, Code::no_alpha_slot, Code::ok, {}},
        {"-psiz 3", 3, false, "", 0, Code::ok, Code::ok, {}},
        {"-psiz 2", 2, false, "", -1, Code::too_few_usable, Code::ok, {}},
        {"every slot pinned", 2, false, "0:000000,1:FFFFFF", -1, Code::no_alpha_slot, Code::ok, {}},
        {"every slot pinned but one beyond",
         2,
         false,
         "0:000000,1:FFFFFF,5:808080",
         -1,
         Code::slot_beyond_size,
         Code::slot_beyond_size,
         {}},
    };
    for (const SlotCase& c : cases) {
        for (const bool clear : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (clear ? ", transparent pixels" : ", opaque"));
            vexa::Options options;
            options.psiz = c.psiz;
            options.sysc = c.sysc;
            if (*c.pal != 0) {
                vexa::Expected<std::vector<vexa::PalEntry>> pal = vexa::parse_pal(c.pal);
                ASSERT_TRUE(pal.ok());
                options.pal = *pal;
            }
            const vexa::Image image = halves(clear);
            vexa::Expected<vexa::Reduced> result = vexa::reduce(image.picture(), options);
            const Code want = clear ? c.clear_code : c.opaque_code;
            ASSERT_EQ(result.status().code, want) << result.status().message();
            if (!result) {
                continue;
            }
            const vexa::Reduced& r = *result;
            const int slot = clear ? c.slot : -1;
            EXPECT_EQ(r.transparent_slot, slot);
            for (const auto& [at, colour] : c.fixed) {
                EXPECT_EQ(r.palette.at(static_cast<std::size_t>(at)), colour) << "slot " << at;
            }
            if (!c.sysc && slot >= 0) {
                EXPECT_EQ(r.palette.at(static_cast<std::size_t>(slot)), vexa::Color{});
            }
            for (std::size_t i = 0; i < r.indices.size(); ++i) {
                const int index = r.indices[i];
                ASSERT_LT(index, static_cast<int>(r.palette.size()));
                if (clear && is_hidden(i)) {
                    EXPECT_EQ(index, slot) << "pixel " << i;
                    continue;
                }
                EXPECT_NE(index, slot) << "pixel " << i;
                if (!c.sysc && c.clear_code == Code::ok) {
                    // Room for both colours: each opaque pixel keeps its own.
                    const vexa::Color want_colour = i % 8 < 4 ? red : blue;
                    EXPECT_EQ(r.palette[static_cast<std::size_t>(index)], want_colour)
                        << "pixel " << i;
                }
            }
            // The hidden colour pulls no entry (the system palette has it among its own).
            for (std::size_t k = 0; k < r.palette.size() && !c.sysc; ++k) {
                EXPECT_NE(r.palette[k], hidden_green) << "entry " << k;
            }
        }
    }
}

// An opaque picture with alpha gives what the same colours without alpha give.
TEST(Transparency, OpaqueAlphaChangesNothing) {
    const vexa::Image with_alpha = halves(false);
    vexa::Image plain = with_alpha;
    plain.format = vexa::PixelFormat::rgb8;
    plain.pixels.clear();
    for (std::size_t i = 0; i < with_alpha.pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            plain.pixels.push_back(with_alpha.pixels[i + c]);
        }
    }
    for (const char* pal : {"", "1:x", "FF0000"}) {
        SCOPED_TRACE(pal);
        vexa::Options options;
        options.psiz = 5;
        if (*pal != 0) {
            options.pal = *vexa::parse_pal(pal);
        }
        vexa::Expected<vexa::Reduced> a = vexa::reduce(with_alpha.picture(), options);
        vexa::Expected<vexa::Reduced> b = vexa::reduce(plain.picture(), options);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_EQ(a->palette, b->palette);
        EXPECT_EQ(a->indices, b->indices);
        EXPECT_EQ(a->transparent_slot, -1);
    }
}

// Rows of noisy colours, which the diffusion carries error through.
std::vector<std::uint8_t> noisy_row(std::uint32_t width, unsigned seed) {
    std::vector<std::uint8_t> row;
    unsigned v = seed;
    for (std::uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
            v = v * 1103515245u + 12345u;
            row.push_back(static_cast<std::uint8_t>(60 + (v >> 16) % 140));
        }
        row.push_back(255);
    }
    return row;
}

vexa::Reduced reduce_rows(const std::vector<std::vector<std::uint8_t>>& rows, unsigned threads) {
    vexa::Image image;
    image.width = static_cast<std::uint32_t>(rows.front().size() / 4);
    image.height = static_cast<std::uint32_t>(rows.size());
    image.format = vexa::PixelFormat::rgba8;
    image.order = vexa::RowOrder::top_down;
    for (const auto& row : rows) {
        image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    }
    // A fixed palette, so that every picture here is converted to the same entries.
    vexa::Options options;
    options.sysc = true;
    options.pal = *vexa::parse_pal("15:x");
    options.threads = threads;
    vexa::Expected<vexa::Reduced> result = vexa::reduce(image.picture(), options);
    EXPECT_TRUE(result.ok()) << result.status().message();
    return result ? *result : vexa::Reduced{};
}

std::vector<std::uint8_t> indices_of_row(const vexa::Reduced& r, std::uint32_t y,
                                         std::uint32_t from, std::uint32_t to) {
    const auto* row = r.indices.data() + std::size_t{y} * r.width;
    return std::vector<std::uint8_t>(row + from, row + to);
}

// No error reaches a transparent pixel nor passes it: the opaque pixels after it, and the row
// after a transparent row, are converted as pictures of their own, where nothing comes before.
TEST(Transparency, NoErrorCrossesATransparentPixel) {
    // Narrow and wide rows: the wide ones go through the kernel's grouped rows.
    for (const std::uint32_t width : {9u, 61u, 300u}) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", threads " + std::to_string(threads));
            const std::uint32_t k = width / 3; // the transparent column of row 0
            std::vector<std::uint8_t> first = noisy_row(width, 1);
            first[4 * k + 3] = 0;
            const std::vector<std::uint8_t> clear(std::size_t{4} * width, 0);
            std::vector<std::vector<std::uint8_t>> rows = {first, clear};
            for (unsigned s = 2; s < 10; ++s) {
                rows.push_back(noisy_row(width, s));
            }
            const vexa::Reduced whole = reduce_rows(rows, threads);
            ASSERT_EQ(whole.transparent_slot, 15);
            // Row 0: the pixels before column k, and those after it, each as a row alone.
            const std::vector<std::uint8_t> left(first.begin(), first.begin() + 4 * k);
            const std::vector<std::uint8_t> right(first.begin() + 4 * (k + 1), first.end());
            EXPECT_EQ(indices_of_row(whole, 0, 0, k),
                      indices_of_row(reduce_rows({left}, threads), 0, 0, k));
            EXPECT_EQ(indices_of_row(whole, 0, k + 1, width),
                      indices_of_row(reduce_rows({right}, threads), 0, 0, width - k - 1));
            EXPECT_EQ(indices_of_row(whole, 0, k, k + 1), std::vector<std::uint8_t>{15});
            EXPECT_EQ(indices_of_row(whole, 1, 0, width), std::vector<std::uint8_t>(width, 15));
            // The rows after the transparent one: as a picture of their own.
            const std::vector<std::vector<std::uint8_t>> below(rows.begin() + 2, rows.end());
            const vexa::Reduced alone = reduce_rows(below, threads);
            EXPECT_EQ(
                std::vector<std::uint8_t>(whole.indices.begin() + 2 * width, whole.indices.end()),
                alone.indices);
        }
    }
}

// Alpha below the threshold is transparent; alpha at it is not.
TEST(Transparency, TheThresholdSplitsAlpha) {
    const struct {
        std::int16_t threshold;
        Code code;
    } cases[] = {{1, Code::ok},   {2, Code::ok},         {128, Code::ok},
                 {255, Code::ok}, {0, Code::bad_option}, {256, Code::bad_option}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        vexa::Options options;
        options.psiz = 4;
        options.alpha = c.threshold;
        if (c.code != Code::ok) {
            EXPECT_EQ(vexa::check_options(options).code, c.code);
            continue;
        }
        const int t = c.threshold;
        // Alphas: one below, at, one above (where they exist), 0 and 255.
        std::vector<int> alphas = {t - 1, t, 0, 255};
        if (t < 255) {
            alphas.push_back(t + 1);
        }
        vexa::Image image;
        image.width = static_cast<std::uint32_t>(alphas.size());
        image.height = 1;
        image.format = vexa::PixelFormat::rgba8;
        for (const int a : alphas) {
            image.pixels.insert(image.pixels.end(),
                                {red.r, red.g, red.b, static_cast<std::uint8_t>(a)});
        }
        vexa::Expected<vexa::Reduced> r = vexa::reduce(image.picture(), options);
        ASSERT_TRUE(r.ok()) << r.status().message();
        ASSERT_EQ(r->transparent_slot, 0);
        for (std::size_t i = 0; i < alphas.size(); ++i) {
            EXPECT_EQ(r->indices[i] == 0, alphas[i] < t) << "alpha " << alphas[i];
        }
    }
}

} // namespace
