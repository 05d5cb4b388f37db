// SPDX-License-Identifier: MIT
// The plain diffusion: rows worked out by hand from the rules, the error cells included, and
// every fast path of the conversion (the vector kernels, the groups of rows, the helper threads,
// the nearest-colour cells, the 24-bit decoding) against it, on pictures of every kind.
#include "api/run.hpp"
#include "cli/command_line.hpp"
#include "model/run_context.hpp"
#include "palette/palette_build.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion.hpp"
#include "reduce/nearest_cells.hpp"
#include "reduce/reference_diffusion.hpp"
#include "support/hpal_support.hpp"
#include "support/row_sources.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

// A palette given in Ycc, its buckets and its nearest-colour cells, for the plain row function.
class RowBench {
  public:
    RowBench(const std::vector<Ycc4>& entries, int strength, int transparent_slot = -1)
        : state_(false), cells_(new NearestCells) {
        ImageDesc& out = state_.out_image;
        out.pal_size = static_cast<std::int16_t>(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            out.pal_y[i] = entries[i].v[0];
            out.pal_cr[i] = entries[i].v[1];
            out.pal_cb[i] = entries[i].v[2];
            state_.pal_spec[i] = SPEC_FREE;
        }
        if (transparent_slot >= 0) {
            state_.pal_spec[transparent_slot] = SPEC_RESERVED;
        }
        EXPECT_TRUE(build_lum_buckets(state_.run, state_.lum_buckets));
        EXPECT_TRUE(open_nearest_cells(cells_.get(), state_.run, state_.lum_buckets));
        tables_.cells = cells_.get();
        tables_.palette = cells_->entries;
        tables_.strength = static_cast<std::int16_t>(strength);
        tables_.alpha = transparent_slot >= 0;
        tables_.transparent_slot =
            static_cast<std::uint8_t>(transparent_slot < 0 ? 0 : transparent_slot);
    }

    // Converts the rows one after another; returns the indices, and in `cells` what each row
    // left for the next (the y lane of columns 0 to width - 1).
    std::vector<std::vector<int>> convert(const std::vector<std::vector<Ycc4>>& rows,
                                          const DiffusionWeights& w,
                                          std::vector<std::vector<int>>* cells = nullptr,
                                          Search search = Search::buckets) {
        const std::size_t width = rows.empty() ? 0 : rows[0].size();
        std::vector<Ycc4> a(width + 2);
        std::vector<Ycc4> b(width + 2);
        Ycc4* cur = a.data() + 1;
        Ycc4* next = b.data() + 1;
        std::vector<std::vector<int>> indices;
        for (const std::vector<Ycc4>& pixels : rows) {
            std::vector<std::uint8_t> index(width);
            diffuse_row_reference(tables_, w, search,
                                  ReferenceRow{pixels.data(), width, cur, next, index.data()});
            indices.emplace_back(index.begin(), index.end());
            if (cells != nullptr) {
                std::vector<int> left;
                for (std::size_t x = 0; x < width; ++x) {
                    left.push_back(next[x].v[0]);
                }
                cells->push_back(left);
            }
            for (std::size_t x = 0; x < width; ++x) {
                EXPECT_EQ(cur[x].v[0] | cur[x].v[1] | cur[x].v[2], 0) << "a used cell is cleared";
            }
            std::swap(cur, next);
        }
        return indices;
    }

  private:
    CleanState state_;
    std::unique_ptr<NearestCells> cells_;
    DiffusionTables tables_;
};

Ycc4 grey(int y) {
    return Ycc4{{static_cast<std::int16_t>(y), 0, 0, 0}};
}
const Ycc4 hidden{{0, 0, 0, -1}};

struct RowCase {
    const char* what;
    std::vector<Ycc4> palette;
    int strength;
    DiffusionWeights weights;
    std::vector<std::vector<Ycc4>> rows;
    std::vector<std::vector<int>> indices;
    std::vector<std::vector<int>> cells; // y of what each row leaves for the next
    int transparent_slot = -1;
};

TEST(ReferenceDiffusion, RowsWorkedByHand) {
    const std::vector<Ycc4> black_and_2000 = {grey(0), grey(2000)};
    const std::vector<Ycc4> three_600 = {grey(600), grey(600), grey(600)};
    const std::vector<RowCase> cases = {
        // Row 0, all to entry 0 (y 0 is nearer than 2000 while y stays below 1000):
        //   x 0: v 600, e 600: right 4200; below -1: 1800 (guard), 0: 3000, 1: 600.
        //   x 1: cell 4200 gives (4200 + 8) >> 4 = 263, v 863, e 863: right 6041; below
        //        0: 3000 + 2589 = 5589, 1: 600 + 4315 = 4915, 2: 863.
        //   x 2: cell 6041 gives 378, v 978, e 978: below 1: 4915 + 2934 = 7849,
        //        2: 863 + 4890 = 5753, 3: 978 (guard).
        // Row 1:
        //   x 0: cell 5589 gives 349, v 949 -> entry 0, e 949: right 7849 + 6643 = 14492;
        //        below 0: 4745, 1: 949.
        //   x 1: cell 14492 gives 906, v 1506 -> entry 1 (494 from 2000), e -494:
        //        right 5753 - 3458 = 2295; below 0: 4745 - 1482 = 3263, 1: 949 - 2470 = -1521,
        //        2: -494.
        //   x 2: cell 2295 gives 143, v 743 -> entry 0, e 743: below 1: -1521 + 2229 = 708,
        //        2: -494 + 3715 = 3221.
        {"two rows of three, strength 10",
         black_and_2000,
         10,
         floyd_steinberg,
         {three_600, three_600},
         {{0, 0, 0}, {0, 1, 0}},
         {{5589, 7849, 5753}, {3263, 708, 3221}}},
        // Strength 9: e = 600 * 9 / 10 = 540 (right 3780, below 0: 2700, 1: 540); x 1: cell
        // 3780 gives 236, v 836, e 752 (7524 / 10 toward zero): below 0: 2700 + 2256 = 4956,
        // 1: 540 + 3760 = 4300, 2: 752; right 5264; x 2: 5264 gives 329, v 929, e 836:
        // below 1: 4300 + 2508 = 6808, 2: 752 + 4180 = 4932.
        {"strength 9 truncates each error",
         black_and_2000,
         9,
         floyd_steinberg,
         {three_600},
         {{0, 0, 0}},
         {{4956, 6808, 4932}}},
        // A negative error: 1500 -> entry 1 (500 from 2000), e -500 * 9 / 10 = -450: right
        // -3150; x 1: (-3150 + 8) >> 4 = -197 (arithmetic shift), v 1303 -> entry 1, e -697 * 9
        // / 10 = -627: below 0: -2250 - 1881 = -4131, 1: -450 - 3135 = -3585.
        {"negative errors round toward minus infinity in the cell and toward zero in e",
         black_and_2000,
         9,
         floyd_steinberg,
         {{grey(1500), grey(1500)}},
         {{1, 1}},
         {{-4131, -3585}}},
        // The transparent pixel takes slot 2 and drops the 4200 it received; it passes nothing
        // on, so x 2 is converted as it is. Below: x 0 gives 0: 3000, 1: 600; x 2 gives 1:
        // 600 + 1800 = 2400, 2: 3000.
        {"a transparent pixel keeps no error and passes none",
         {grey(0), grey(2000), grey(1000)},
         10,
         floyd_steinberg,
         {{grey(600), hidden, grey(600)}},
         {{0, 2, 0}},
         {{3000, 2400, 3000}},
         2},
        // Other shares: everything to the right. x 0: e 600, right 9600; x 1: cell 9600 gives
        // 600, v 1200 -> entry 1, e -800, right -12800; x 2: -800, v -200 -> entry 0.
        {"the shares come from the table",
         black_and_2000,
         10,
         DiffusionWeights{16, 0, 0, 0},
         {three_600},
         {{0, 1, 0}},
         {{0, 0, 0}}},
        // Cells wrap in 16 bits. Shares of 14 to the right and 2 below; every pixel 3840,
        // the entries 0 and 100.
        //   x 0: v 3840 -> entry 1, e 3740: right 14 x 3740 = 52360, which wraps to -13176;
        //        below 0: 7480.
        //   x 1: (-13176 + 8) >> 4 = -823, v 3017 -> entry 1, e 2917: right 40838, wrapping
        //        to -24698; below 1: 5834. (Without the wrap the cell would add 3273, clamped
        //        to 3840, and e would be 3740 again.)
        //   x 2: (-24698 + 8) >> 4 = -1544, v 2296, e 2196: below 2: 4392.
        {"cells wrap in 16 bits",
         {grey(0), grey(100)},
         10,
         DiffusionWeights{14, 0, 2, 0},
         {{grey(3840), grey(3840), grey(3840)}},
         {{1, 1, 1}},
         {{7480, 5834, 4392}}},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        RowBench bench(c.palette, c.strength, c.transparent_slot);
        std::vector<std::vector<int>> cells;
        EXPECT_EQ(bench.convert(c.rows, c.weights, &cells), c.indices);
        EXPECT_EQ(cells, c.cells);
    }
}

// Every row's indices, as the conversion hands them over.
class IndexRows final : public IndexSink {
  public:
    Status begin(const OutputFormat& format, const std::vector<Color>&) override {
        width_ = format.width;
        return {};
    }
    Status write_row(const std::uint8_t* indices) override {
        rows.insert(rows.end(), indices, indices + width_);
        return {};
    }
    Status finish() override {
        finished = true;
        return {};
    }
    std::vector<std::uint8_t> rows;
    bool finished = false;

  private:
    std::uint32_t width_ = 0;
};

struct PictureCase {
    const char* what;
    PixelFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::string> options;
    RowOrder order = RowOrder::bottom_up;
};

// A gradient with noise in any format; with alpha, a pattern of transparent pixels across it.
Image make_picture(const PictureCase& c, std::mt19937& rng) {
    Image image;
    image.width = c.width;
    image.height = c.height;
    image.format = c.format;
    image.order = c.order;
    const auto noisy = [&rng](std::uint32_t v, std::uint32_t range) {
        const int n = static_cast<int>(v * 255 / (range > 1 ? range - 1 : 1)) +
                      static_cast<int>(rng() % 61) - 30;
        return static_cast<std::uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
    };
    if (c.format == PixelFormat::index8) {
        for (int i = 0; i < 200; ++i) {
            image.palette.push_back(Color{static_cast<std::uint8_t>(rng()),
                                          static_cast<std::uint8_t>(rng()),
                                          static_cast<std::uint8_t>(rng())});
        }
    }
    for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < c.width; ++x) {
            const std::uint8_t r = noisy(x, c.width);
            const std::uint8_t g = noisy(y, c.height);
            const auto b = static_cast<std::uint8_t>((x + y) % 7 == 0 ? 255 : rng() % 90);
            switch (c.format) {
            case PixelFormat::index8:
                image.pixels.push_back(static_cast<std::uint8_t>((r + g) % 200));
                break;
            case PixelFormat::bgr8:
                image.pixels.insert(image.pixels.end(), {b, g, r});
                break;
            case PixelFormat::rgba8:
                image.pixels.insert(
                    image.pixels.end(),
                    {r, g, b, (x / 5 + y / 3) % 4 == 0 ? std::uint8_t{0} : std::uint8_t{255}});
                break;
            default:
                image.pixels.insert(image.pixels.end(), {r, g, b});
                break;
            }
        }
    }
    return image;
}

// The run up to the conversion: options, input, transparent slot, format, palette, buckets.
struct Prepared {
    RunContext run;
    LumBuckets lum_buckets;
};

std::unique_ptr<Prepared> prepare(const std::vector<std::string>& options, RowSource& source) {
    std::vector<const char*> argv{"vexa", "-nomes"};
    for (const std::string& o : options) {
        argv.push_back(o.c_str());
    }
    argv.push_back("in.bmp");
    argv.push_back("out.bmp");
    CommandLine line;
    EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), line), 0);
    auto p = std::make_unique<Prepared>();
    RunContext& run = p->run;
    EXPECT_TRUE(load_options(run, line.options));
    EXPECT_TRUE(load_source(run, source.info()));
    run.in_image.alpha_threshold = line.options.alpha;
    // The pictures with alpha here all have transparent pixels: they take the lowest x slot.
    if (source.info().format == PixelFormat::rgba8) {
        for (int slot = 0; slot < 256 && run.transparent_slot < 0; ++slot) {
            if ((run.pal_spec[slot] & (SPEC_FREE | SPEC_RESERVED)) == SPEC_RESERVED) {
                run.transparent_slot = static_cast<std::int16_t>(slot);
            }
        }
        EXPECT_GE(run.transparent_slot, 0) << "a case with alpha reserves a slot";
    }
    EXPECT_TRUE(choose_output_format(run));
    EXPECT_TRUE(build_palette(run, source));
    EXPECT_TRUE(build_lum_buckets(run, p->lum_buckets));
    return p;
}

TEST(ReferenceDiffusion, EveryFastPathAgrees) {
    const std::vector<PictureCase> cases = {
        {"24 bits, 16 colours, a last group of one row", PixelFormat::rgb8, 301, 37, {}},
        {"24 bits stored blue first, top down",
         PixelFormat::bgr8,
         260,
         45,
         {"-sysc"},
         RowOrder::top_down},
        {"64 colours, full strength, weights",
         PixelFormat::rgb8,
         257,
         30,
         {"-bit", "8", "-psiz", "64", "-s", "10", "-y", "1", "-r", "8", "-b", "3"}},
        {"two colours", PixelFormat::rgb8, 129, 26, {"-psiz", "2"}},
        {"pinned and reserved slots",
         PixelFormat::rgb8,
         200,
         27,
         {"-psiz", "8", "-pal", "2:F00,x,7:x"}},
        {"the system palette with reserved slots",
         PixelFormat::rgb8,
         150,
         20,
         {"-sysc", "-pal", "1:x,2:x,3:x,5:x,6:x,7:x,8:x,9:x,10:x,11:x,12:x,13:x,14:x"}},
        {"no diffusion", PixelFormat::rgb8, 140, 19, {"-psiz", "5", "-s", "0"}},
        {"8-bit indexed input", PixelFormat::index8, 199, 21, {"-bit", "8", "-psiz", "7"}},
        {"transparent pixels, a reserved slot",
         PixelFormat::rgba8,
         263,
         33,
         {"-psiz", "12", "-pal", "x"}},
        {"transparent pixels, pinned and reserved",
         PixelFormat::rgba8,
         130,
         22,
         {"-psiz", "5", "-pal", "0:FFFFFF,3:x", "-s", "7"}},
        {"narrow", PixelFormat::rgb8, 3, 50, {"-psiz", "5"}},
        {"one column", PixelFormat::rgb8, 1, 9, {}},
        {"one row", PixelFormat::rgb8, 40, 1, {}},
        {"wider than a group of rows", PixelFormat::rgb8, 66000, 3, {"-psiz", "4"}},
    };
    std::mt19937 rng(41);
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = make_picture(c, rng);
        Expected<std::unique_ptr<RowSource>> source = picture_source(image.picture());
        ASSERT_TRUE(source) << source.status().message();
        const std::unique_ptr<Prepared> p = prepare(c.options, **source);
        IndexRows plain;
        ASSERT_TRUE(convert_image_plainly(p->run, p->lum_buckets, **source, plain));
        ASSERT_TRUE(plain.finished);
        ASSERT_EQ(plain.rows.size(), std::size_t{c.width} * c.height);
        if (c.format == PixelFormat::rgba8) {
            for (std::size_t k = 0; k < plain.rows.size(); ++k) {
                const std::size_t i = c.order == RowOrder::bottom_up
                                          ? (c.height - 1 - k / c.width) * c.width + k % c.width
                                          : k;
                ASSERT_EQ(plain.rows[k] == p->run.transparent_slot, image.pixels[4 * i + 3] == 0)
                    << "pixel " << k;
            }
        }
        InTurnOnly in_turn(**source);
        for (RowSource* rows : {source->get(), static_cast<RowSource*>(&in_turn)}) {
            for (const std::uint32_t workers : {0u, 1u, 2u, 3u, 8u}) {
                SCOPED_TRACE(testing::Message()
                             << workers << " workers" << (rows == &in_turn ? ", rows fed" : ""));
                IndexRows fast;
                ASSERT_TRUE(convert_image_with(p->run, p->lum_buckets, *rows, fast, workers));
                EXPECT_TRUE(fast.finished);
                EXPECT_EQ(fast.rows, plain.rows);
            }
        }
    }
}

} // namespace
} // namespace vexa::test
