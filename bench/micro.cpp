// SPDX-License-Identifier: MIT
// Micro-benchmarks of the hot routines: the nearest-colour search (the bucket search and the
// cells), pal_min_dist, the dispersed-colour selection, the stored rows read and decoded, the
// row packers, and the conversion loop (row after row and in a wavefront).
#include "api/run.hpp"
#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "model/color_model.hpp"
#include "model/rows.hpp"
#include "model/run_context.hpp"
#include "palette/build_tables.hpp"
#include "palette/palette_build.hpp"
#include "platform/streams.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion.hpp"
#include "reduce/nearest_cells.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vexa;

// Each benchmark starts one from a fixed seed, so repeated runs work on the same data and their
// timings can be compared.
struct Random {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    // Gives 0 to n - 1. n must be above zero, since it is the divisor.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// The run every benchmark works on, and its records under their usual names.
RunContext bench_run;
// Built by make_palette() and freed at the end of each benchmark that calls it.
LumBuckets bench_buckets;
// These references name members of bench_run. Assigning a new RunContext to it changes the
// contents in place, so they stay valid.
RunSettings& settings = bench_run.settings;
ImageDesc& in_image = bench_run.in_image;
ImageDesc& out_image = bench_run.out_image;

// A palette of size colours spread over the RGB cube, in out_image, with the buckets built.
void make_palette(int size, std::uint64_t seed) {
    // The reset also clears the settings and the input description, so a benchmark must open its
    // image and change settings after this call, not before.
    bench_run = RunContext{};
    Random rnd{seed};
    out_image.pal_size = static_cast<std::int16_t>(size);
    for (int i = 0; i < size; ++i) {
        out_image.pal_r[i] = static_cast<std::uint8_t>(rnd.below(256));
        out_image.pal_g[i] = static_cast<std::uint8_t>(rnd.below(256));
        out_image.pal_b[i] = static_cast<std::uint8_t>(rnd.below(256));
        // Called once all three channels of the entry are set. The buckets, in turn, are built
        // only after the last entry.
        refresh_ycc(&out_image, i);
    }
    build_lum_buckets(bench_run, bench_buckets);
}

// Signed, because the error added to a component may be negative.
struct Ycc {
    std::int16_t y, cr, cb;
};

// Colours as the conversion sees them: image colours plus diffused error, within the clamps.
std::vector<Ycc> make_queries(std::size_t count) {
    Random rnd{99};
    std::vector<Ycc> queries(count);
    for (Ycc& q : queries) {
        std::int16_t y = 0;
        std::int16_t cr = 0;
        std::int16_t cb = 0;
        rgb_to_ycc(static_cast<std::int16_t>(rnd.below(256)),
                   static_cast<std::int16_t>(rnd.below(256)),
                   static_cast<std::int16_t>(rnd.below(256)), &y, &cr, &cb);
        // Each component moves by -150 to 150, both ends included.
        q = Ycc{static_cast<std::int16_t>(y + rnd.below(301) - 150),
                static_cast<std::int16_t>(cr + rnd.below(301) - 150),
                static_cast<std::int16_t>(cb + rnd.below(301) - 150)};
    }
    return queries;
}

void BM_nearest_color(benchmark::State& state) {
    make_palette(static_cast<int>(state.range(0)), 7);
    // Made before the timed loop, so the cost of the generator and the colour conversion stays out
    // of the figures.
    const std::vector<Ycc> queries = make_queries(4096);
    std::size_t k = 0;
    for (auto _ : state) {
        // The mask wraps the counter without a division. It works only because the number of
        // queries, 4096, is a power of two.
        const Ycc& q = queries[k++ & 4095];
        // Keeps the result in use, so that the compiler can't drop the search.
        benchmark::DoNotOptimize(nearest_color(bench_run, bench_buckets, q.y, q.cr, q.cb));
    }
    // One search per iteration, so the reported items per second are searches per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    free_lum_buckets(bench_buckets);
}
BENCHMARK(BM_nearest_color)->Arg(2)->Arg(16)->Arg(64);

// The conversion's search through the cells, once the cells the queries reach are filled.
void BM_nearest_in_cells(benchmark::State& state) {
    make_palette(static_cast<int>(state.range(0)), 7);
    const std::vector<Ycc> queries = make_queries(4096);
    NearestCells cells;
    // Needs the finished palette and buckets, so it follows make_palette(), and the buckets are
    // freed only after the loop.
    open_nearest_cells(&cells, bench_run, bench_buckets);
    std::size_t k = 0;
    for (auto _ : state) {
        // The first 4096 iterations go once through all the queries and later ones repeat them, so
        // the cost of filling cells spreads over a long run.
        const Ycc& q = queries[k++ & 4095];
        benchmark::DoNotOptimize(nearest_in_cells(&cells, q.y, q.cr, q.cb));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    free_lum_buckets(bench_buckets);
}
BENCHMARK(BM_nearest_in_cells)->Arg(2)->Arg(16)->Arg(64);

// Filling the cells that the queries reach, each once per pass, from empty pools.
void BM_fill_nearest_cells(benchmark::State& state) {
    make_palette(static_cast<int>(state.range(0)), 7);
    const std::vector<Ycc> queries = make_queries(4096);
    NearestCells cells;
    open_nearest_cells(&cells, bench_run, bench_buckets);
    std::vector<std::size_t> reached;
    for (const Ycc& q : queries) {
        // The cell number sits above the low 8 bits of the result, and those are dropped here.
        reached.push_back(static_cast<std::size_t>(cell_and_sub(&cells, q.y, q.cr, q.cb) >> 8));
    }
    // Sorted first because std::unique() removes only neighbouring duplicates. Each cell then
    // appears once, and a pass fills it once.
    std::sort(reached.begin(), reached.end());
    reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    // The count before the first fill. Each pass returns to this value rather than to zero, while
    // the pool count does start from zero.
    const std::uint32_t first_grid = cells.grids_used.load();
    for (auto _ : state) {
        // Without these two resets each pass would go on from where the last one stopped and use
        // up more of the pools.
        cells.grids_used.store(first_grid);
        cells.pool_used.store(0);
        for (const std::size_t cell : reached) {
            benchmark::DoNotOptimize(fill_nearest_cell(&cells, cell));
        }
    }
    // Items are cells filled, not passes, so runs that reach different numbers of cells can be
    // compared.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(reached.size()));
    // Closed before the buckets are freed, the reverse of the order in which they were set up.
    close_nearest_cells(&cells);
    free_lum_buckets(bench_buckets);
}
BENCHMARK(BM_fill_nearest_cells)->Arg(16)->Arg(64);

void BM_pal_min_dist(benchmark::State& state) {
    make_palette(static_cast<int>(state.range(0)), 11);
    const auto count = static_cast<std::int16_t>(state.range(0));
    Random rnd{5};
    // Three components per colour, one after the other: query 5 occupies elements 15 to 17.
    std::vector<std::int16_t> colours(3 * 4096);
    for (std::int16_t& c : colours) {
        c = static_cast<std::int16_t>(rnd.below(256));
    }
    std::size_t k = 0;
    for (auto _ : state) {
        const std::int16_t* c = &colours[3 * (k++ & 4095)];
        // Uses the weights of a fresh context, as make_palette() has just reset the settings. All
        // entries of the palette take part.
        benchmark::DoNotOptimize(
            pal_min_dist(settings.weights(), c[0], c[1], c[2], out_image, count, 3));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    free_lum_buckets(bench_buckets);
}
BENCHMARK(BM_pal_min_dist)->Arg(16)->Arg(64);

// The dispersed selection on a census of `cells` occupied cells, filling a 64-entry palette
// from `frequent` frequent colours.
void BM_select_dispersed(benchmark::State& state) {
    const int cells = static_cast<int>(state.range(0));
    const int frequent = static_cast<int>(state.range(1));
    bench_run = RunContext{};
    out_image.pal_size = 64;
    auto tables = std::make_unique<BuildTables>();
    BuildTables& t = *tables;
    init_census(t);
    Random rnd{3};
    // A cell may be drawn more than once. Its count is then replaced and its fine cells add up, so
    // `cells` is an upper limit on the occupied cells.
    for (int n = 0; n < cells; ++n) {
        const int i = rnd.below(4096);
        // From 1 to 5000, so a drawn cell never has an empty count.
        t.census[i].hist = static_cast<std::uint16_t>(1 + rnd.below(5000));
        // Two to eight of the cell's fine cells occupied.
        const int r = (i & 15) * 16;
        // The cell number holds red in its low four bits, then green, then blue. Cell 0x321 starts
        // at red 16, green 32, blue 48.
        const int g = ((i >> 4) & 15) * 16;
        const int b = ((i >> 8) & 15) * 16;
        for (int k = 0; k < 8; ++k) {
            // The bits of k pick the lower or upper half of the cell in red, green and blue. The
            // first two are always taken, the other six on an even chance.
            if (k < 2 || rnd.below(2) == 0) {
                // One word per fine red and green pair, one bit per fine blue. Cell 0x321 with k =
                // 5 gives red 3, green 4, blue 7, so bit 7 of word 3 * 32 + 4 = 100.
                t.occupancy[((r + (k & 1) * 8) >> 3) * 32 + ((g + (k >> 1 & 1) * 8) >> 3)] |=
                    1u << ((b + (k >> 2) * 8) >> 3);
            }
        }
    }
    sort_census(bench_run, t);
    ImageDesc start = out_image;
    start.pal_size = 64;
    std::int16_t count = 0;
    // Stops early when the census has fewer sorted entries than the frequent colours asked for.
    for (int p = 0; p < frequent && p < t.sorted_count; ++p) {
        pal_add(t.census[p].rep_r, t.census[p].rep_g, t.census[p].rep_b, &start, &count);
    }
    for (auto _ : state) {
        // Each pass starts again from the saved palette and counts. Otherwise the second pass
        // would begin with the palette that the first one had filled.
        out_image = start;
        t.pal_count = count;
        t.frequent_count = count;
        t.usable = 64;
        select_dispersed(bench_run, t);
        benchmark::DoNotOptimize(out_image.pal_r[63]);
    }
}
// The arguments are the number of cells drawn and the frequent colours. With 6 of those instead of
// 24, the selection has more places left to fill.
BENCHMARK(BM_select_dispersed)
    ->Args({500, 24})
    ->Args({3000, 24})
    ->Args({3000, 6})
    ->Unit(benchmark::kMillisecond);

// A temporary BMP file of the given depth: 1024 x 256 pixels of varied colours.
struct TempImage {
    // The object owns the file at this path and its destructor removes it, so it must outlive
    // whatever reads the image.
    std::string path;
    explicit TempImage(int bits) {
        char name[] = "/tmp/vexa-micro-XXXXXX";
        // mkstemp() writes the chosen name into the array, which is why this is not a string
        // constant. The descriptor only reserves the name, as the file is reopened by path below.
        const int fd = mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
        }
        path = name;
        const int width = 1024;
        const int height = 256;
        const int palette = bits == 24 ? 0 : 1 << bits;
        // Rows are rounded up to 32 bits: 1024 pixels take 128 bytes at 1 bit and 3072 at 24 bits.
        const std::size_t row =
            ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
        // Header fields that are not set below stay zero, among them the compression field, where
        // zero means plain rows.
        std::vector<std::uint8_t> bytes(54 + 4 * static_cast<std::size_t>(palette), 0);
        bytes[0] = 'B';
        bytes[1] = 'M';
        // The offset of the pixels. It must be taken now, while the vector holds just the headers
        // and the colour table, 1078 bytes at 8 bits.
        put32(bytes, 10, static_cast<std::uint32_t>(bytes.size()));
        put32(bytes, 14, 40);
        put32(bytes, 18, width);
        put32(bytes, 22, height);
        bytes[26] = 1;
        bytes[28] = static_cast<std::uint8_t>(bits);
        put32(bytes, 46, static_cast<std::uint32_t>(palette));
        Random rnd{static_cast<std::uint64_t>(bits)};
        for (int i = 0; i < 4 * palette; ++i) {
            bytes[54 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rnd.below(256));
        }
        // Random bytes are valid pixels at all depths, because the colour table has an entry for
        // every possible index.
        for (std::size_t i = 0; i < row * height; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(rnd.below(256)));
        }
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~TempImage() { std::remove(path.c_str()); }
    static void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value) {
        for (std::size_t k = 0; k < 4; ++k) {
            v[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    }
};

// The image opened as the run opens its input, its description in the run's input record.
struct OpenImage {
    // Declared before the source that reads from it, so it is destroyed after the source.
    InStream in;
    BmpSource source;
    explicit OpenImage(const TempImage& image) {
        // The order matters: the stream is opened, the source is opened on it, and only then is
        // its description loaded into bench_run. A failure ends the program, since there would be
        // nothing to time.
        if (!in.open(image.path.c_str()) || !source.open(in) ||
            !load_source(bench_run, source.info())) {
            std::abort();
        }
    }
};

// One pass over every stored row, decoded in runs, as the census pass reads.
void BM_row_readers(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const bool want_ycc = state.range(1) != 0;
    TempImage image(bits);
    OpenImage open(image);
    // The input format is known only after OpenImage has loaded the description, so the decoder is
    // chosen here.
    const RowDecoder decode = select_row_decoder(bench_run.in_format, want_ycc);
    const auto width = static_cast<std::uint32_t>(in_image.width);
    std::vector<std::uint8_t> bytes(row_size(bench_run.in_format, width));
    std::int16_t c1[pixel_run_length];
    std::int16_t c2[pixel_run_length];
    std::int16_t c3[pixel_run_length];
    for (auto _ : state) {
        // Goes back to the first row, since the previous pass has read to the last one.
        open.source.rewind();
        std::int32_t sum = 0;
        for (std::int32_t row = 0; row < in_image.height; ++row) {
            open.source.read_row(bytes.data());
            for (std::uint32_t x = 0; x < width; x += pixel_run_length) {
                // The last run is shorter when the width is not a multiple of the run length.
                const std::uint32_t count = std::min(pixel_run_length, width - x);
                decode(in_image, bytes.data(), x, count, c1, c2, c3);
                for (std::uint32_t k = 0; k < count; ++k) {
                    // Reading every value keeps the decoding from being optimised away. With
                    // components up to 255 the sum stays below 1024 * 256 * 3 * 255 = 200540160,
                    // within 32 bits.
                    sum += c1[k] + c2[k] + c3[k];
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * in_image.width *
                            in_image.height);
}
// The first argument is the depth. The second chooses between the two kinds of decoder, 1 for the
// one that also converts the colours.
BENCHMARK(BM_row_readers)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({24, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({8, 1})
    ->Args({24, 1});

// A row of 1024 indices packed and written, as the output sink takes each row.
void BM_row_packers(benchmark::State& state) {
    const auto bits = static_cast<std::int16_t>(state.range(0));
    const RowPacker pack = select_row_packer(bits);
    // Indices must fit the depth: below 2 at 1 bit and below 16 at 4 bits. At 8 bits they stay
    // below 64.
    const int top = bits == 8 ? 64 : 1 << bits;
    std::vector<std::uint8_t> indices(1024);
    Random rnd{1};
    for (std::uint8_t& i : indices) {
        i = static_cast<std::uint8_t>(rnd.below(top));
    }
    std::vector<std::uint8_t> row(stored_row_size(bits, 1024));
    OutStream out;
    // The null device discards the data, so the timing covers packing and the stream, not a disk.
    out.open("/dev/null");
    for (auto _ : state) {
        pack(indices.data(), 1024, row.data());
        out.write(row.data(), row.size());
    }
    out.close();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_row_packers)->Arg(1)->Arg(4)->Arg(8);

// The output file's bytes, to the null device.
class NullFile : public ByteSink {
  public:
    NullFile() { out_.open("/dev/null"); }
    ~NullFile() override { out_.close(); }
    // An empty Status reports success, so the conversion carries on to the last row.
    Status write(const std::uint8_t* data, std::size_t size) override {
        out_.write(data, size);
        return {};
    }

  private:
    OutStream out_;
};

// The whole conversion loop (rows, diffusion, nearest colour, sink) on a 24-bit picture.
void BM_convert_image(benchmark::State& state) {
    make_palette(static_cast<int>(state.range(0)), 21);
    TempImage image(24);
    OpenImage open(image);
    // The output takes the size of the input, so this has to follow OpenImage, which in turn
    // follows the reset in make_palette().
    out_image.width = in_image.width;
    out_image.height = in_image.height;
    // More than 16 colours don't fit in a 4-bit index, so the 64-colour runs write 8 bits.
    out_image.bit_type = state.range(0) > 16 ? 8 : 4;
    settings.s = static_cast<std::int16_t>(state.range(1));
    NullFile file;
    // The sink writes through the file, which is declared first and so outlives it.
    BmpSink sink(file);
    const auto workers = static_cast<std::uint32_t>(state.range(2));
    for (auto _ : state) {
        convert_image_with(bench_run, bench_buckets, open.source, sink, workers);
    }
    free_lum_buckets(bench_buckets);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * in_image.width *
                            in_image.height);
}
// Palette size, strength, converting threads (0: row after row, the diffusion loop alone).
BENCHMARK(BM_convert_image)
    ->Args({16, 9, 0})
    ->Args({64, 9, 0})
    ->Args({16, 0, 0})
    ->Args({16, 9, 4})
    ->Args({64, 9, 4})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
