// SPDX-License-Identifier: MIT
// The quality palette build: it finds the colours of a picture that has no more colours than
// entries, keeps pinned and reserved slots, fits a photograph better than the frequency build,
// leaves no colour idle where a group needs two, sets its entries a little beyond their pixels'
// mean, takes its own defaults for the weights and strength not given, and gives the same bytes
// for any number of threads.
#include "types/vexa_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A grey ramp in two colours: each entry stands beyond the mean of the pixels it takes, away
// from the picture's mean, so that the dither can still reach the ends of the ramp; but by less
// than half their spread, so the entry stays among them.
TEST(QualityPalette, EntriesStandBeyondTheirPixelsMeanTowardTheEnds) {
    vexa::Image image;
    image.width = 256;
    image.height = 4;
    image.format = vexa::PixelFormat::rgb8;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (int x = 0; x < 256; ++x) {
            image.pixels.insert(image.pixels.end(), 3, static_cast<std::uint8_t>(x));
        }
    }
    vexa::Options options;
    options.quality = true;
    options.psiz = 2;
    options.s = 0;
    const vexa::Reduced reduced = reduce_ok(image, options);
    ASSERT_EQ(reduced.palette.size(), 2u);
    double sum[2] = {0, 0};
    double squares[2] = {0, 0};
    double count[2] = {0, 0};
    for (std::size_t i = 0; i < reduced.indices.size(); ++i) {
        const std::size_t k = reduced.indices[i];
        const double v = image.pixels[3 * i];
        sum[k] += v;
        squares[k] += v * v;
        count[k] += 1;
    }
    const std::size_t dark = reduced.palette[0].r < reduced.palette[1].r ? 0 : 1;
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == dark ? "dark" : "light");
        ASSERT_GT(count[k], 0);
        const double mean = sum[k] / count[k];
        const double sd = std::sqrt(squares[k] / count[k] - mean * mean);
        const double step = (reduced.palette[k].r - mean) * (k == dark ? -1 : 1);
        EXPECT_EQ(reduced.palette[k].r, reduced.palette[k].g);
        EXPECT_EQ(reduced.palette[k].r, reduced.palette[k].b);
        EXPECT_GT(step, 0.05 * sd);
        EXPECT_LT(step, 0.5 * sd);
    }
}

// The least squared error of a grey picture in k entries: in one dimension the best groups are
// runs of neighbouring levels, so trying every way to cut the sorted levels into k runs finds it.
double best_grey_error(const std::vector<int>& levels, const std::vector<int>& counts, int k) {
    const auto run_error = [&](std::size_t from, std::size_t to) {
        double n = 0;
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) {
            n += counts[i];
            sum += counts[i] * static_cast<double>(levels[i]);
        }
        double e = 0;
        for (std::size_t i = from; i < to; ++i) {
            const double d = levels[i] - sum / n;
            e += counts[i] * d * d;
        }
        return e;
    };
    const auto best = [&](auto& self, std::size_t from, int parts) -> double {
        if (parts == 1) {
            return run_error(from, levels.size());
        }
        double least = INFINITY;
        for (std::size_t cut = from + 1; cut + static_cast<std::size_t>(parts - 1) <= levels.size();
             ++cut) {
            least = std::min(least, run_error(from, cut) + self(self, cut, parts - 1));
        }
        return least;
    };
    return best(best, 0, k);
}

// Greys whose greedy splits and Lloyd passes alone stop in a poor optimum (measured 2.7 and 1.6
// times the least error): a colour sits idle on a few pixels while a group beside it needs two.
// The result comes within a few percent of the least error (the outward step costs a little).
TEST(QualityPalette, LeavesNoColourIdleWhereAGroupNeedsTwo) {
    struct Case {
        std::vector<int> levels;
        std::vector<int> counts; // columns of each level
        int k;
    };
    const Case cases[] = {
        {{36, 124, 180, 252}, {24, 2, 3, 5}, 3},
        {{4, 92, 108, 140, 156, 180, 220}, {26, 20, 11, 15, 20, 1, 26}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels.size());
        std::vector<Color> colours;
        for (int level : c.levels) {
            const auto v = static_cast<std::uint8_t>(level);
            colours.push_back(Color{v, v, v});
        }
        const vexa::Image image = stripes(colours, c.counts);
        vexa::Options options;
        options.quality = true;
        options.psiz = static_cast<std::int16_t>(c.k);
        options.s = 0;
        const vexa::Reduced reduced = reduce_ok(image, options);
        // Per row: the stripes image has six rows.
        const double error = squared_error(image, reduced) / 6 / 3;
        const double least = best_grey_error(c.levels, c.counts, c.k);
        EXPECT_LE(error, 1.05 * least) << "least " << least;
    }
    // The first case's best groups: 36 alone, 124 with 180, 252 alone.
    const vexa::Image image =
        stripes({{36, 36, 36}, {124, 124, 124}, {180, 180, 180}, {252, 252, 252}}, {24, 2, 3, 5});
    vexa::Options options;
    options.quality = true;
    options.psiz = 3;
    options.s = 0;
    const vexa::Reduced reduced = reduce_ok(image, options);
    const std::vector<std::uint8_t>& i = reduced.indices;
    EXPECT_EQ(i[24], i[26]);
    EXPECT_NE(i[0], i[24]);
    EXPECT_NE(i[33], i[24]);
    EXPECT_NE(i[0], i[33]);
}

// -q has weights and a strength of its own for those not given; whatever is given is used.
TEST(QualityPalette, TakesItsOwnWeightsAndStrengthOnlyForThoseNotGiven) {
    struct Case {
        const char* what;
        bool quality;
        bool sysc;
        std::int16_t given[4];     // y, r, b, s; -1: not given
        std::int16_t explicit_[4]; // the same run with every one given
    };
    const Case cases[] = {
        {"-q alone", true, false, {-1, -1, -1, -1}, {5, 4, 5, 6}},
        {"-q -s 9", true, false, {-1, -1, -1, 9}, {5, 4, 5, 9}},
        {"-q -y 6 -r 4 -b 4", true, false, {6, 4, 4, -1}, {6, 4, 4, 6}},
        {"-q -r 7", true, false, {-1, 7, -1, -1}, {5, 7, 5, 6}},
        {"no -q", false, false, {-1, -1, -1, -1}, {6, 4, 4, 9}},
        {"-q -sysc: -q has no effect", true, true, {-1, -1, -1, -1}, {6, 4, 4, 9}},
    };
    const vexa::Image image = photo(90, 60, 11);
    const auto run = [&image](const Case& c, const std::int16_t(&values)[4]) {
        vexa::Options options;
        options.quality = c.quality;
        options.sysc = c.sysc;
        options.psiz = 8;
        options.y = values[0];
        options.r = values[1];
        options.b = values[2];
        options.s = values[3];
        const vexa::Reduced reduced = reduce_ok(image, options);
        return std::make_tuple(reduced.palette, reduced.indices);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c, c.given), run(c, c.explicit_));
    }
    // The defaults do matter: -q alone differs from -q with the frequency build's defaults.
    const Case q = cases[0];
    EXPECT_NE(run(q, q.given), run(q, {6, 4, 4, 9}));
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
