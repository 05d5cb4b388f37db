// SPDX-License-Identifier: MIT
// The dither kinds: none is the diffusion at strength 0; serpentine against cases worked by hand
// and a plain model of its rules; ordered gives each flat area the share the threshold map
// promises, and leaves every pixel that did not change as it was; every kind keeps pinned,
// reserved and transparent slots with every palette source.
#include "support/bmp_builder.hpp"
#include "support/hpal_support.hpp"
#include "types/vexa_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

using model::Ycc;

constexpr Dither every_kind[] = {Dither::fs, Dither::serpentine, Dither::ordered, Dither::none};

const char* name_of(Dither kind) {
    return dither_names[static_cast<int>(kind)];
}

// A top-down picture, 3 or 4 bytes a pixel, from a function of the place.
Image picture(std::uint32_t width, std::uint32_t height,
              const std::function<Color(std::uint32_t, std::uint32_t)>& colour,
              const std::function<bool(std::uint32_t, std::uint32_t)>& hidden = nullptr) {
    Image image;
    image.width = width;
    image.height = height;
    image.order = RowOrder::top_down;
    image.format = hidden ? PixelFormat::rgba8 : PixelFormat::rgb8;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Color c = colour(x, y);
            image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b});
            if (hidden) {
                image.pixels.push_back(hidden(x, y) ? 0 : 255);
            }
        }
    }
    return image;
}

Color grey(int v) {
    const auto b = static_cast<std::uint8_t>(v);
    return Color{b, b, b};
}

// A gradient with noise, so that every kind has work to do.
Image noisy(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
            const std::function<bool(std::uint32_t, std::uint32_t)>& hidden = nullptr) {
    std::mt19937 rng(seed);
    std::vector<Color> colours;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        const std::uint32_t x = i % width;
        const std::uint32_t y = i / width;
        const auto noise = [&rng] { return static_cast<int>(rng() % 61) - 30; };
        const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
        colours.push_back(Color{clamp(static_cast<int>(255 * x / width) + noise()),
                                clamp(static_cast<int>(255 * y / height) + noise()),
                                clamp(static_cast<int>(128 + 100 * ((x + y) % 7) / 7) + noise())});
    }
    return picture(
        width, height, [&](std::uint32_t x, std::uint32_t y) { return colours[y * width + x]; },
        hidden);
}

Options options_of(Dither kind, int s, const char* pal = "", int psiz = -1) {
    Options o;
    o.dither = kind;
    o.s = static_cast<std::int16_t>(s);
    o.psiz = static_cast<std::int16_t>(psiz);
    if (*pal != 0) {
        Expected<std::vector<PalEntry>> entries = parse_pal(pal);
        EXPECT_TRUE(entries.ok()) << pal;
        if (entries) {
            o.pal = *entries;
        }
    }
    return o;
}

Reduced reduced(const Image& image, const Options& options) {
    Expected<Reduced> r = reduce(image.picture(), options);
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r ? *r : Reduced{};
}

// ---------------------------------------------------------------------------------------------

struct SourceCase {
    const char* what;
    bool sysc;
    bool quality;
    const char* pal;
    int psiz;
    bool alpha;
};

const SourceCase sources[] = {
    {"optimised", false, false, "", -1, false},
    {"optimised, 5 colours, pinned and reserved", false, false, "1:x,3:FF8000", 5, false},
    {"system palette", true, false, "", -1, false},
    {"system palette with an x", true, false, "6:x", -1, true},
    {"quality palette, 8 colours", false, true, "", 8, false},
    {"quality palette, pinned, transparent", false, true, "2:00FF00,0:x", 6, true},
};

bool hidden_at(std::uint32_t x, std::uint32_t y) {
    return (x * 7 + y * 3) % 11 == 0;
}

TEST(DitherKinds, NoneGivesTheBytesOfStrengthZero) {
    for (const SourceCase& c : sources) {
        SCOPED_TRACE(c.what);
        const Image image = c.alpha ? noisy(97, 61, 5, hidden_at) : noisy(97, 61, 5);
        Options zero = options_of(Dither::fs, 0, c.pal, c.psiz);
        zero.sysc = c.sysc;
        zero.quality = c.quality;
        const Reduced want = reduced(image, zero);
        for (const int s : {9, 0, 10}) {
            Options none = zero;
            none.dither = Dither::none;
            none.s = static_cast<std::int16_t>(s);
            const Reduced got = reduced(image, none);
            EXPECT_EQ(got.palette, want.palette) << "-s " << s;
            EXPECT_EQ(got.indices, want.indices) << "-s " << s;
        }
        // Ordered at spread 0 mixes nothing either.
        Options ordered = zero;
        ordered.dither = Dither::ordered;
        EXPECT_EQ(reduced(image, ordered).indices, want.indices) << "ordered at -s 0";
    }
}

TEST(DitherKinds, EveryKindKeepsPinnedReservedAndTransparentSlots) {
    struct SlotCase {
        const char* what;
        bool sysc;
        bool quality;
        const char* pal;
        int psiz;
        int transparent;           // the slot the transparent pixels take
        std::vector<int> reserved; // slots no pixel may take (besides the transparent one)
        std::vector<std::pair<int, Color>> pinned;
    };
    const SlotCase cases[] = {
        {"optimised", false, false, "1:x,2:x,4:FF8000", 8, 1, {2}, {{4, {255, 128, 0}}}},
        {"quality", false, true, "1:x,2:x,4:FF8000", 8, 1, {2}, {{4, {255, 128, 0}}}},
        {"system", true, false, "3:x,5:x", -1, 3, {5}, {}},
    };
    const Image image = noisy(83, 47, 9, hidden_at);
    for (const SlotCase& c : cases) {
        for (const Dither kind : every_kind) {
            for (const int s : {9, 10, 3}) {
                SCOPED_TRACE(std::string(c.what) + ", " + name_of(kind) + ", -s " +
                             std::to_string(s));
                Options o = options_of(kind, s, c.pal, c.psiz);
                o.sysc = c.sysc;
                o.quality = c.quality;
                const Reduced r = reduced(image, o);
                ASSERT_EQ(r.transparent_slot, c.transparent);
                for (const auto& [slot, colour] : c.pinned) {
                    EXPECT_EQ(r.palette.at(static_cast<std::size_t>(slot)), colour);
                }
                ASSERT_EQ(r.indices.size(), std::size_t{83} * 47);
                std::vector<int> taken(r.palette.size());
                for (std::size_t i = 0; i < r.indices.size(); ++i) {
                    const int index = r.indices[i];
                    ASSERT_LT(index, static_cast<int>(r.palette.size()));
                    const bool hidden = hidden_at(static_cast<std::uint32_t>(i % 83),
                                                  static_cast<std::uint32_t>(i / 83));
                    EXPECT_EQ(index == c.transparent, hidden) << "pixel " << i;
                    ++taken[static_cast<std::size_t>(index)];
                }
                for (const int slot : c.reserved) {
                    EXPECT_EQ(taken[static_cast<std::size_t>(slot)], 0) << "reserved " << slot;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Serpentine

// Two entries pinned: black (y 0) at slot 0 and grey 100 (y 1000) at slot 1.
Options two_greys(Dither kind, int s) {
    return options_of(kind, s, "0:000000,1:646464", 2);
}

std::vector<int> indices_of(const Reduced& r) {
    return std::vector<int>(r.indices.begin(), r.indices.end());
}

TEST(DitherKinds, SerpentineWorkedByHand) {
    // Row 0 (greys 100, 100, 110, y 1000, 1000, 1100): the last pixel's error 100 leaves 500
    // below it and 300 below its left neighbour. Row 1 (y 470, 480, 470), right to left:
    //   x 2: 470 + (500 + 8 >> 4) = 501 takes 1000, error -499, 7 x -499 to x 1;
    //   x 1: 480 + (300 - 3493 + 8 >> 4) = 480 - 200 = 280 takes 0, error 280 to x 0;
    //   x 0: 470 + (1960 + 8 >> 4) = 593 takes 1000.
    // Left to right, the same row gives 470 (0, error 470), then 480 + (300 + 3290 + 8 >> 4) =
    // 704 (1000, error -296), then 470 + (500 - 2072 + 8 >> 4) = 372 (0).
    const Image two_rows = picture(3, 2, [](std::uint32_t x, std::uint32_t y) {
        static const int v[2][3] = {{100, 100, 110}, {47, 48, 47}};
        return grey(v[y][x]);
    });
    EXPECT_EQ(indices_of(reduced(two_rows, two_greys(Dither::serpentine, 10))),
              (std::vector<int>{1, 1, 1, 1, 0, 1}));
    EXPECT_EQ(indices_of(reduced(two_rows, two_greys(Dither::fs, 10))),
              (std::vector<int>{1, 1, 1, 0, 1, 0}));

    // A row run right to left sends its shares below mirrored: 3 e to its right, 1 e to its
    // left. Row 0 (y 1000) passes nothing. Row 1 (y 1000, 1000, 1160) from the right:
    //   x 2: error 160: 1120 to x 1, below 800 at x 2 and 160 at x 1 (480 into the guard);
    //   x 1: 1000 + (1128 >> 4) = 1070, error 70: 490 to x 0, below 210, 350 and 70 at x 2..0;
    //   x 0: 1000 + (498 >> 4) = 1031, error 31: below 93 at x 1 and 155 at x 0.
    // Row 2 finds 225, 603 and 1010 (left to right it would find 0, 480 and 800) and runs
    // left to right: x 0: 490 + (233 >> 4) = 504 takes 1000, error -496, -3472 to x 1;
    // x 1: 480 + (-2861 >> 4) = 301 takes 0, error 301, 2107 to x 2; x 2: 450 + (3125 >> 4) =
    // 645 takes 1000. Left to right all along: 490 takes 0, 480 + (3918 >> 4) = 724 takes 1000,
    // 450 + (-1124 >> 4) = 379 takes 0.
    const Image three_rows = picture(3, 3, [](std::uint32_t x, std::uint32_t y) {
        static const int v[3][3] = {{100, 100, 100}, {100, 100, 116}, {49, 48, 45}};
        return grey(v[y][x]);
    });
    EXPECT_EQ(indices_of(reduced(three_rows, two_greys(Dither::serpentine, 10))),
              (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 0, 1}));
    EXPECT_EQ(indices_of(reduced(three_rows, two_greys(Dither::fs, 10))),
              (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 1, 0}));

    // One column: every row alike, only the share of 5 goes on.
    const Image column = picture(1, 3, [](std::uint32_t, std::uint32_t y) {
        static const int v[3] = {60, 44, 47};
        return grey(v[y]);
    });
    // y 600 takes 1000 (error -400, -2000 below): 440 - 125 = 315 takes 0 (error 315, 1575
    // below): 470 + 98 = 568 takes 1000.
    EXPECT_EQ(indices_of(reduced(column, two_greys(Dither::serpentine, 10))),
              (std::vector<int>{1, 0, 1}));
}

// The rules of the serpentine diffusion carried out directly: row r runs left to right when r
// is even and right to left when it is odd, sending 7 e on in its own direction, 5 e below,
// 3 e below behind it and 1 e below ahead of it; cells in sixteenths that wrap in 16 bits,
// rounded by (cell + 8) >> 4, the pixel clamped, e = difference x s / 10 toward zero.
std::vector<int> serpentine_model(int width, int height, const std::vector<Ycc>& pixels,
                                  const std::vector<Ycc>& palette, const std::vector<bool>& usable,
                                  const model::Weights& w, int s) {
    const auto wrap = [](int v) { return static_cast<std::int16_t>(v); };
    std::vector<std::int16_t> cur[3];
    std::vector<std::int16_t> next[3];
    for (int c = 0; c < 3; ++c) {
        cur[c].assign(static_cast<std::size_t>(width) + 2, 0);
        next[c].assign(static_cast<std::size_t>(width) + 2, 0);
    }
    std::vector<int> out(pixels.size());
    for (int r = 0; r < height; ++r) {
        const int dir = r % 2 == 0 ? 1 : -1;
        for (int k = 0; k < width; ++k) {
            const int x = dir > 0 ? k : width - 1 - k;
            const auto at = [&](int dx) { return static_cast<std::size_t>(x + 1 + dx); };
            const Ycc& p = pixels[static_cast<std::size_t>(r * width + x)];
            const int lows[3] = {-1280, -2560, -2560};
            const int highs[3] = {3840, 2560, 2560};
            const int raw[3] = {p.y, p.cr, p.cb};
            int v[3];
            for (int c = 0; c < 3; ++c) {
                v[c] = std::clamp(raw[c] + (wrap(cur[c][at(0)] + 8) >> 4), lows[c], highs[c]);
            }
            const int i = model::nearest(palette, usable, w, Ycc{v[0], v[1], v[2]});
            out[static_cast<std::size_t>(r * width + x)] = i;
            const Ycc& e = palette[static_cast<std::size_t>(i)];
            const int chosen[3] = {e.y, e.cr, e.cb};
            for (int c = 0; c < 3; ++c) {
                const int err = (v[c] - chosen[c]) * s / 10;
                cur[c][at(dir)] = wrap(cur[c][at(dir)] + 7 * err);
                next[c][at(-dir)] = wrap(next[c][at(-dir)] + 3 * err);
                next[c][at(0)] = wrap(next[c][at(0)] + 5 * err);
                next[c][at(dir)] = wrap(next[c][at(dir)] + err);
            }
        }
        for (int c = 0; c < 3; ++c) {
            std::swap(cur[c], next[c]);
            std::fill(next[c].begin(), next[c].end(), std::int16_t{0});
        }
    }
    return out;
}

TEST(DitherKinds, SerpentineFollowsItsRules) {
    struct ModelCase {
        const char* what;
        std::uint32_t width, height;
        int psiz;
        int s;
        const char* pal;
    };
    const ModelCase cases[] = {
        {"16 colours", 61, 23, 16, 9, ""},     {"2 colours, full strength", 40, 31, 2, 10, ""},
        {"6 colours, -s 4", 17, 40, 6, 4, ""}, {"a reserved slot", 33, 12, 5, 10, "0:x,2:FFFFFF"},
        {"one column", 1, 19, 3, 10, ""},      {"one row", 45, 1, 4, 10, ""},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = noisy(c.width, c.height, c.width * 31 + c.height);
        const Reduced r = reduced(image, options_of(Dither::serpentine, c.s, c.pal, c.psiz));
        std::vector<Ycc> pixels;
        for (std::size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
            pixels.push_back(
                model::ycc_of(image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]));
        }
        std::vector<Ycc> palette;
        std::vector<bool> usable;
        for (std::size_t k = 0; k < r.palette.size(); ++k) {
            palette.push_back(model::ycc_of(r.palette[k].r, r.palette[k].g, r.palette[k].b));
            usable.push_back(!(k == 0 && std::string(c.pal) == "0:x,2:FFFFFF"));
        }
        const std::vector<int> want =
            serpentine_model(static_cast<int>(c.width), static_cast<int>(c.height), pixels, palette,
                             usable, model::Weights{}, c.s);
        EXPECT_EQ(indices_of(r), want);
        if (c.height > 1 && c.width > 1) {
            EXPECT_NE(indices_of(r),
                      indices_of(reduced(image, options_of(Dither::fs, c.s, c.pal, c.psiz))))
                << "the rows run the other way from the second on";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Ordered

struct ShareCase {
    int grey; // between black and grey 100: at a tenth of its value from black
    int s;
    int share; // pixels of grey 100 in every 16 x 16 square, from the rule
};

TEST(DitherKinds, OrderedGivesAFlatAreaTheShareOfItsMix) {
    // A pixel at fraction a of the way from its nearest entry to the other takes the other
    // where the map's threshold t (0..255) has a > 1/2 + ((2t + 1) / 512 - 1/2) s / 10. At s 10
    // that is (2t + 1) / 512 < a, the share a itself in 256ths; halfway, half the map for any
    // s above 0; at s 0 nothing is mixed.
    const ShareCase cases[] = {
        {50, 10, 128},
        {50, 9, 128},
        {50, 1, 128},  // halfway
        {50, 0, 256},  // at s 0 the nearest: on the tie grey 100, whose bucket (12) the search
                       // from bucket 6 reaches before bucket 0
        {25, 10, 64},  // a = 1/4 from black
        {75, 10, 192}, // a = 1/4 from grey 100
        {10, 10, 26},  // (2t + 1) / 512 < 1/10 for t = 0..25
        {90, 10, 230},
        {40, 5, 77},  // a = 0.4: (2t - 255) 5 < -512, t = 0..76
        {25, 5, 0},   // a = 1/4: at half the spread only beyond a quarter
        {40, 9, 100}, // 2048 > 2560 + (2t - 255) 9: t = 0..99
        {0, 10, 0},
        {100, 10, 256},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE("grey " + std::to_string(c.grey) + ", -s " + std::to_string(c.s));
        const Image flat =
            picture(48, 32, [&c](std::uint32_t, std::uint32_t) { return grey(c.grey); });
        const Reduced r = reduced(flat, two_greys(Dither::ordered, c.s));
        ASSERT_EQ(r.indices.size(), std::size_t{48} * 32);
        for (std::uint32_t ty = 0; ty < 2; ++ty) {
            for (std::uint32_t tx = 0; tx < 3; ++tx) {
                int count = 0;
                for (std::uint32_t y = 0; y < 16; ++y) {
                    for (std::uint32_t x = 0; x < 16; ++x) {
                        count += r.indices[(ty * 16 + y) * 48 + tx * 16 + x];
                    }
                }
                EXPECT_EQ(count, c.share) << "square " << tx << ", " << ty;
            }
        }
    }
}

// The lowest bits of x and y give the map's highest digit (0, 2, 3, 1 in each 2 x 2 square), so
// that a half share is a checkerboard. Halfway between black and grey 100 the nearest is grey
// 100 (its bucket is searched first), and black takes the thresholds below 128: the squares
// whose x + y is even.
TEST(DitherKinds, OrderedHalfShareIsACheckerboard) {
    const Image flat = picture(16, 16, [](std::uint32_t, std::uint32_t) { return grey(50); });
    const Reduced r = reduced(flat, two_greys(Dither::ordered, 10));
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(r.indices[y * 16 + x], (x + y) % 2 == 0 ? 0 : 1) << x << ", " << y;
        }
    }
}

// A small square moved over a still background: under ordered, only the pixels it covered in
// either frame change, whatever the threads; error diffusion changes pixels far past it.
TEST(DitherKinds, OrderedLeavesWhatDidNotMoveAsItWas) {
    const Image background = noisy(120, 90, 77);
    const auto frame = [&background](std::uint32_t left, std::uint32_t top) {
        Image f = background;
        for (std::uint32_t y = top; y < top + 8; ++y) {
            for (std::uint32_t x = left; x < left + 8; ++x) {
                const std::size_t at = 3 * (y * 120 + x);
                f.pixels[at] = 250;
                f.pixels[at + 1] = 240;
                f.pixels[at + 2] = 10;
            }
        }
        return f;
    };
    const Image first = frame(30, 20);
    const Image second = frame(33, 22);
    const auto covered = [](std::uint32_t x, std::uint32_t y) {
        const auto in = [&](std::uint32_t l, std::uint32_t t) {
            return x >= l && x < l + 8 && y >= t && y < t + 8;
        };
        return in(30, 20) || in(33, 22);
    };
    // A fixed palette, so that only the conversion can change the pixels.
    for (const Dither kind : every_kind) {
        SCOPED_TRACE(name_of(kind));
        Options o = options_of(kind, 9);
        o.sysc = true;
        const Reduced a = reduced(first, o);
        int outside = 0;
        for (const unsigned threads : {1u, 0u, 3u}) {
            o.threads = threads;
            const Reduced b = reduced(second, o);
            outside = 0;
            for (std::uint32_t i = 0; i < 120 * 90; ++i) {
                outside += !covered(i % 120, i / 120) && a.indices[i] != b.indices[i];
            }
        }
        if (kind == Dither::ordered || kind == Dither::none) {
            EXPECT_EQ(outside, 0);
        } else {
            EXPECT_GT(outside, 100);
        }
    }
}

TEST(DitherKinds, OrderedIsTheSameForAnyThreadsAndUsesOnlyUsableEntries) {
    const Image image = noisy(700, 420, 3);
    for (const char* pal : {"", "0:x,5:x,7:00FF00"}) {
        SCOPED_TRACE(pal);
        Options o = options_of(Dither::ordered, 9, pal, 12);
        o.threads = 1;
        const Reduced one = reduced(image, o);
        EXPECT_LT(*std::max_element(one.indices.begin(), one.indices.end()), 12);
        if (*pal != 0) {
            EXPECT_EQ(std::count(one.indices.begin(), one.indices.end(), 0), 0);
            EXPECT_EQ(std::count(one.indices.begin(), one.indices.end(), 5), 0);
            EXPECT_EQ(one.palette[7], (Color{0, 255, 0}));
        }
        for (const unsigned threads : {0u, 2u, 8u}) {
            o.threads = threads;
            EXPECT_EQ(reduced(image, o).indices, one.indices) << threads << " threads";
        }
    }
}

} // namespace
} // namespace vexa::test
