// SPDX-License-Identifier: MIT
// The quality palette build: it finds the colours of a picture that has no more colours than
// entries, keeps pinned and reserved slots, fits a photograph better than the frequency build,
// and gives the same bytes for any number of threads.
#include "types/vexa_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

using vexa::Color;

// Vertical stripes of the given colours, each a few pixels wide, rows from the top down.
vexa::Image stripes(const std::vector<Color>& colours, const std::vector<int>& widths) {
    vexa::Image image;
    for (int w : widths) {
        image.width += static_cast<std::uint32_t>(w);
    }
    image.height = 6;
    image.format = vexa::PixelFormat::rgb8;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::size_t i = 0; i < colours.size(); ++i) {
            for (int x = 0; x < widths[i]; ++x) {
                image.pixels.insert(image.pixels.end(), {colours[i].r, colours[i].g, colours[i].b});
            }
        }
    }
    return image;
}

vexa::Image photo(std::uint32_t width, std::uint32_t height, unsigned seed) {
    vexa::Image image;
    image.width = width;
    image.height = height;
    image.format = vexa::PixelFormat::rgb8;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // A warm, dark, frequent ground with a small, bright and blue object: the kind of
            // picture where the most frequent shades crowd out the rare ones.
            const bool object = x > width * 3 / 4 && y < height / 5;
            const int base[3] = {object ? 40 : 120 + static_cast<int>(60 * x / width),
                                 object ? 90 : 70 + static_cast<int>(40 * y / height),
                                 object ? 230 : 40};
            for (int base_c : base) {
                image.pixels.push_back(
                    static_cast<std::uint8_t>(std::clamp(base_c + noise(rng), 0, 255)));
            }
        }
    }
    return image;
}

vexa::Reduced reduce_ok(const vexa::Image& image, const vexa::Options& options) {
    vexa::Expected<vexa::Reduced> result = vexa::reduce(image.picture(), options);
    EXPECT_TRUE(result.ok()) << result.status().message();
    return result ? *result : vexa::Reduced{};
}

double squared_error(const vexa::Image& image, const vexa::Reduced& reduced) {
    double sum = 0;
    for (std::size_t i = 0; i < reduced.indices.size(); ++i) {
        const Color& c = reduced.palette[reduced.indices[i]];
        const int d[3] = {image.pixels[3 * i] - c.r, image.pixels[3 * i + 1] - c.g,
                          image.pixels[3 * i + 2] - c.b};
        sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    return sum;
}

struct ExactCase {
    const char* what;
    std::vector<Color> colours; // the picture's colours
    std::vector<int> widths;    // how many columns of each
    const char* pal;            // -pal text, or ""
    std::int16_t psiz;
    std::set<int> reserved; // slots no pixel may take
};

TEST(QualityPalette, PictureWithFewColoursGetsThemExactlyAndKeepsTheSlotRules) {
    const Color white{255, 255, 255};
    const Color black{0, 0, 0};
    const Color orange{240, 130, 20};
    const Color navy{20, 30, 110};
    const Color leaf{60, 170, 70};
    const Color red{255, 0, 0};
    const ExactCase cases[] = {
        // Two colours of very different frequency: the rare one still gets its entry.
        {"white and a rare black", {white, black}, {40, 1}, "", 2, {}},
        {"four colours, one each", {orange, navy, white, leaf}, {9, 3, 20, 1}, "", 4, {}},
        // The palette keeps its size when the picture has fewer colours than entries.
        {"two colours in four entries", {navy, orange}, {5, 5}, "", 4, {}},
        {"a pinned colour stays in its slot", {orange, navy, leaf}, {4, 4, 4}, "2:FF0000", 4, {}},
        {"a reserved slot holds black and no pixel",
         {orange, navy, leaf},
         {4, 4, 4},
         "0:x",
         4,
         {0}},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.what);
        const vexa::Image image = stripes(c.colours, c.widths);
        vexa::Options options;
        options.quality = true;
        options.psiz = c.psiz;
        options.s = 0;
        if (*c.pal != 0) {
            vexa::Expected<std::vector<vexa::PalEntry>> entries = vexa::parse_pal(c.pal);
            ASSERT_TRUE(entries.ok());
            options.pal = *entries;
        }
        const vexa::Reduced reduced = reduce_ok(image, options);
        ASSERT_EQ(reduced.palette.size(), static_cast<std::size_t>(c.psiz));
        // Without diffusion every pixel lands on an entry of exactly its own colour.
        EXPECT_EQ(squared_error(image, reduced), 0.0);
        for (const Color& colour : c.colours) {
            EXPECT_NE(std::find(reduced.palette.begin(), reduced.palette.end(), colour),
                      reduced.palette.end());
        }
        if (c.pal == std::string("2:FF0000")) {
            EXPECT_EQ(reduced.palette[2], red);
        }
        for (int slot : c.reserved) {
            EXPECT_EQ(reduced.palette[static_cast<std::size_t>(slot)], black);
            EXPECT_EQ(std::count(reduced.indices.begin(), reduced.indices.end(), slot), 0);
        }
    }
}

TEST(QualityPalette, FitsAPhotographBetterThanTheFrequencyBuildAtEverySize) {
    const vexa::Image image = photo(96, 80, 7);
    for (const int psiz : {2, 4, 16, 64}) {
        SCOPED_TRACE(psiz);
        for (const int s : {0, 9}) {
            vexa::Options options;
            options.psiz = static_cast<std::int16_t>(psiz);
            options.s = static_cast<std::int16_t>(s);
            const double frequency = squared_error(image, reduce_ok(image, options));
            options.quality = true;
            const double quality = squared_error(image, reduce_ok(image, options));
            EXPECT_LT(quality, frequency) << "-s " << s;
        }
    }
}

TEST(QualityPalette, SameBytesForAnyThreadCount) {
    const vexa::Image image = photo(300, 200, 3);
    vexa::Options options;
    options.quality = true;
    options.psiz = 64;
    std::vector<std::tuple<std::vector<Color>, std::vector<std::uint8_t>>> runs;
    for (unsigned threads : {1u, 2u, 5u, 0u}) {
        options.threads = threads;
        const vexa::Reduced reduced = reduce_ok(image, options);
        runs.emplace_back(reduced.palette, reduced.indices);
    }
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i], runs[0]) << i;
    }
}

} // namespace
