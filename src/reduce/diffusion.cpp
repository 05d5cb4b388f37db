// SPDX-License-Identifier: MIT
#include "reduce/diffusion.hpp"

#include "bmp/bmp_output.hpp"
#include "bmp/pixel_readers.hpp"
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/color_model.hpp"
#include "platform/console.hpp"
#include "platform/cores.hpp"
#include "platform/run_exit.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion_kernel.hpp"
#include "reduce/nearest_cells.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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

// What a conversion needs besides the pixels: the routines chosen for the pass and the search.
struct Conversion {
    PixelReader reader = nullptr;
    PixelRunReader run_reader = nullptr;
    std::int16_t in_padding = 0;
    PixelWriter writer = nullptr;
    PixelRunWriter run_writer = nullptr;
    std::int16_t out_padding = 0;
    NearestCells cells;
    // The error passed on for each difference of a pixel and its entry (at most 3840 apart):
    // the difference times the strength, divided by 10 toward zero.
    std::int16_t scaled[2 * max_difference + 1] = {};
    bool messages = false;

    Ycc4 palette[256] = {};

    DiffusionTables tables() {
        for (int i = 0; i < 256; ++i) {
            palette[i] = Ycc4{{out_image.pal_y[i], out_image.pal_cr[i], out_image.pal_cb[i], 0}};
        }
        DiffusionTables t;
        t.cells = &cells;
        t.palette = palette;
        t.strength = settings.s;
        return t;
    }
};

// Converts the pixels of columns x0 to x1 - 1 of one row: their Ycc in py, pcr, pcb and their
// indices to index, all three counted from x0. The row's cells are taken up and cleared, and
// the shares go to its cells to the right and to the next row's.
void convert_span(Conversion& c, const std::int16_t* py, const std::int16_t* pcr,
                  const std::int16_t* pcb, RowCells cur, RowCells next, std::int64_t x0,
                  std::int64_t x1, std::int16_t* index) {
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
        const std::int16_t ey = scaled[wrap16(y - out_image.pal_y[i])];
        const std::int16_t ecr = scaled[wrap16(cr - out_image.pal_cr[i])];
        const std::int16_t ecb = scaled[wrap16(cb - out_image.pal_cb[i])];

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
        index[k] = i;
    }
    cur.y[x1] = cell_y;
    cur.cr[x1] = cell_cr;
    cur.cb[x1] = cell_cb;
}

void progress_star(const Conversion& c, std::uint32_t r) {
    if (c.messages) {
        if (r % 16 == 0) {
            out_write("*");
        }
        out_flush();
    }
}

[[noreturn]] void out_of_memory() {
    report_system_error(msg::malloc_name, ENOMEM);
    end_run(1);
}

// Rows in groups of up to max_group_rows, converted side by side in this thread; each group is
// read whole before it is converted and written row by row after, every row followed by its
// progress mark. The input check has made sure that every row's bytes are in the file.
struct GroupBuffers {
    std::unique_ptr<std::uint8_t[]> bytes; // one stored row
    std::unique_ptr<std::int16_t[]> decoded;
    std::unique_ptr<Ycc4[]> pixels[max_group_rows];
    std::unique_ptr<std::uint8_t[]> index[max_group_rows];
    std::unique_ptr<Ycc4[]> cells[max_group_rows + 1];
    std::unique_ptr<std::int16_t[]> out_run;
};

template <typename T> bool allocate(std::unique_ptr<T[]>& p, std::size_t count, bool zero) {
    p.reset(zero ? new (std::nothrow) T[count]() : new (std::nothrow) T[count]);
    return p != nullptr;
}

// Rows wider than this are converted one at a time, so their buffers stay a few megabytes.
constexpr std::size_t max_group_width = 1 << 16;

// Decodes a stored row into pixels[0..width), a Ycc4 each.
void decode_row(RowDecoder decode, const std::uint8_t* bytes, std::size_t width, std::int16_t* run,
                Ycc4* pixels) {
    for (std::size_t x = 0; x < width; x += pixel_run_length) {
        const std::size_t n = std::min<std::size_t>(pixel_run_length, width - x);
        decode(bytes, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(n), run,
               run + pixel_run_length, run + 2 * pixel_run_length);
        for (std::size_t k = 0; k < n; ++k) {
            pixels[x + k] =
                Ycc4{{run[k], run[pixel_run_length + k], run[2 * pixel_run_length + k], 0}};
        }
    }
}

void convert_rows_in_turn(Conversion& c, InStream& in, OutStream& out, std::size_t width,
                          std::uint32_t rows) {
    const int group = width <= max_group_width ? max_group_rows : 1;
    GroupBuffers b;
    RowDecoder decode = nullptr;
    std::int16_t padding = 0;
    select_row_decoder(1, &decode, &padding);
    const auto bytes = static_cast<std::size_t>(row_bytes(in_image.bit_type, in_image.width));
    bool ok = allocate(b.bytes, bytes + 1, false) && allocate(b.out_run, pixel_run_length, false) &&
              allocate(b.decoded, 3 * pixel_run_length, false);
    for (int j = 0; ok && j < group; ++j) {
        ok = allocate(b.pixels[j], width + 1, false) && allocate(b.index[j], width + 1, false);
    }
    // Without rows nothing is diffused: a huge width then needs no error cells.
    const std::size_t cell_count = rows == 0 ? 0 : width + 2;
    for (int j = 0; ok && j <= group; ++j) {
        ok = allocate(b.cells[j], cell_count, true);
    }
    if (!ok) {
        out_of_memory();
    }
    const DiffusionTables tables = c.tables();
    const auto w = static_cast<std::int64_t>(width);
    for (std::uint32_t r0 = 0; r0 < rows; r0 += static_cast<std::uint32_t>(group)) {
        const int count =
            static_cast<int>(std::min<std::uint32_t>(rows - r0, static_cast<std::uint32_t>(group)));
        RowWork work[max_group_rows];
        for (int j = 0; j < count; ++j) {
            in.read_data(b.bytes.get(), bytes);
            skip_row_padding(in, c.in_padding, r0 + static_cast<std::uint32_t>(j) + 1 == rows);
            decode_row(decode, b.bytes.get(), width, b.decoded.get(), b.pixels[j].get());
            RowWork& r = work[j];
            r.pixels = b.pixels[j].get();
            // Row r0 + j's cells sit in buffer (r0 + j) mod (group + 1): the first row's buffer
            // starts zeroed, and every later one is stored whole by the row above.
            const std::uint32_t at =
                (r0 + static_cast<std::uint32_t>(j)) % static_cast<std::uint32_t>(group + 1);
            r.cur = b.cells[at].get() + 1;
            r.next = b.cells[(at + 1) % static_cast<std::uint32_t>(group + 1)].get() + 1;
            r.index = b.index[j].get();
        }
        const std::int64_t steps = w + (count - 1) * row_lag;
        switch (count) {
        case 4:
            convert_group<4>(tables, work, w, 0, steps);
            break;
        case 3:
            convert_group<3>(tables, work, w, 0, steps);
            break;
        case 2:
            convert_group<2>(tables, work, w, 0, steps);
            break;
        default:
            convert_group<1>(tables, work, w, 0, steps);
            break;
        }
        for (int j = 0; j < count; ++j) {
            for (std::size_t x = 0; x < width; x += pixel_run_length) {
                const std::size_t n = std::min<std::size_t>(pixel_run_length, width - x);
                for (std::size_t k = 0; k < n; ++k) {
                    b.out_run[k] = b.index[j][x + k];
                }
                c.run_writer(out, b.out_run.get(), static_cast<std::uint32_t>(n));
            }
            c.writer(out, -1);
            for (int k = 0; k < c.out_padding; ++k) {
                out.put(0);
            }
            progress_star(c, r0 + static_cast<std::uint32_t>(j));
        }
    }
}

// The wavefront. Row r may convert column x once row r - 1 has converted columns 0 to x + 2:
// then every share that x receives from the row before is in, and the two rows never touch the
// same cell at the same time. Rows go round the workers, each row a little behind the one
// before; the additions into a cell are the same, only their order changes, and 16-bit
// wrapping sums do not depend on it. This thread reads the stored rows ahead into a ring of row
// slots, the workers decode and convert them, and this thread writes the finished rows in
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
    std::unique_ptr<std::int16_t[]> index;
    std::atomic<std::uint64_t> progress{0};
};

struct Wavefront {
    Conversion* c = nullptr;
    RowDecoder decode = nullptr;
    std::size_t row_bytes = 0;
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
            w.decode(slot.bytes.get(), static_cast<std::uint32_t>(x0),
                     static_cast<std::uint32_t>(x1 - x0), y, cr, cb);
            convert_span(*w.c, y, cr, cb, cur, next, x0, x1,
                         &slot.index[static_cast<std::size_t>(x0)]);
            publish(slot.progress, mark(r, x1));
        }
    }
}

// Ends the workers however this thread leaves: a failed write ends the run from here.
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

// The row's bytes and its padding take just the fetches that its pixel calls would make.
void read_row(Wavefront& w, InStream& in, RowSlot& slot) {
    in.read_data(slot.bytes.get(), w.row_bytes);
    in.skip_data(w.c->in_padding);
}

void write_row(Conversion& c, OutStream& out, RowSlot& slot, std::size_t width, std::uint32_t r) {
    c.run_writer(out, slot.index.get(), static_cast<std::uint32_t>(width));
    c.writer(out, -1);
    for (int k = 0; k < c.out_padding; ++k) {
        out.put(0);
    }
    progress_star(c, r);
}

// False when the threads cannot be started; nothing has been read or written then.
bool convert_rows_in_wavefront(Conversion& c, InStream& in, OutStream& out, std::size_t width,
                               std::uint32_t rows, std::uint32_t workers) {
    Wavefront w;
    w.c = &c;
    w.width = static_cast<std::int64_t>(width);
    w.rows = rows;
    w.workers = workers;
    try {
        w.slots = std::vector<RowSlot>(2 * workers + 2);
        w.cells = std::vector<std::array<ErrorRow, 3>>(workers + 1);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    std::int16_t padding = 0;
    select_row_decoder(1, &w.decode, &padding);
    w.row_bytes = static_cast<std::size_t>(row_bytes(in_image.bit_type, in_image.width));
    for (RowSlot& slot : w.slots) {
        slot.bytes.reset(new (std::nothrow) std::uint8_t[w.row_bytes]);
        slot.index.reset(new (std::nothrow) std::int16_t[width]);
        if (!slot.bytes || !slot.index) {
            out_of_memory();
        }
    }
    for (std::array<ErrorRow, 3>& e : w.cells) {
        for (ErrorRow& row : e) {
            if (!row.allocate(width)) {
                out_of_memory();
            }
        }
    }
    const std::size_t ring = w.slots.size();
    WorkerGroup group(w);
    if (!start_threads(group.threads, workers, [&w](std::uint32_t k) { wavefront_worker(w, k); })) {
        return false;
    }
    std::uint32_t written = 0;
    auto write_finished = [&](bool wait) {
        while (written < rows) {
            RowSlot& slot = w.slots[written % ring];
            const std::uint64_t done = mark(written, w.width);
            if (slot.progress.load(std::memory_order_acquire) < done) {
                if (!wait) {
                    return;
                }
                wait_for(slot.progress, done);
            }
            write_row(c, out, slot, width, written);
            ++written;
        }
    };
    for (std::uint32_t r = 0; r < rows; ++r) {
        // A slot is free once the row it held has been written.
        while (r - written >= ring) {
            RowSlot& slot = w.slots[written % ring];
            wait_for(slot.progress, mark(written, w.width));
            write_row(c, out, slot, width, written);
            ++written;
        }
        read_row(w, in, w.slots[r % ring]);
        publish(w.rows_read, r + 1);
        write_finished(false);
    }
    write_finished(true);
    return true;
}

// Workers for the wavefront, or 0 to convert in turn: small pictures do not pay for the
// threads, and a file whose last row lacks its padding (which the input check allows) is read
// in turn, where that padding is skipped only as far as the file goes.
std::uint32_t wavefront_workers(InStream& in, std::size_t width, std::uint32_t rows) {
    const unsigned cores = usable_cores();
    if (cores < 2 || rows < 2 || width < 2 * wavefront_span || width > max_wavefront_width ||
        static_cast<std::uint64_t>(width) * rows < min_wavefront_pixels) {
        return 0;
    }
    const std::int64_t bytes = row_bytes(in_image.bit_type, in_image.width);
    const std::int64_t needed = (bytes + row_padding(bytes)) * static_cast<std::int64_t>(rows);
    if (in.size() - in.tell() < needed) {
        return 0;
    }
    return std::min({static_cast<std::uint32_t>(cores), max_workers, rows});
}

} // namespace

void convert_image(InStream& in, OutStream& out) {
    const auto width = static_cast<std::size_t>(in_image.width < 0 ? 0 : in_image.width);
    convert_image_with(in, out, wavefront_workers(in, width, stored_rows(in_image.height)));
}

void convert_image_with(InStream& in, OutStream& out, std::uint32_t workers) {
    Conversion c;
    c.messages = settings.messages != 0;
    if (c.messages) {
        out_write(msg::head_conversion);
    }
    const auto width = static_cast<std::size_t>(in_image.width < 0 ? 0 : in_image.width);
    const std::uint32_t rows = stored_rows(in_image.height);
    if (rows != 0 && width != 0 && !open_nearest_cells(&c.cells)) {
        out_of_memory();
    }
    select_pixel_readers(1, &c.reader, &c.run_reader, &c.in_padding);
    select_pixel_writers(&c.writer, &c.run_writer, &c.out_padding);
    for (int d = -max_difference; d <= max_difference; ++d) {
        c.scaled[d + max_difference] = static_cast<std::int16_t>(d * settings.s / 10);
    }

    if (c.messages) {
        for (std::uint32_t dash = 0; dash < (rows + 15u) / 16u; ++dash) {
            out_write("-");
        }
        out_write("\n");
    }
    if (workers == 0 || rows == 0 || width == 0 ||
        !convert_rows_in_wavefront(c, in, out, width, rows, workers)) {
        convert_rows_in_turn(c, in, out, width, rows);
    }
    if (c.messages) {
        out_write("\n");
    }
}

} // namespace vexa
