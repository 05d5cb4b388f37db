// SPDX-License-Identifier: MIT
#include "model/rows.hpp"
#include "palette/build_tables.hpp"
#include "platform/cores.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexa {

void init_census(BuildTables& t) {
    for (int i = 0; i < 4096; ++i) {
        t.census[i].hist = 0;
        t.census[i].rep_r = static_cast<std::uint8_t>((i & 15) * 16 + 8);
        t.census[i].rep_g = static_cast<std::uint8_t>(((i >> 4) & 15) * 16 + 8);
        t.census[i].rep_b = static_cast<std::uint8_t>(((i >> 8) & 15) * 16 + 8);
    }
    std::memset(t.occupancy, 0, sizeof t.occupancy);
    t.pixel_total = 0;
    std::memset(t.fine_sums, 0, sizeof t.fine_sums);
}

namespace {

struct FineSum32 {
    std::uint32_t pixels, sum_r, sum_g, sum_b;
};

constexpr std::size_t fine_cells = 32 * 32 * 32;
constexpr std::uint64_t fold_pixels = std::uint64_t{1} << 24;

// Where counters fold their sums: the tables' fine cells in slices, each under its own lock, so
// that counters that finish together fold side by side, each starting at its own slice. No
// locks: one counter alone.
constexpr std::size_t fold_slices = 8;
static_assert(fine_cells % fold_slices == 0);

struct FoldInto {
    ColorSum* sums = nullptr;
    std::mutex* locks = nullptr; // fold_slices of them, or none
    std::size_t first = 0;       // the slice this counter folds first
};

// Pixels counted into 32-bit sums, folded into the tables' 64-bit ones before 2^24 pixels could
// overflow them (255 * 2^24 still fits). Alternate pixels go to two tables: in a run of pixels
// in one cell, as most of a photograph is, each addition then need not wait for the one before.
struct FineCounts {
    std::unique_ptr<FineSum32[]> sums; // two tables
    std::uint64_t since_fold = 0;

    bool open() {
        sums.reset(new (std::nothrow) FineSum32[2 * fine_cells]());
        return sums != nullptr;
    }

    // take(table, k) for pixels k = 0 to count - 1, the even ones into the first table.
    template <typename Take> void alternate(std::uint32_t count, Take take) {
        FineSum32* const even = sums.get();
        FineSum32* const odd = even + fine_cells;
        std::uint32_t k = 0;
        for (; k + 2 <= count; k += 2) {
            take(even, k);
            take(odd, k + 1);
        }
        if (k < count) {
            take(even, k);
        }
    }

    // Makes room for count more pixels: folds first if they could overflow the sums.
    void expect(std::uint32_t count, const FoldInto& into) {
        if (since_fold + count > fold_pixels) {
            fold(into);
        }
        since_fold += count;
    }

    void add(const std::int16_t* r, const std::int16_t* g, const std::int16_t* b,
             std::uint32_t count, const FoldInto& into) {
        expect(count, into);
        alternate(count, [&](FineSum32* table, std::uint32_t at) {
            FineSum32& fine = table[static_cast<std::size_t>(fine_index(r[at], g[at], b[at]))];
            ++fine.pixels;
            fine.sum_r += static_cast<std::uint32_t>(r[at]);
            fine.sum_g += static_cast<std::uint32_t>(g[at]);
            fine.sum_b += static_cast<std::uint32_t>(b[at]);
        });
    }

    // The same for pixels of three bytes, red at red_at (0 or 2), as the decoder reads them.
    void add_bytes(const std::uint8_t* p, std::uint32_t count, int red_at, const FoldInto& into) {
        expect(count, into);
#if defined(__SSE2__)
        if (count > 1) {
            // All but the last pixel are read four bytes at a time; the last byte is the next
            // pixel's.
            if (red_at == 0) {
                add_vectors<0>(p, count - 1);
            } else {
                add_vectors<2>(p, count - 1);
            }
            p += 3 * std::size_t{count - 1};
            count = 1;
        }
#endif
        add_scalar(p, count, red_at);
    }

#if defined(__SSE2__)
    // Each pixel's count and sums as one vector of (1, r, g, b), added to its cell at once. Two
    // pixels come from one load of eight bytes, and their cells are found together: their
    // vectors packed to 16 bits, shifted to 5 bits a colour and weighted by 1024, 32 and 1 give
    // both indices in one multiply-add.
    template <int RedAt> void add_vectors(const std::uint8_t* p, std::uint32_t count) {
        static_assert(sizeof(FineSum32) == 16, "a cell is one vector");
        const __m128i zero = _mm_setzero_si128();
        const __m128i weights = _mm_set_epi16(1, 32, 1024, 0, 1, 32, 1024, 0);
        // From 32-bit lanes (p[0], p[1], p[2], -): (1, r, g, b). Lane 0 takes the unused lane,
        // whose high half is zero, and then the 1 in its low half.
        const auto arrange = [](__m128i bytes) {
            const __m128i rgb = RedAt == 0 ? _mm_shuffle_epi32(bytes, _MM_SHUFFLE(2, 1, 0, 3))
                                           : _mm_shuffle_epi32(bytes, _MM_SHUFFLE(0, 1, 2, 3));
            return _mm_insert_epi16(rgb, 1, 0);
        };
        const auto add = [](FineSum32* cell, __m128i v) {
            auto* at = reinterpret_cast<__m128i*>(cell);
            _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), v));
        };
        // Lanes 0 and 2 of the result: the cells of the pixels in the low and high halves.
        const auto indices = [&](__m128i a, __m128i b) {
            const __m128i parts = _mm_madd_epi16(_mm_srli_epi16(_mm_packs_epi32(a, b), 3), weights);
            return _mm_add_epi32(parts, _mm_srli_epi64(parts, 32));
        };
        FineSum32* const even = sums.get();
        FineSum32* const odd = even + fine_cells;
        std::uint32_t k = 0;
        // Eight bytes reach two past the second pixel, into the one after it.
        for (; k + 3 <= count; k += 2) {
            const __m128i words = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3 * std::size_t{k})), zero);
            const __m128i a = arrange(_mm_unpacklo_epi16(words, zero));
            const __m128i b = arrange(_mm_unpacklo_epi16(_mm_srli_si128(words, 6), zero));
            const __m128i cells = indices(a, b);
            add(even + static_cast<std::uint32_t>(_mm_cvtsi128_si32(cells)), a);
            add(odd +
                    static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(cells, cells))),
                b);
        }
        // The last one or two: four bytes each, the fourth the next pixel's.
        for (; k < count; ++k) {
            std::uint32_t v;
            std::memcpy(&v, p + 3 * std::size_t{k}, sizeof v);
            const __m128i a = arrange(_mm_unpacklo_epi16(
                _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero), zero));
            add(((k & 1) == 0 ? even : odd) +
                    static_cast<std::uint32_t>(_mm_cvtsi128_si32(indices(a, a))),
                a);
        }
    }
#endif

    void add_scalar(const std::uint8_t* p, std::uint32_t count, int red_at) {
        const int blue_at = 2 - red_at;
        alternate(count, [&](FineSum32* table, std::uint32_t k) {
            const std::uint8_t* const q = p + 3 * std::size_t{k};
            const int r = q[red_at];
            const int g = q[1];
            const int b = q[blue_at];
            FineSum32& fine = table[static_cast<std::size_t>(fine_index(r, g, b))];
            ++fine.pixels;
            fine.sum_r += static_cast<std::uint32_t>(r);
            fine.sum_g += static_cast<std::uint32_t>(g);
            fine.sum_b += static_cast<std::uint32_t>(b);
        });
    }

    void fold(const FoldInto& into) {
        constexpr std::size_t per_slice = fine_cells / fold_slices;
        for (std::size_t n = 0; n < fold_slices; ++n) {
            const std::size_t slice = (into.first + n) % fold_slices;
            std::unique_lock<std::mutex> held;
            if (into.locks != nullptr) {
                held = std::unique_lock<std::mutex>(into.locks[slice]);
            }
            for (std::size_t f = slice * per_slice; f < (slice + 1) * per_slice; ++f) {
                for (FineSum32* own : {&sums[f], &sums[f + fine_cells]}) {
                    if (own->pixels == 0) {
                        continue;
                    }
                    ColorSum& fine = into.sums[f];
                    fine.pixels += own->pixels;
                    fine.sum_r += own->sum_r;
                    fine.sum_g += own->sum_g;
                    fine.sum_b += own->sum_b;
                    *own = FineSum32{};
                }
            }
        }
        since_fold = 0;
    }
};

// How a stored row is counted: pixels of three bytes from their bytes, others decoded first.
struct RowCount {
    const ImageDesc* image = nullptr;
    RowDecoder decode = nullptr;
    int red_at = -1;    // where red stands in pixels of three bytes (0 or 2), or -1
    bool alpha = false; // whether pixels may be transparent
    std::uint32_t width = 0;
    std::size_t row_bytes = 0;

    void count(FineCounts& own, const std::uint8_t* bytes, const FoldInto& into) const {
        std::int16_t r[pixel_run_length];
        std::int16_t g[pixel_run_length];
        std::int16_t b[pixel_run_length];
        for (std::uint32_t x = 0; x < width; x += pixel_run_length) {
            const std::uint32_t n = std::min(pixel_run_length, width - x);
            if (red_at >= 0) {
                own.add_bytes(bytes + 3 * std::size_t{x}, n, red_at, into);
                continue;
            }
            decode(*image, bytes, x, n, r, g, b);
            std::uint32_t kept = n;
            if (alpha) {
                // Transparent pixels are not counted: their hidden colours pull no entry.
                kept = 0;
                for (std::uint32_t k = 0; k < n; ++k) {
                    if (r[k] != transparent_mark) {
                        r[kept] = r[k];
                        g[kept] = g[k];
                        b[kept] = b[k];
                        ++kept;
                    }
                }
            }
            own.add(r, g, b, kept, into);
        }
    }
};

// Pixels of three bytes are counted from their bytes: where red stands in them (0 or 2), or -1.
int three_byte_red(PixelFormat format) {
    return format == PixelFormat::bgr8 ? 2 : format == PixelFormat::rgb8 ? 0 : -1;
}

RowCount row_count(const RunContext& c) {
    RowCount shape;
    shape.image = &c.in_image;
    shape.decode = select_row_decoder(c.in_format, false);
    shape.red_at = three_byte_red(c.in_format);
    shape.alpha = has_alpha(c.in_format);
    shape.width = static_cast<std::uint32_t>(c.in_image.width);
    shape.row_bytes = row_size(c.in_format, shape.width);
    return shape;
}

// Large pictures are counted by several threads when processors are free. This thread reads the
// stored rows into a ring of batches; each counter takes the next batch not yet taken, decodes
// its rows and adds them into its own sums. Sums do not depend on their order, so the tables
// come out the same; a read that fails stops the reading, and the counters with it. A counter
// that loses its processor holds up only its own batch.

constexpr std::size_t batch_bytes = 1 << 16;
// A counter costs its own tables, a megabyte that the system gives it a page at a time, and
// their fold into the sums: it pays for that only with about this many pixels to count.
constexpr std::uint64_t pixels_per_counter = 1300000;
constexpr std::int64_t max_parallel_row_bytes = 1 << 18;
constexpr std::uint32_t max_counters = 6;

struct Batch {
    std::unique_ptr<std::uint8_t[]> bytes; // whole stored rows, without their padding
    std::uint32_t rows = 0;
    // Batch numbers + 1: the last batch filled into this slot, and the last one counted.
    Progress filled;
    Progress counted;
};

struct ParallelCensus {
    RowCount shape;
    BuildTables* t = nullptr;
    std::uint32_t rows_per_batch = 0;
    std::vector<Batch> batches;
    std::uint32_t counters = 0;
    std::atomic<std::uint64_t> next_batch{0};
    std::atomic<std::uint64_t> batch_total{UINT64_MAX}; // known once reading is done
    std::mutex fold[fold_slices];
    std::vector<FineCounts> own; // each counter's sums
};

void count_batches(ParallelCensus& p, std::uint32_t first) {
    FineCounts& own = p.own[first];
    const FoldInto into{p.t->fine_sums, p.fold, first % fold_slices};
    const std::size_t ring = p.batches.size();
    for (;;) {
        const std::uint64_t n = p.next_batch.fetch_add(1, std::memory_order_relaxed);
        Batch& batch = p.batches[n % ring];
        // Either the batch arrives or reading ends without it (the total is then set, and the
        // slot marked past it).
        batch.filled.wait_for(n + 1);
        if (n >= p.batch_total.load(std::memory_order_acquire)) {
            break;
        }
        for (std::uint32_t row = 0; row < batch.rows; ++row) {
            p.shape.count(own, batch.bytes.get() + row * p.shape.row_bytes, into);
        }
        batch.counted.publish(n + 1);
    }
    own.fold(into);
}

// Ends the counters however reading ends, a failed read included.
struct CounterGroup {
    ParallelCensus& p;
    std::vector<std::thread> threads;
    std::uint64_t batches_read = 0;
    explicit CounterGroup(ParallelCensus& census) : p(census) {}
    ~CounterGroup() {
        p.batch_total.store(batches_read, std::memory_order_release);
        for (Batch& batch : p.batches) {
            batch.filled.publish(UINT64_MAX);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    CounterGroup(const CounterGroup&) = delete;
    CounterGroup& operator=(const CounterGroup&) = delete;
};

// False when the counters cannot be started; nothing has been read then.
bool count_in_parallel(const RunContext& c, BuildTables& t, RowSource& source,
                       std::uint32_t counters, Status& status) {
    ParallelCensus p;
    p.shape = row_count(c);
    p.t = &t;
    p.counters = counters;
    p.rows_per_batch =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, batch_bytes / p.shape.row_bytes));
    try {
        p.batches = std::vector<Batch>(2 * counters);
        p.own = std::vector<FineCounts>(counters);
    } catch (const std::bad_alloc&) {
        status = out_of_memory();
        return true;
    }
    for (FineCounts& own : p.own) {
        if (!own.open()) {
            status = out_of_memory();
            return true;
        }
    }
    for (Batch& batch : p.batches) {
        batch.bytes.reset(new (std::nothrow) std::uint8_t[p.rows_per_batch * p.shape.row_bytes]);
        if (!batch.bytes) {
            status = out_of_memory();
            return true;
        }
    }
    const std::size_t ring = p.batches.size();
    const std::uint32_t rows = stored_rows(c.in_image.height);
    CounterGroup group(p);
    if (!start_threads(group.threads, counters, [&p](std::uint32_t k) { count_batches(p, k); })) {
        return false;
    }
    for (std::uint32_t row = 0; row < rows;) {
        const std::uint64_t n = group.batches_read;
        Batch& batch = p.batches[n % ring];
        // The slot is free once its batch n - ring is counted.
        if (n >= ring) {
            batch.counted.wait_for(n - ring + 1);
        }
        batch.rows = 0;
        while (batch.rows < p.rows_per_batch && row < rows) {
            status = source.read_row(batch.bytes.get() + batch.rows * p.shape.row_bytes);
            if (!status) {
                return true;
            }
            ++batch.rows;
            ++row;
        }
        batch.filled.publish(n + 1);
        ++group.batches_read;
    }
    return true;
}

// With a source that hands out any of its rows, every thread, this one too, takes the next batch
// not yet taken, reads it itself and counts it: no thread waits for another until the fold.
// After a failed read, batches after it are left; the failure reported is that of the first
// batch that fails, as a reading in turn would meet it.
constexpr std::size_t own_batch_bytes = 1 << 17;

struct SelfReadCensus {
    RowCount shape;
    const RowsAnywhere* rows = nullptr;
    ColorSum* into = nullptr;
    std::uint32_t row_total = 0;
    std::uint32_t rows_per_batch = 0;
    std::atomic<std::uint64_t> next_batch{0};
    std::mutex slices[fold_slices];
    FirstFailure failure;
};

// False when this thread's sums cannot be had; the other threads then count its share. Each
// thread makes its own, so that their first touch is spread over the threads too.
bool count_own_batches(SelfReadCensus& p, std::uint32_t k) {
    const FoldInto into{p.into, p.slices, k % fold_slices};
    FineCounts own;
    const std::unique_ptr<std::uint8_t[]> bytes(
        new (std::nothrow) std::uint8_t[p.rows_per_batch * p.shape.row_bytes]);
    if (!bytes || !own.open()) {
        return false;
    }
    for (;;) {
        const std::uint64_t n = p.next_batch.fetch_add(1, std::memory_order_relaxed);
        const std::uint64_t first = n * p.rows_per_batch;
        if (first >= p.row_total || n > p.failure.at()) {
            break;
        }
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(p.rows_per_batch, p.row_total - first));
        Status read = p.rows->read_rows(static_cast<std::uint32_t>(first), count, bytes.get());
        if (!read) {
            p.failure.keep(n, std::move(read));
            continue;
        }
        for (std::uint32_t row = 0; row < count; ++row) {
            p.shape.count(own, bytes.get() + row * p.shape.row_bytes, into);
        }
    }
    own.fold(into);
    return true;
}

Status count_anywhere(const RunContext& c, BuildTables& t, const RowsAnywhere& rows,
                      std::uint32_t threads) {
    SelfReadCensus p;
    p.row_total = stored_rows(c.in_image.height);
    // Without rows nothing is counted: a huge width then needs no buffer.
    if (p.row_total == 0) {
        return {};
    }
    p.shape = row_count(c);
    p.rows = &rows;
    p.into = t.fine_sums;
    p.rows_per_batch =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, own_batch_bytes / p.shape.row_bytes));
    std::vector<std::thread> others;
    // Threads the system refuses leave their batches to those that run, this one among them.
    (void)start_threads(others, threads - 1,
                        [&p](std::uint32_t k) { (void)count_own_batches(p, k + 1); });
    const bool counted = count_own_batches(p, 0);
    for (std::thread& thread : others) {
        thread.join();
    }
    if (!counted) {
        return out_of_memory();
    }
    return p.failure.status();
}

// Counters for the processors free now besides this thread, which reads (c.threads counts
// this thread too); 0 counts here alone.
std::uint32_t census_counters(const RunContext& c, std::uint64_t pixels) {
    const std::uint64_t by_size = pixels / pixels_per_counter;
    if (c.threads == 1 || by_size < 2 ||
        row_bytes(c.in_image.bit_type, c.in_image.width) > max_parallel_row_bytes) {
        return 0;
    }
    const std::uint32_t counters = std::min({free_cores(c.threads, c.threads_beside) - 1,
                                             max_counters, static_cast<std::uint32_t>(by_size)});
    return counters >= 2 ? counters : 0;
}

Status count_in_turn(const RunContext& c, BuildTables& t, RowSource& source) {
    const RowCount shape = row_count(c);
    const std::uint32_t rows = stored_rows(c.in_image.height);
    if (rows == 0) {
        return {};
    }
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[shape.row_bytes]);
    if (!row) {
        return out_of_memory();
    }
    FineCounts counts;
    if (!counts.open()) {
        return out_of_memory();
    }
    for (std::uint32_t y = 0; y < rows; ++y) {
        Status read = source.read_row(row.get());
        if (!read) {
            return read;
        }
        shape.count(counts, row.get(), FoldInto{t.fine_sums});
    }
    counts.fold(FoldInto{t.fine_sums});
    return {};
}

} // namespace

Status take_census(const RunContext& c, BuildTables& t, RowSource& source) {
    const std::uint64_t image_pixels =
        static_cast<std::uint64_t>(c.in_image.width < 0 ? 0 : c.in_image.width) *
        stored_rows(c.in_image.height);
    return take_census_with(c, t, source, census_counters(c, image_pixels));
}

Status take_census_with(const RunContext& c, BuildTables& t, RowSource& source,
                        std::uint32_t counters) {
    c.phase(Phase::census);
    Status status = source.rewind();
    if (!status) {
        return status;
    }
    // Each pixel only lands in its fine cell; the counts, occupancy bits and totals follow
    // from the fine cells afterwards.
    const RowsAnywhere* anywhere = rows_anywhere(source);
    if (anywhere != nullptr) {
        status = count_anywhere(c, t, *anywhere, counters + 1);
    } else if (counters == 0 || !count_in_parallel(c, t, source, counters, status)) {
        status = count_in_turn(c, t, source);
    }
    if (!status) {
        return status;
    }
    derive_cells(t);
    return {};
}

void derive_cells(BuildTables& t) {
    std::uint64_t cell_pixels[4096] = {};
    for (int f = 0; f < 32 * 32 * 32; ++f) {
        const std::uint64_t pixels = t.fine_sums[f].pixels;
        if (pixels != 0) {
            const int r5 = f >> 10;
            const int g5 = (f >> 5) & 31;
            const int b5 = f & 31;
            t.occupancy[r5 * 32 + g5] |= 1u << b5;
            cell_pixels[(r5 >> 1) | (g5 >> 1) << 4 | (b5 >> 1) << 8] += pixels;
        }
    }
    // A cell counts up to 65535 pixels and the total only what the cells counted.
    for (int i = 0; i < 4096; ++i) {
        const auto hist =
            static_cast<std::uint16_t>(cell_pixels[i] < 0xFFFF ? cell_pixels[i] : 0xFFFF);
        t.census[i].hist = hist;
        t.pixel_total += hist;
    }
}

void sort_census(const RunContext& c, BuildTables& t) {
    c.phase(Phase::sort);
    int count = 0;
    for (int j = 0; j < 4096; ++j) {
        if (t.census[j].hist == 0) {
            continue;
        }
        const ColorCell record = t.census[j];
        int k = 0;
        while (k < count && t.census[k].hist >= record.hist) {
            ++k;
        }
        // The list never holds more records than have been visited, so record j (already
        // copied) is the furthest one the shift can overwrite.
        for (int m = count; m > k; --m) {
            t.census[m] = t.census[m - 1];
        }
        t.census[k] = record;
        ++count;
    }
    t.sorted_count = static_cast<std::int16_t>(count);
}

} // namespace vexa
