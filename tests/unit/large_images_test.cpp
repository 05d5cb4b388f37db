// SPDX-License-Identifier: MIT
// Images wider or taller than a 16-bit counter reaches convert like small ones. Without
// diffusion every pixel must get the palette entry nearest to it, which the test finds by
// brute force over the palette that the output file carries.
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::test {

namespace {

struct Ycc {
    int y, cr, cb;
};

Ycc to_ycc(int r, int g, int b) {
    return {3 * r + 6 * g + b, 5 * (r - g), 5 * (2 * b - r - g) / 2};
}

// Order in which the luminance buckets are visited for a pixel of luminance y (0..2550):
// its own bucket, the one above, the one below, two above, and so on.
std::vector<int> bucket_rank(int y) {
    std::vector<int> rank(32, 0);
    int lo = y / 80;
    int hi = lo + 1;
    int position = 0;
    while (lo >= 0 || hi <= 31) {
        if (lo >= 0) {
            rank[static_cast<size_t>(lo--)] = position++;
        }
        if (hi <= 31) {
            rank[static_cast<size_t>(hi++)] = position++;
        }
    }
    return rank;
}

// Index of the nearest entry with weights 6, 4, 4; among equals the one visited first (bucket
// order, then ascending index within a bucket).
int nearest(const Ycc& p, const std::vector<Ycc>& entries) {
    const std::vector<int> rank = bucket_rank(p.y);
    int best = -1;
    long best_distance = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Ycc& e = entries[i];
        const long d = 6L * (p.y - e.y) * (p.y - e.y) + 4L * (p.cr - e.cr) * (p.cr - e.cr) +
                       4L * (p.cb - e.cb) * (p.cb - e.cb);
        const bool earlier =
            best >= 0 && rank[static_cast<size_t>(e.y / 80)] <
                             rank[static_cast<size_t>(entries[static_cast<size_t>(best)].y / 80)];
        if (best < 0 || d < best_distance || (d == best_distance && earlier)) {
            best = static_cast<int>(i);
            best_distance = d;
        }
    }
    return best;
}

std::uint32_t colour_at(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t r = (x * 7 + y * 3) & 0xFF;
    const std::uint32_t g = (x * 13 + y * 5) & 0xFF;
    const std::uint32_t b = (x ^ y) & 0xFF;
    return r << 16 | g << 8 | b;
}

} // namespace

TEST(LargeImages, WideAndTallPicturesGetTheNearestColours) {
    struct Case {
        std::int32_t width, height;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {40000, 40, {"-sysc"}},
        {40, 40000, {"-sysc"}},
        {40000, 40, {"-psiz", "64"}},
        {40, 40000, {"-psiz", "7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TempDir dir;
        BmpSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(c.height); ++y) {
            for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(c.width); ++x) {
                spec.pixels.push_back(colour_at(x, y));
            }
        }
        write_file(dir.file("in.bmp"), build_bmp(spec));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-nomes", "-s", "0", dir.file("in.bmp"), dir.file("out.bmp")});
        const RunResult r = run_binary(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const DecodedBmp out = decode_bmp(read_file(dir.file("out.bmp")));
        ASSERT_TRUE(out.ok) << out.error;
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        ASSERT_EQ(out.indices.size(), spec.pixels.size());
        std::vector<Ycc> entries;
        for (const Rgb& e : out.palette) {
            entries.push_back(to_ycc(e.r, e.g, e.b));
        }
        size_t wrong = 0;
        for (size_t k = 0; k < spec.pixels.size(); ++k) {
            const std::uint32_t v = spec.pixels[k];
            const Ycc p = to_ycc(static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xFF),
                                 static_cast<int>(v & 0xFF));
            if (out.indices[k] != nearest(p, entries) && wrong++ < 3) {
                ADD_FAILURE() << "pixel " << k << ": index " << out.indices[k] << ", nearest "
                              << nearest(p, entries);
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

} // namespace vexa::test

namespace vexa::test {

// Pictures large enough to be read by several threads: a file that lacks only its last row's
// padding converts exactly like the whole file.
TEST(LargeImages, MissingLastRowPaddingChangesNothing) {
    TempDir dir;
    BmpSpec spec;
    spec.width = 1001; // 3003 bytes a row, 1 byte of padding
    spec.height = 400;
    for (std::uint32_t y = 0; y < 400; ++y) {
        for (std::uint32_t x = 0; x < 1001; ++x) {
            spec.pixels.push_back(colour_at(x, y));
        }
    }
    std::vector<std::uint8_t> whole = build_bmp(spec);
    std::vector<std::uint8_t> cut = whole;
    cut.pop_back();
    write_file(dir.file("whole.bmp"), whole);
    write_file(dir.file("cut.bmp"), cut);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-sysc"}, std::vector<std::string>{"-psiz", "64"}}) {
        SCOPED_TRACE(options.back());
        std::vector<std::string> a = options;
        a.insert(a.end(), {dir.file("whole.bmp"), dir.file("whole-out.bmp")});
        std::vector<std::string> b = options;
        b.insert(b.end(), {dir.file("cut.bmp"), dir.file("cut-out.bmp")});
        const RunResult from_whole = run_binary(a);
        const RunResult from_cut = run_binary(b);
        ASSERT_EQ(from_whole.status, 0) << from_whole.err;
        ASSERT_EQ(from_cut.status, 0) << from_cut.err;
        EXPECT_EQ(from_cut.out, from_whole.out);
        EXPECT_EQ(read_file(dir.file("cut-out.bmp")), read_file(dir.file("whole-out.bmp")));
    }
}

} // namespace vexa::test
