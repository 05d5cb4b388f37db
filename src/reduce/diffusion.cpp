// SPDX-License-Identifier: MIT
#include "reduce/diffusion.hpp"

#include "model/rows.hpp"
#include "platform/cores.hpp"
#include "reduce/nearest_cells.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vexa {

namespace {

// Error cells hold sixteenths and wrap in 16 bits, as every addition into them does.
inline std::int16_t wrap16(std::int32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

inline std::int16_t clamp(std::int32_t value, std::int16_t low, std::int16_t high) {
    if (value < low) {
        return low;
    }
    return value > high ? high : static_cast<std::int16_t>(value);
}

// One row of error cells addressed from -1 to width: the two guards take the shares that fall
// outside the image and are never read.
struct ErrorRow {
    std::unique_ptr<std::int16_t[]> cells;
    std::int16_t* at = nullptr; // cell 0

    bool allocate(std::size_t width) {
        cells.reset(new (std::nothrow) std::int16_t[width + 2]());
        at = cells ? cells.get() + 1 : nullptr;
        return cells != nullptr;
    }
};

// Takes up the error a pixel received: the cell divided by 16, rounded half up.
inline std::int16_t received(std::int16_t cell) {
    return static_cast<std::int16_t>(wrap16(cell + 8) >> 4);
}

// The shares for the next row; the share for the right-hand neighbour, 7 e, goes into the
// current row's cell x + 1.
inline void spread_down(std::int16_t e, std::int16_t* next, std::int64_t x) {
    next[x] = wrap16(next[x] + 5 * e);
    next[x + 1] = wrap16(next[x + 1] + 1 * e);
    next[x - 1] = wrap16(next[x - 1] + 3 * e);
}

constexpr int max_difference = 3840;

// The error cells of one row, a buffer per component, each addressed from -1 to width.
struct RowCells {
    std::int16_t* y;
    std::int16_t* cr;
    std::int16_t* cb;
};

// What a conversion needs besides the pixels: the decoder chosen for the pass and the search.
struct Conversion {
    const RunContext* run = nullptr;
    RowDecoder decode = nullptr;
    std::size_t row_bytes = 0;
    const std::int16_t* pal_y = nullptr;
    const std::int16_t* pal_cr = nullptr;
    const std::int16_t* pal_cb = nullptr;
    NearestCells cells;
    // The error passed on for each difference of a pixel and its entry (at most 3840 apart):
    // the difference times the strength, divided by 10 toward zero.
    std::int16_t scaled[2 * max_difference + 1] = {};
};

// Converts the pixels of columns x0 to x1 - 1 of one row: their Ycc in py, pcr, pcb and their
// indices to index, all three counted from x0. The row's cells are taken up and cleared, and
// the shares go to its cells to the right and to the next row's.
void convert_span(Conversion& c, const std::int16_t* py, const std::int16_t* pcr,
                  const std::int16_t* pcb, RowCells cur, RowCells next, std::int64_t x0,
                  std::int64_t x1, std::uint8_t* index) {
    // The cell of the pixel at hand, its share from the left neighbour included: held here
    // rather than stored and loaded again, which would lengthen the chain from pixel to pixel.
    std::int16_t cell_y = cur.y[x0];
    std::int16_t cell_cr = cur.cr[x0];
    std::int16_t cell_cb = cur.cb[x0];
    const std::int16_t* scaled = c.scaled + max_difference;
    for (std::int64_t x = x0; x < x1; ++x) {
        const std::int64_t k = x - x0;
        const std::int16_t y = clamp(py[k] + received(cell_y), -1280, 3840);
        const std::int16_t cr = clamp(pcr[k] + received(cell_cr), -2560, 2560);
        const std::int16_t cb = clamp(pcb[k] + received(cell_cb), -2560, 2560);

        const std::int16_t i = nearest_in_cells(&c.cells, y, cr, cb);
        const std::int16_t ey = scaled[wrap16(y - c.pal_y[i])];
        const std::int16_t ecr = scaled[wrap16(cr - c.pal_cr[i])];
        const std::int16_t ecb = scaled[wrap16(cb - c.pal_cb[i])];

        cur.y[x] = 0;
        cur.cr[x] = 0;
        cur.cb[x] = 0;
        // The next pixel's cell: what the row before gave it, and 7 shares from this one.
        cell_y = wrap16(cur.y[x + 1] + 7 * ey);
        cell_cr = wrap16(cur.cr[x + 1] + 7 * ecr);
        cell_cb = wrap16(cur.cb[x + 1] + 7 * ecb);
        spread_down(ey, next.y, x);
        spread_down(ecr, next.cr, x);
        spread_down(ecb, next.cb, x);
        index[k] = static_cast<std::uint8_t>(i);
    }
    cur.y[x1] = cell_y;
    cur.cr[x1] = cell_cr;
    cur.cb[x1] = cell_cb;
}

// The output side of a conversion: the sink and the observer, in the order of the run.
struct Output {
    const RunContext& run;
    IndexSink& sink;
    std::uint32_t rows;

    // Everything is allocated: the output may now be touched.
    Status begin() const {
        const ImageDesc& out = run.out_image;
        OutputFormat format;
        format.width = static_cast<std::uint32_t>(out.width);
        format.height = out.height;
        format.bit = out.bit_type;
        format.pal_size = out.pal_size;
        std::vector<Color> palette(static_cast<std::size_t>(out.pal_size));
        for (std::size_t i = 0; i < palette.size(); ++i) {
            palette[i] = Color{out.pal_r[i], out.pal_g[i], out.pal_b[i]};
        }
        Status begun = sink.begin(format, palette);
        if (!begun) {
            return begun;
        }
        run.phase(Phase::conversion);
        if (run.observer != nullptr) {
            run.observer->rows_started(rows);
        }
        return {};
    }
    Status row(const std::uint8_t* indices, std::uint32_t r) const {
        Status written = sink.write_row(indices);
        if (written && run.observer != nullptr) {
            run.observer->row_done(r, rows);
        }
        return written;
    }
    Status finish() const {
        if (run.observer != nullptr) {
            run.observer->rows_finished();
        }
        return sink.finish();
    }
};

// An allocation failed before the output was touched: the conversion's heading still comes
// first, as it does when the rows cannot be had.
Status out_of_memory_in(const RunContext& run) {
    run.phase(Phase::conversion);
    return out_of_memory();
}

// The rows of a conversion in this thread.
struct TurnRows {
    ErrorRow cells[2][3];
    std::unique_ptr<std::uint8_t[]> bytes;
    std::unique_ptr<std::uint8_t[]> index;

    bool allocate(std::size_t width, std::size_t row_bytes, std::uint32_t rows) {
        // Without rows nothing is diffused: a huge width then needs no rows.
        const std::size_t cells_width = rows == 0 ? 0 : width;
        for (auto& component : cells) {
            for (ErrorRow& row : component) {
                if (!row.allocate(cells_width)) {
                    return false;
                }
            }
        }
        bytes.reset(new (std::nothrow) std::uint8_t[rows == 0 ? 1 : row_bytes]);
        index.reset(new (std::nothrow) std::uint8_t[cells_width + 1]);
        return bytes && index;
    }
};

// Row after row in this thread: each row is read, decoded in runs and handed on whole.
Status convert_rows_in_turn(Conversion& c, TurnRows& t, RowSource& source, const Output& out,
                            std::size_t width) {
    Status status = out.begin();
    if (!status) {
        return status;
    }
    std::int16_t run_y[pixel_run_length];
    std::int16_t run_cr[pixel_run_length];
    std::int16_t run_cb[pixel_run_length];
    int current = 0;
    for (std::uint32_t r = 0; r < out.rows; ++r) {
        status = source.read_row(t.bytes.get());
        if (!status) {
            return status;
        }
        const RowCells cur{t.cells[current][0].at, t.cells[current][1].at, t.cells[current][2].at};
        const RowCells next{t.cells[1 - current][0].at, t.cells[1 - current][1].at,
                            t.cells[1 - current][2].at};
        for (std::size_t column = 0; column < width; column += pixel_run_length) {
            const auto count = static_cast<std::uint32_t>(
                width - column < pixel_run_length ? width - column : pixel_run_length);
            c.decode(c.run->in_image, t.bytes.get(), static_cast<std::uint32_t>(column), count,
                     run_y, run_cr, run_cb);
            const auto x0 = static_cast<std::int64_t>(column);
            convert_span(c, run_y, run_cr, run_cb, cur, next, x0, x0 + count,
                         t.index.get() + column);
        }
        status = out.row(t.index.get(), r);
        if (!status) {
            return status;
        }
        current = 1 - current;
    }
    return out.finish();
}

// The wavefront. Row r may convert column x once row r - 1 has converted columns 0 to x + 2:
// then every share that x receives from the row before is in, and the two rows never touch the
// same cell at the same time. Rows go round the workers, each row a little behind the one
// before; the additions into a cell are the same, only their order changes, and 16-bit
// wrapping sums do not depend on it. This thread reads the stored rows ahead into a ring of row
// slots, the workers decode and convert them, and this thread hands the finished rows on in
// order, so all output keeps its order.

constexpr std::int64_t wavefront_span = 128; // columns converted between two progress marks
constexpr std::uint32_t max_workers = 12;
constexpr std::uint64_t min_wavefront_pixels = 1 << 16;
// Wider rows are converted in turn, which keeps the ring of rows within a few megabytes.
constexpr std::size_t max_wavefront_width = 16384;

// A row's input and output, and how far its conversion has come: (row << 32) | columns done,
// which only grows, also when the slot takes the next row.
struct RowSlot {
    std::unique_ptr<std::uint8_t[]> bytes; // the row as stored, decoded by its worker
    std::unique_ptr<std::uint8_t[]> index;
    std::atomic<std::uint64_t> progress{0};
};

struct Wavefront {
    Conversion* c = nullptr;
    std::int64_t width = 0;
    std::uint32_t rows = 0;
    std::uint32_t workers = 0;
    std::vector<RowSlot> slots;
    std::vector<std::array<ErrorRow, 3>> cells; // workers + 1 rows of error cells
    std::atomic<std::uint64_t> rows_read{0};
    std::atomic<bool> stop{false};
};

std::uint64_t mark(std::uint32_t row, std::int64_t columns) {
    return static_cast<std::uint64_t>(row) << 32 | static_cast<std::uint64_t>(columns);
}

RowCells row_cells(Wavefront& w, std::uint32_t r) {
    std::array<ErrorRow, 3>& e = w.cells[r % (w.workers + 1)];
    return RowCells{e[0].at, e[1].at, e[2].at};
}

void wavefront_worker(Wavefront& w, std::uint32_t first) {
    for (std::uint32_t r = first; r < w.rows; r += w.workers) {
        wait_for(w.rows_read, r + 1);
        if (w.stop.load(std::memory_order_acquire)) {
            return;
        }
        RowSlot& slot = w.slots[r % w.slots.size()];
        const RowCells cur = row_cells(w, r);
        const RowCells next = row_cells(w, r + 1);
        for (std::int64_t x0 = 0; x0 < w.width; x0 += wavefront_span) {
            const std::int64_t x1 = std::min(x0 + wavefront_span, w.width);
            if (r > 0) {
                wait_for(w.slots[(r - 1) % w.slots.size()].progress,
                         mark(r - 1, std::min(x1 + 2, w.width)));
                if (w.stop.load(std::memory_order_acquire)) {
                    return;
                }
            }
            std::int16_t y[wavefront_span];
            std::int16_t cr[wavefront_span];
            std::int16_t cb[wavefront_span];
            w.c->decode(w.c->run->in_image, slot.bytes.get(), static_cast<std::uint32_t>(x0),
                        static_cast<std::uint32_t>(x1 - x0), y, cr, cb);
            convert_span(*w.c, y, cr, cb, cur, next, x0, x1,
                         &slot.index[static_cast<std::size_t>(x0)]);
            publish(slot.progress, mark(r, x1));
        }
    }
}

// Ends the workers however this thread leaves, a failed read or write included.
struct WorkerGroup {
    Wavefront& w;
    std::vector<std::thread> threads;
    explicit WorkerGroup(Wavefront& wave) : w(wave) {}
    ~WorkerGroup() {
        w.stop.store(true, std::memory_order_release);
        // Every wait ends once its value is at the top.
        publish(w.rows_read, UINT64_MAX);
        for (RowSlot& slot : w.slots) {
            publish(slot.progress, UINT64_MAX);
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;
};

// Takes the ring of rows and the error cells; false when the memory cannot be had.
bool allocate_wavefront(Wavefront& w, Conversion& c, std::size_t width, std::uint32_t rows,
                        std::uint32_t workers) {
    w.c = &c;
    w.width = static_cast<std::int64_t>(width);
    w.rows = rows;
    w.workers = workers;
    try {
        w.slots = std::vector<RowSlot>(2 * workers + 2);
        w.cells = std::vector<std::array<ErrorRow, 3>>(workers + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (RowSlot& slot : w.slots) {
        slot.bytes.reset(new (std::nothrow) std::uint8_t[c.row_bytes]);
        slot.index.reset(new (std::nothrow) std::uint8_t[width]);
        if (!slot.bytes || !slot.index) {
            return false;
        }
    }
    for (std::array<ErrorRow, 3>& e : w.cells) {
        for (ErrorRow& row : e) {
            if (!row.allocate(width)) {
                return false;
            }
        }
    }
    return true;
}

// The workers are running: this thread reads the rows into the ring and hands the finished
// ones on in order.
Status run_wavefront(Wavefront& w, RowSource& source, const Output& out) {
    Status status = out.begin();
    if (!status) {
        return status;
    }
    const std::size_t ring = w.slots.size();
    const std::uint32_t rows = w.rows;
    std::uint32_t written = 0;
    auto write_next = [&]() {
        RowSlot& slot = w.slots[written % ring];
        wait_for(slot.progress, mark(written, w.width));
        status = out.row(slot.index.get(), written);
        ++written;
        return status.ok();
    };
    auto write_finished = [&]() {
        while (written < rows) {
            const RowSlot& slot = w.slots[written % ring];
            if (slot.progress.load(std::memory_order_acquire) < mark(written, w.width)) {
                return true;
            }
            if (!write_next()) {
                return false;
            }
        }
        return true;
    };
    for (std::uint32_t r = 0; r < rows; ++r) {
        // A slot is free once the row it held has been handed on.
        while (r - written >= ring) {
            if (!write_next()) {
                return status;
            }
        }
        status = source.read_row(w.slots[r % ring].bytes.get());
        if (!status) {
            return status;
        }
        publish(w.rows_read, r + 1);
        if (!write_finished()) {
            return status;
        }
    }
    while (written < rows) {
        if (!write_next()) {
            return status;
        }
    }
    return out.finish();
}

// Workers for the wavefront, or 0 to convert in turn: small pictures do not pay for the
// threads.
std::uint32_t wavefront_workers(const RunContext& run, std::size_t width, std::uint32_t rows) {
    const unsigned cores = usable_cores(run.threads);
    if (cores < 2 || rows < 2 || width < 2 * wavefront_span || width > max_wavefront_width ||
        static_cast<std::uint64_t>(width) * rows < min_wavefront_pixels) {
        return 0;
    }
    return std::min({static_cast<std::uint32_t>(cores), max_workers, rows});
}

} // namespace

Status convert_image(const RunContext& run, const LumBuckets& lum_buckets, RowSource& source,
                     IndexSink& sink) {
    const auto width = static_cast<std::size_t>(run.in_image.width < 0 ? 0 : run.in_image.width);
    return convert_image_with(run, lum_buckets, source, sink,
                              wavefront_workers(run, width, stored_rows(run.in_image.height)));
}

Status convert_image_with(const RunContext& run, const LumBuckets& lum_buckets, RowSource& source,
                          IndexSink& sink, std::uint32_t workers) {
    std::unique_ptr<Conversion> conversion(new (std::nothrow) Conversion);
    if (!conversion) {
        return out_of_memory_in(run);
    }
    Conversion& c = *conversion;
    c.run = &run;
    const auto width = static_cast<std::size_t>(run.in_image.width < 0 ? 0 : run.in_image.width);
    const std::uint32_t rows = stored_rows(run.in_image.height);
    c.decode = select_row_decoder(run.in_format, true);
    c.row_bytes = row_size(run.in_format, static_cast<std::uint32_t>(width));
    c.pal_y = run.out_image.pal_y;
    c.pal_cr = run.out_image.pal_cr;
    c.pal_cb = run.out_image.pal_cb;
    for (int d = -max_difference; d <= max_difference; ++d) {
        c.scaled[d + max_difference] = static_cast<std::int16_t>(d * run.settings.s / 10);
    }
    Status status = source.rewind();
    if (!status) {
        return status;
    }
    if (rows != 0 && width != 0 && !open_nearest_cells(&c.cells, run, lum_buckets)) {
        return out_of_memory_in(run);
    }
    const Output out{run, sink, rows};
    if (workers != 0 && rows != 0 && width != 0) {
        Wavefront w;
        if (!allocate_wavefront(w, c, width, rows, workers)) {
            return out_of_memory_in(run);
        }
        WorkerGroup group(w);
        if (start_threads(group.threads, workers,
                          [&w](std::uint32_t k) { wavefront_worker(w, k); })) {
            return run_wavefront(w, source, out);
        }
    }
    std::unique_ptr<TurnRows> turn(new (std::nothrow) TurnRows);
    if (!turn || !turn->allocate(width, c.row_bytes, rows)) {
        return out_of_memory_in(run);
    }
    return convert_rows_in_turn(c, *turn, source, out, width);
}

} // namespace vexa
