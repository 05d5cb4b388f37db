// SPDX-License-Identifier: MIT
// The conversion's fast paths against the rules they must keep: the nearest-colour cells against
// the bucket search (and the tie rules worked out by hand), the run readers, the row decoders
// and the run writers against the pixel routines.
#include "bmp/bmp_output.hpp"
#include "bmp/pixel_readers.hpp"
#include "cli/run_settings.hpp"
#include "palette/build_tables.hpp"
#include "palette/color_model.hpp"
#include "platform/run_exit.hpp"
#include "platform/streams.hpp"
#include "reduce/buckets.hpp"
#include "reduce/nearest_cells.hpp"
#include "support/bmp_builder.hpp"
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
void set_palette(const std::vector<Ycc3>& entries, const std::vector<int>& reserved = {}) {
    reset_run_settings();
    reset_images();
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
    build_lum_buckets();
}

Ycc3 grey(int y) {
    return Ycc3{static_cast<std::int16_t>(y), 0, 0};
}

std::int16_t cells_answer(std::int16_t y, std::int16_t cr, std::int16_t cb) {
    NearestCells cells;
    EXPECT_TRUE(open_nearest_cells(&cells));
    return nearest_in_cells(&cells, y, cr, cb);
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
        set_palette(c.palette);
        EXPECT_EQ(cells_answer(c.pixel.y, c.pixel.cr, c.pixel.cb), c.expected) << c.what;
        EXPECT_EQ(nearest_color(c.pixel.y, c.pixel.cr, c.pixel.cb), c.expected) << c.what;
        free_lum_buckets();
    }
}

TEST(NearestCells, NeverGivesAReservedSlot) {
    set_palette({grey(0), grey(1000), grey(2550)}, {1});
    EXPECT_EQ(cells_answer(1000, 0, 0), 0);
    EXPECT_EQ(cells_answer(1300, 0, 0), 2);
    free_lum_buckets();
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
            set_palette(palette, reserved);
            settings.y = static_cast<std::int16_t>(c.weight_y);
            settings.r = static_cast<std::int16_t>(c.weight_r);
            settings.b = static_cast<std::int16_t>(c.weight_b);
            NearestCells cells;
            ASSERT_TRUE(open_nearest_cells(&cells));
            std::vector<Ycc3> queries;
            for (int k = 0; k < 20000; ++k) {
                queries.push_back(Ycc3{static_cast<std::int16_t>(uniform(-1280, 3840)),
                                       static_cast<std::int16_t>(uniform(-2560, 2560)),
                                       static_cast<std::int16_t>(uniform(-2560, 2560))});
            }
            // Points on and beside the bucket and cell edges, near the entries, and the corners.
            for (int y = cell_y_low; y <= cell_y_high; y += cell_y_width / 2) {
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
                const std::int16_t expected = nearest_color(q.y, q.cr, q.cb);
                const std::int16_t got = nearest_in_cells(&cells, q.y, q.cr, q.cb);
                if (got != expected && ++wrong <= 5) {
                    ADD_FAILURE() << c.what << ": (" << q.y << ", " << q.cr << ", " << q.cb
                                  << ") gives " << got << ", the bucket search " << expected;
                }
            }
            EXPECT_EQ(wrong, 0) << c.what;
            free_lum_buckets();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Run readers and writers.

struct DataEnd {
    std::string name;
};
[[noreturn]] void throw_data_end(const char* name) {
    throw DataEnd{name};
}

// Reads the pixels of an image file (after its header and table) with the pixel reader alone,
// one call per pixel, and stops at the end of the data.
std::vector<std::int16_t> read_by_pixel_calls(InStream& in, std::int16_t want_ycc, bool* ended) {
    PixelReader reader = nullptr;
    std::int16_t padding = 0;
    select_pixel_reader(want_ycc, &reader, &padding);
    std::vector<std::int16_t> out;
    try {
        for (std::uint32_t row = 0; row < stored_rows(in_image.height); ++row) {
            for (std::int32_t x = 0; x < in_image.width; ++x) {
                std::int16_t c[3] = {};
                reader(in, &c[0], &c[1], &c[2]);
                out.insert(out.end(), c, c + 3);
            }
            reader(in, nullptr, nullptr, nullptr);
            skip_row_padding(in, padding, row + 1 == stored_rows(in_image.height));
        }
    } catch (const DataEnd&) {
        *ended = true;
    }
    return out;
}

std::vector<std::int16_t> read_by_runs(InStream& in, std::int16_t want_ycc, bool* ended) {
    std::vector<std::int16_t> out;
    try {
        for_each_pixel(in, want_ycc, [&out](std::int16_t a, std::int16_t b, std::int16_t c) {
            out.push_back(a);
            out.push_back(b);
            out.push_back(c);
        });
    } catch (const DataEnd&) {
        *ended = true;
    }
    return out;
}

// The row's bytes decoded in pieces (each starting at a multiple of 8), as the threads do.
std::vector<std::int16_t> read_by_rows(InStream& in, std::int16_t want_ycc) {
    RowDecoder decode = nullptr;
    std::int16_t padding = 0;
    select_row_decoder(want_ycc, &decode, &padding);
    const auto width = static_cast<std::uint32_t>(in_image.width);
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(row_bytes(in_image.bit_type, in_image.width)));
    std::vector<std::int16_t> out;
    for (std::uint32_t row = 0; row < stored_rows(in_image.height); ++row) {
        in.read_data(bytes.data(), bytes.size());
        in.skip_data(padding);
        for (std::uint32_t x = 0; x < width; x += 24) {
            const std::uint32_t count = std::min(24u, width - x);
            std::int16_t c1[24];
            std::int16_t c2[24];
            std::int16_t c3[24];
            decode(bytes.data(), x, count, c1, c2, c3);
            for (std::uint32_t k = 0; k < count; ++k) {
                out.insert(out.end(), {c1[k], c2[k], c3[k]});
            }
        }
    }
    return out;
}

struct ReaderCase {
    int bits;
    int width;
    int height;
    std::size_t cut; // bytes taken off the end of the file
};

TEST(RunReaders, DeliverWhatThePixelCallsDeliver) {
    // Large images put the 64 KB buffer edge inside pixels and rows; cuts end the data inside
    // a row, where both must stop at the same pixel.
    const std::vector<ReaderCase> cases = {
        {24, 1, 3, 0},    {24, 5, 7, 0},    {24, 1001, 67, 0}, {24, 1001, 67, 5}, {24, 333, 99, 2},
        {8, 5, 4, 0},     {8, 999, 101, 0}, {8, 999, 101, 7},  {4, 1, 5, 0},      {4, 5, 9, 0},
        {4, 1999, 71, 0}, {4, 1999, 71, 3}, {1, 9, 4, 0},      {1, 32, 3, 0},     {1, 4097, 33, 0},
        {1, 4097, 33, 2}, {24, 7, -5, 0},   {4, 3001, -45, 1},
    };
    std::mt19937 rng(7);
    TempDir dir;
    for (const ReaderCase& c : cases) {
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

        reset_images();
        in_image.width = c.width;
        in_image.height = c.height;
        in_image.bit_type = static_cast<std::int16_t>(c.bits);
        in_image.pal_size = static_cast<std::int16_t>(spec.palette.size());
        for (std::size_t i = 0; i < spec.palette.size(); ++i) {
            in_image.pal_r[i] = spec.palette[i].r;
            in_image.pal_g[i] = spec.palette[i].g;
            in_image.pal_b[i] = spec.palette[i].b;
            refresh_ycc(&in_image, static_cast<int>(i));
        }
        const auto first = static_cast<std::int64_t>(54 + 4 * spec.palette.size());
        for (const std::int16_t want_ycc : {std::int16_t{0}, std::int16_t{1}}) {
            InStream in;
            ASSERT_TRUE(in.open(path.c_str(), throw_data_end));
            in.seek(first);
            reset_pixel_readers();
            bool ended_by_pixel = false;
            const std::vector<std::int16_t> by_pixel =
                read_by_pixel_calls(in, want_ycc, &ended_by_pixel);
            in.seek(first);
            reset_pixel_readers();
            bool ended_by_run = false;
            const std::vector<std::int16_t> by_run = read_by_runs(in, want_ycc, &ended_by_run);
            EXPECT_EQ(ended_by_run, ended_by_pixel) << c.bits << " bits, width " << c.width;
            // A cut inside the last row's padding takes nothing that a pass needs.
            const std::int64_t padding = row_padding(row_bytes(in_image.bit_type, c.width));
            EXPECT_EQ(ended_by_pixel, static_cast<std::int64_t>(c.cut) > padding);
            EXPECT_EQ(by_run, by_pixel) << c.bits << " bits, width " << c.width;
            if (c.cut == 0) {
                EXPECT_EQ(by_pixel.size(), 3 * count);
                in.seek(first);
                EXPECT_EQ(read_by_rows(in, want_ycc), by_pixel)
                    << c.bits << " bits, width " << c.width << ", rows decoded";
                EXPECT_EQ(in.tell(), static_cast<std::int64_t>(bytes.size()));
            }
        }
    }
}

std::vector<std::uint8_t> written_bytes(const std::string& path, int bits,
                                        const std::vector<std::int16_t>& indices, int width,
                                        bool runs) {
    reset_images();
    reset_pixel_writers();
    out_image.bit_type = static_cast<std::int16_t>(bits);
    out_image.width = width;
    PixelWriter writer = nullptr;
    PixelRunWriter run = nullptr;
    std::int16_t padding = 0;
    select_pixel_writers(&writer, &run, &padding);
    OutStream out;
    EXPECT_TRUE(out.open(path.c_str()));
    for (std::size_t row = 0; row < indices.size() / static_cast<std::size_t>(width); ++row) {
        const std::int16_t* p = &indices[row * static_cast<std::size_t>(width)];
        if (runs) {
            // Uneven runs, as the conversion makes them at the buffer's edge.
            int x = 0;
            for (int step = 1; x < width; step = step * 3 % 17 + 1) {
                const int n = std::min(step, width - x);
                run(out, p + x, static_cast<std::uint32_t>(n));
                x += n;
            }
        } else {
            for (int x = 0; x < width; ++x) {
                writer(out, p[x]);
            }
        }
        writer(out, -1);
    }
    out.close();
    return read_file(path);
}

TEST(RunWriters, WriteWhatThePixelCallsWrite) {
    std::mt19937 rng(3);
    TempDir dir;
    for (const int bits : {1, 4, 8}) {
        for (const int width : {1, 2, 3, 7, 8, 9, 31, 100, 7001}) {
            std::vector<std::int16_t> indices(static_cast<std::size_t>(width) * 5);
            for (std::int16_t& i : indices) {
                i = static_cast<std::int16_t>(rng() % (bits == 8 ? 64u : 1u << bits));
            }
            EXPECT_EQ(written_bytes(dir.file("a"), bits, indices, width, true),
                      written_bytes(dir.file("b"), bits, indices, width, false))
                << bits << " bits, width " << width;
        }
    }
}

} // namespace
} // namespace vexa::test
