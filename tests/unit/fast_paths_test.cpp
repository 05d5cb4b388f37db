// SPDX-License-Identifier: MIT
// The conversion's fast paths against the rules they must keep: the nearest-colour cells against
// the bucket search (and the tie rules worked out by hand), the stored rows as the row decoders
// deliver them and the rows as the row packers store them, against the file layout.
#include "api/run.hpp"
#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "model/color_model.hpp"
#include "model/rows.hpp"
#include "model/run_context.hpp"
#include "platform/streams.hpp"
#include "reduce/buckets.hpp"
#include "reduce/nearest_cells.hpp"
#include "support/bmp_builder.hpp"
#include "support/hbmp_support.hpp"
#include "support/hpal_support.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

struct Ycc3 {
    std::int16_t y, cr, cb;
};

// Sets out_image's palette from Ycc triples (the cells and the search read only those) and
// builds the buckets; reserved lists the slots given as x.
void set_palette(CleanState& state, const std::vector<Ycc3>& entries,
                 const std::vector<int>& reserved = {}) {
    ImageDesc& out_image = state.out_image;
    std::uint32_t(&pal_spec)[256] = state.pal_spec;
    out_image.pal_size = static_cast<std::int16_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out_image.pal_y[i] = entries[i].y;
        out_image.pal_cr[i] = entries[i].cr;
        out_image.pal_cb[i] = entries[i].cb;
        pal_spec[i] = SPEC_FREE;
    }
    for (const int slot : reserved) {
        pal_spec[slot] = SPEC_RESERVED;
    }
    ASSERT_TRUE(build_lum_buckets(state.run, state.lum_buckets));
}

Ycc3 grey(int y) {
    return Ycc3{static_cast<std::int16_t>(y), 0, 0};
}

std::int16_t cells_answer(const CleanState& state, std::int16_t y, std::int16_t cr,
                          std::int16_t cb) {
    NearestCells cells;
    EXPECT_TRUE(open_nearest_cells(&cells, state.run, state.lum_buckets));
    return nearest_in_cells(&cells, y, cr, cb);
}

std::int16_t bucket_answer(const CleanState& state, std::int16_t y, std::int16_t cr,
                           std::int16_t cb) {
    return nearest_color(state.run, state.lum_buckets, y, cr, cb);
}

// The tie cases of the bucket search, with the entry each must give by its visiting order.
struct TieCase {
    const char* what;
    std::vector<Ycc3> palette;
    Ycc3 pixel;
    int expected;
};

TEST(NearestCells, KeepsTheBucketSearchTieRules) {
    const std::vector<TieCase> cases = {
        {"own bucket 1 before bucket 0", {grey(60), grey(140)}, grey(100), 1},
        {"own bucket 1 before bucket 0, lower index", {grey(140), grey(60)}, grey(100), 0},
        {"own bucket 0 first", {grey(110), grey(40)}, grey(75), 1},
        {"bucket 2 before bucket 0", {grey(40), grey(200)}, grey(120), 1},
        {"downward side first in the same turn", {grey(2550), grey(0)}, grey(1275), 1},
        {"same colour twice: lower index", {grey(500), grey(500)}, grey(520), 0},
        {"near entry just below the bucket edge", {Ycc3{90, 0, 0}, Ycc3{79, 0, -5}}, grey(81), 1},
        {"far below the range", {grey(0), grey(2550)}, grey(-1280), 0},
        {"far above the range", {grey(0), grey(2550)}, grey(3840), 1},
    };
    for (const TieCase& c : cases) {
        CleanState state(false);
        set_palette(state, c.palette);
        EXPECT_EQ(cells_answer(state, c.pixel.y, c.pixel.cr, c.pixel.cb), c.expected) << c.what;
        EXPECT_EQ(bucket_answer(state, c.pixel.y, c.pixel.cr, c.pixel.cb), c.expected) << c.what;
    }
}

TEST(NearestCells, NeverGivesAReservedSlot) {
    CleanState state(false);
    set_palette(state, {grey(0), grey(1000), grey(2550)}, {1});
    EXPECT_EQ(cells_answer(state, 1000, 0, 0), 0);
    EXPECT_EQ(cells_answer(state, 1300, 0, 0), 2);
}

// With two entries no point has more than two candidates: every point the conversion can ask
// for is answered by its sub-cell's record, without a list, whichever entry is alone there.
TEST(NearestCells, TwoEntriesNeedNoLists) {
    std::mt19937 rng(77);
    auto uniform = [&rng](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<Ycc3> palette;
        for (int i = 0; i < 2; ++i) {
            std::int16_t y = 0;
            std::int16_t cr = 0;
            std::int16_t cb = 0;
            rgb_to_ycc(static_cast<std::int16_t>(uniform(0, 255)),
                       static_cast<std::int16_t>(uniform(0, 255)),
                       static_cast<std::int16_t>(uniform(0, 255)), &y, &cr, &cb);
            palette.push_back(Ycc3{y, cr, cb});
        }
        CleanState state(false);
        set_palette(state, palette);
        NearestCells cells;
        ASSERT_TRUE(open_nearest_cells(&cells, state.run, state.lum_buckets));
        int listed = 0;
        for (int k = 0; k < 20000; ++k) {
            const auto y = static_cast<std::int16_t>(uniform(-1280, 3840));
            const auto cr = static_cast<std::int16_t>(uniform(-2560, 2560));
            const auto cb = static_cast<std::int16_t>(uniform(-2560, 2560));
            (void)nearest_in_cells(&cells, y, cr, cb); // fills the cell
            const std::int32_t part = cell_and_sub(&cells, y, cr, cb);
            const std::uint16_t record = sub_record(&cells, static_cast<std::size_t>(part >> 8),
                                                    static_cast<std::uint32_t>(part & 255));
            listed += (record & sub_marker) != 0 ? 1 : 0;
        }
        EXPECT_EQ(listed, 0) << "round " << round;
    }
}

// Random palettes, weights and query points: the cells must answer as the bucket search does
// everywhere in the searched range, its corners and the cell and bucket edges included.
struct RandomCase {
    const char* what;
    int entries;
    int weight_y, weight_r, weight_b;
    bool greys;      // many equal distances
    bool duplicates; // entries repeated under other indices
    int reserved;    // slots given as x
};

TEST(NearestCells, AnswersAsTheBucketSearchOnRandomPalettes) {
    const std::vector<RandomCase> cases = {
        {"2 entries", 2, 6, 4, 4, false, false, 0},
        {"16 entries", 16, 6, 4, 4, false, false, 0},
        {"64 entries", 64, 6, 4, 4, false, false, 0},
        {"64 entries, other weights", 64, 1, 8, 3, false, false, 0},
        {"64 entries, heavy y", 64, 8, 1, 1, false, false, 0},
        {"greys", 24, 6, 4, 4, true, false, 0},
        {"duplicates", 32, 6, 4, 4, false, true, 0},
        {"greys with duplicates and reserved slots", 40, 2, 2, 2, true, true, 5},
    };
    std::mt19937 rng(12345);
    auto uniform = [&rng](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    for (const RandomCase& c : cases) {
        for (int round = 0; round < 6; ++round) {
            std::vector<Ycc3> palette;
            for (int i = 0; i < c.entries; ++i) {
                if (c.duplicates && i > 0 && uniform(0, 3) == 0) {
                    palette.push_back(palette[static_cast<std::size_t>(uniform(0, i - 1))]);
                    continue;
                }
                std::int16_t y = 0;
                std::int16_t cr = 0;
                std::int16_t cb = 0;
                const auto v = static_cast<std::int16_t>(uniform(0, 255));
                if (c.greys) {
                    rgb_to_ycc(v, v, v, &y, &cr, &cb);
                } else {
                    rgb_to_ycc(v, static_cast<std::int16_t>(uniform(0, 255)),
                               static_cast<std::int16_t>(uniform(0, 255)), &y, &cr, &cb);
                }
                palette.push_back(Ycc3{y, cr, cb});
            }
            std::vector<int> reserved;
            for (int k = 0; k < c.reserved; ++k) {
                reserved.push_back(uniform(0, c.entries - 1));
            }
            CleanState state(false);
            set_palette(state, palette, reserved);
            state.settings.y = static_cast<std::int16_t>(c.weight_y);
            state.settings.r = static_cast<std::int16_t>(c.weight_r);
            state.settings.b = static_cast<std::int16_t>(c.weight_b);
            NearestCells cells;
            ASSERT_TRUE(open_nearest_cells(&cells, state.run, state.lum_buckets));
            std::vector<Ycc3> queries;
            for (int k = 0; k < 20000; ++k) {
                queries.push_back(Ycc3{static_cast<std::int16_t>(uniform(-1280, 3840)),
                                       static_cast<std::int16_t>(uniform(-2560, 2560)),
                                       static_cast<std::int16_t>(uniform(-2560, 2560))});
            }
            // Points on and beside the bucket and cell edges, near the entries, and the corners.
            for (int y = ycc_y_low; y <= ycc_y_high; y += cell_y_width / 2) {
                for (const int dy : {-1, 0, 1}) {
                    const int py = std::clamp(y + dy, -1280, 3840);
                    const Ycc3& e = palette[static_cast<std::size_t>(uniform(0, c.entries - 1))];
                    queries.push_back(Ycc3{static_cast<std::int16_t>(py), e.cr, e.cb});
                    queries.push_back(
                        Ycc3{static_cast<std::int16_t>(py),
                             static_cast<std::int16_t>(uniform(-2560, 2560) & ~(cell_c_width - 1)),
                             static_cast<std::int16_t>(
                                 std::min(2560, uniform(-2560, 2560) | (cell_c_width - 1)))});
                }
            }
            for (const int y : {-1280, 3840}) {
                for (const int cr : {-2560, 2560}) {
                    for (const int cb : {-2560, 2560}) {
                        queries.push_back(Ycc3{static_cast<std::int16_t>(y),
                                               static_cast<std::int16_t>(cr),
                                               static_cast<std::int16_t>(cb)});
                    }
                }
            }
            int wrong = 0;
            for (const Ycc3& q : queries) {
                const std::int16_t expected = bucket_answer(state, q.y, q.cr, q.cb);
                const std::int16_t got = nearest_in_cells(&cells, q.y, q.cr, q.cb);
                if (got != expected && ++wrong <= 5) {
                    ADD_FAILURE() << c.what << ": (" << q.y << ", " << q.cr << ", " << q.cb
                                  << ") gives " << got << ", the bucket search " << expected;
                }
            }
            EXPECT_EQ(wrong, 0) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Stored rows: read by the source, unpacked by the row decoders, packed by the row packers.

// The colour of each pixel as the file holds it, in stored order: the 24-bit value, or the
// table colour of the index (black for an index beyond the table). As R, G, B or as Ycc.
std::vector<std::int16_t> expected_pixels(const BmpSpec& spec, bool want_ycc) {
    std::vector<std::int16_t> out;
    for (const std::uint32_t v : spec.pixels) {
        Rgb c{0, 0, 0};
        if (spec.bit_count == 24) {
            c = Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                    static_cast<std::uint8_t>(v)};
        } else if (v < spec.palette.size()) {
            c = spec.palette[v];
        }
        if (want_ycc) {
            const model::Ycc ycc = model::ycc_of(c);
            out.insert(out.end(),
                       {static_cast<std::int16_t>(ycc.y), static_cast<std::int16_t>(ycc.cr),
                        static_cast<std::int16_t>(ycc.cb)});
        } else {
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    }
    return out;
}

// Every row read from the source and decoded in pieces of `piece` pixels (each starting at a
// multiple of 8), as the conversion's threads and its runs decode them.
Status read_by_rows(const ImageDesc& image, RowSource& source, bool want_ycc, std::uint32_t piece,
                    std::vector<std::int16_t>& out) {
    const SourceInfo& info = source.info();
    const RowDecoder decode = select_row_decoder(info.format, want_ycc);
    std::vector<std::uint8_t> bytes(row_size(info.format, info.width));
    std::vector<std::int16_t> c1(piece);
    std::vector<std::int16_t> c2(piece);
    std::vector<std::int16_t> c3(piece);
    Status status = source.rewind();
    for (std::uint32_t row = 0; status && row < info.height; ++row) {
        status = source.read_row(bytes.data());
        for (std::uint32_t x = 0; status && x < info.width; x += piece) {
            const std::uint32_t count = std::min(piece, info.width - x);
            decode(image, bytes.data(), x, count, c1.data(), c2.data(), c3.data());
            for (std::uint32_t k = 0; k < count; ++k) {
                out.insert(out.end(), {c1[k], c2[k], c3[k]});
            }
        }
    }
    return status;
}

struct ReaderCase {
    int bits;
    int width;
    int height;
    std::size_t cut; // bytes taken off the end of the file
};

TEST(RowDecoders, DeliverThePixelsTheFileHolds) {
    // Large images put the 64 KB buffer edge inside pixels and rows; a cut that ends the data
    // inside a row is refused before any row is read.
    const std::vector<ReaderCase> cases = {
        {24, 1, 3, 0},    {24, 5, 7, 0},    {24, 1001, 67, 0}, {24, 1001, 67, 5}, {24, 333, 99, 2},
        {8, 5, 4, 0},     {8, 999, 101, 0}, {8, 999, 101, 7},  {4, 1, 5, 0},      {4, 5, 9, 0},
        {4, 1999, 71, 0}, {4, 1999, 71, 3}, {1, 9, 4, 0},      {1, 32, 3, 0},     {1, 4097, 33, 0},
        {1, 4097, 33, 2}, {24, 7, -5, 0},   {4, 3001, -45, 1},
    };
    std::mt19937 rng(7);
    TempDir dir;
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width << ", height "
                                        << c.height << ", cut " << c.cut);
        BmpSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.bit_count = static_cast<std::uint16_t>(c.bits);
        const int top = c.bits == 24 ? 1 << 24 : 1 << c.bits;
        // Fewer table colours than the depth holds, so that some indices fall beyond it.
        for (int i = 0; c.bits != 24 && i < (top > 16 ? 200 : top - 1); ++i) {
            spec.palette.push_back(Rgb{static_cast<std::uint8_t>(rng()),
                                       static_cast<std::uint8_t>(rng()),
                                       static_cast<std::uint8_t>(rng())});
        }
        const auto count = static_cast<std::size_t>(c.width) *
                           static_cast<std::size_t>(c.height < 0 ? -c.height : c.height);
        for (std::size_t i = 0; i < count; ++i) {
            spec.pixels.push_back(static_cast<std::uint32_t>(rng()) %
                                  static_cast<std::uint32_t>(top));
        }
        std::vector<std::uint8_t> bytes = build_bmp(spec);
        bytes.resize(bytes.size() - c.cut);
        const std::string path = dir.file("in.bmp");
        write_file(path, bytes);

        InStream in;
        ASSERT_TRUE(in.open(path.c_str()));
        BmpSource source;
        const Status opened = source.open(in);
        // A cut inside the last row's padding takes nothing that a pass needs.
        const std::int64_t padding =
            row_padding(row_bytes(static_cast<std::int16_t>(c.bits), c.width));
        if (static_cast<std::int64_t>(c.cut) > padding) {
            EXPECT_EQ(opened.code, Code::pixel_data_short);
            continue;
        }
        ASSERT_TRUE(opened) << opened.message();
        RunContext run;
        ASSERT_TRUE(load_source(run, source.info()));
        for (const bool want_ycc : {false, true}) {
            const std::vector<std::int16_t> expected = expected_pixels(spec, want_ycc);
            ASSERT_EQ(expected.size(), 3 * count);
            for (const std::uint32_t piece : {24u, pixel_run_length}) {
                std::vector<std::int16_t> got;
                const Status read = read_by_rows(run.in_image, source, want_ycc, piece, got);
                ASSERT_TRUE(read) << read.message();
                EXPECT_EQ(got, expected) << (want_ycc ? "Ycc" : "RGB") << ", pieces of " << piece;
                EXPECT_EQ(in.tell(), static_cast<std::int64_t>(bytes.size()));
            }
        }
    }
}

// Rows of indices packed by the file layout, bit by bit: the leftmost pixel in the high bits,
// unused bits and the padding to 4 bytes zero.
std::vector<std::uint8_t> packed_by_hand(int bits, const std::vector<std::uint8_t>& indices,
                                         int width) {
    const std::size_t stride = bmp_stride(width, bits);
    const std::size_t rows = indices.size() / static_cast<std::size_t>(width);
    std::vector<std::uint8_t> out(stride * rows, 0);
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            const std::size_t bit = x * static_cast<std::size_t>(bits);
            const int shift = 8 - bits - static_cast<int>(bit % 8);
            out[row * stride + bit / 8] |= static_cast<std::uint8_t>(
                indices[row * static_cast<std::size_t>(width) + x] << shift);
        }
    }
    return out;
}

TEST(RowPackers, StoreRowsAsTheFileLayoutSays) {
    std::mt19937 rng(3);
    for (const int bits : {1, 4, 8}) {
        for (const int width : {1, 2, 3, 7, 8, 9, 31, 100, 7001}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
            const int rows = 5;
            std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * rows);
            for (std::uint8_t& i : indices) {
                i = static_cast<std::uint8_t>(rng() % (bits == 8 ? 64u : 1u << bits));
            }
            // Whole rows through the sink, which packs each into the one row buffer it keeps.
            Bytes out;
            BmpSink sink(out);
            OutputFormat format;
            format.width = static_cast<std::uint32_t>(width);
            format.height = rows;
            format.bit = static_cast<std::int16_t>(bits);
            format.pal_size = static_cast<std::int16_t>(1 << (bits == 8 ? 6 : bits));
            ASSERT_TRUE(
                sink.begin(format, std::vector<Color>(static_cast<std::size_t>(format.pal_size))));
            for (int row = 0; row < rows; ++row) {
                ASSERT_TRUE(sink.write_row(indices.data() + row * width));
            }
            ASSERT_TRUE(sink.finish());
            const std::size_t pixels_at = 54 + 4 * static_cast<std::size_t>(format.pal_size);
            ASSERT_GE(out.bytes.size(), pixels_at);
            EXPECT_EQ(std::vector<std::uint8_t>(out.bytes.begin() +
                                                    static_cast<std::ptrdiff_t>(pixels_at),
                                                out.bytes.end()),
                      packed_by_hand(bits, indices, width));
        }
    }
}

} // namespace
} // namespace vexa::test
