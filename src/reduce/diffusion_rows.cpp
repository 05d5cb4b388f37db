// SPDX-License-Identifier: MIT
#include "reduce/diffusion_rows.hpp"

#include "platform/cores.hpp"
#include "reduce/reference_diffusion.hpp"
#include "reduce/thread_plan.hpp"

#if defined(__SSE2__)
#include "reduce/diffusion_kernel.hpp"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace vexa {

// Rows are decoded alike in every build; the groups and helpers further on are the vector
// kernels'.
namespace {

constexpr std::size_t max_group_width = std::size_t{1} << 16;

template <typename T> bool allocate(std::unique_ptr<T[]>& p, std::size_t count, bool zero) {
    p.reset(zero ? new (std::nothrow) T[count]() : new (std::nothrow) T[count]);
    return p != nullptr;
}

// Each byte's share of 2 y, 2 cr and 2 cb, by where it stands in the pixel: the three are linear
// in red, green and blue, so a pixel is three table reads and two additions, and all three are
// halved toward zero after (2 y and 2 cr are even: only cb loses anything, as it should).
struct ByteShares {
    Ycc4 red[256];
    Ycc4 green[256];
    Ycc4 blue[256];
};

constexpr ByteShares make_byte_shares() {
    ByteShares s{};
    for (int v = 0; v < 256; ++v) {
        const auto i = static_cast<std::size_t>(v);
        s.red[i] = Ycc4{{static_cast<std::int16_t>(6 * v), static_cast<std::int16_t>(10 * v),
                         static_cast<std::int16_t>(-5 * v), 0}};
        s.green[i] = Ycc4{{static_cast<std::int16_t>(12 * v), static_cast<std::int16_t>(-10 * v),
                           static_cast<std::int16_t>(-5 * v), 0}};
        s.blue[i] =
            Ycc4{{static_cast<std::int16_t>(2 * v), 0, static_cast<std::int16_t>(10 * v), 0}};
    }
    return s;
}

constexpr ByteShares byte_shares = make_byte_shares();

} // namespace

void decode_row(const RowShape& shape, const std::uint8_t* bytes, std::int16_t* run, Ycc4* pixels) {
    const std::size_t width = shape.width;
    // Three bytes a pixel go straight to their lanes, as the decoder would give them.
    if (shape.red_at >= 0) {
        const Ycc4* first = shape.red_at == 0 ? byte_shares.red : byte_shares.blue;
        const Ycc4* third = shape.red_at == 0 ? byte_shares.blue : byte_shares.red;
#if defined(__SSE2__)
        // Two pixels a vector.
        const auto pixel = [&](const std::uint8_t* b) {
            return _mm_add_epi16(
                _mm_add_epi16(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + b[0])),
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(byte_shares.green + b[1]))),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(third + b[2])));
        };
        std::size_t x = 0;
        for (; x + 2 <= width; x += 2, bytes += 6) {
            const __m128i twice = _mm_unpacklo_epi64(pixel(bytes), pixel(bytes + 3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + x),
                             _mm_srai_epi16(_mm_sub_epi16(twice, _mm_srai_epi16(twice, 15)), 1));
        }
        if (x < width) {
            const int red = shape.red_at;
            rgb_to_ycc(bytes[red], bytes[1], bytes[2 - red], &pixels[x].v[0], &pixels[x].v[1],
                       &pixels[x].v[2]);
            pixels[x].v[3] = 0;
        }
#else
        for (std::size_t x = 0; x < width; ++x, bytes += 3) {
            const Ycc4& a = first[bytes[0]];
            const Ycc4& g = byte_shares.green[bytes[1]];
            const Ycc4& c = third[bytes[2]];
            pixels[x] = Ycc4{{static_cast<std::int16_t>((a.v[0] + g.v[0] + c.v[0]) / 2),
                              static_cast<std::int16_t>((a.v[1] + g.v[1] + c.v[1]) / 2),
                              static_cast<std::int16_t>((a.v[2] + g.v[2] + c.v[2]) / 2), 0}};
        }
#endif
        return;
    }
    for (std::size_t x = 0; x < width; x += decode_run) {
        const std::size_t n = std::min(decode_run, width - x);
        shape.decode(*shape.image, bytes, static_cast<std::uint32_t>(x),
                     static_cast<std::uint32_t>(n), run, run + decode_run, run + 2 * decode_run);
        for (std::size_t k = 0; k < n; ++k) {
            // A transparent pixel is flagged in the fourth lane, which the kernel reads.
            const bool hidden = run[k] == transparent_mark;
            pixels[x + k] =
                Ycc4{{hidden ? std::int16_t{0} : run[k], run[decode_run + k],
                      run[2 * decode_run + k], hidden ? std::int16_t{-1} : std::int16_t{0}}};
        }
    }
}

#if defined(__SSE2__)
namespace {

// A group's rows lie a fixed stride apart in each of its buffers, one of a few sizes known when
// compiling, so that the kernel reaches the same column of every row through one pointer. Each
// is a little over a power of two, so that the rows do not fall on the same cache sets.
constexpr std::size_t group_strides[] = {1040, 4112, 16400, 65552};
static_assert(max_group_width + 2 <= 65552, "the widest group fits the largest stride");

// The stride of a group's rows: room for a row of cells (columns -1 to width) in every buffer.
std::size_t row_stride(std::uint32_t group, std::size_t columns) {
    if (group > 1) {
        for (const std::size_t stride : group_strides) {
            if (columns + 2 <= stride) {
                return stride;
            }
        }
    }
    return columns + 2;
}

// Zeroes columns -1 and width of each of a block's rows. A row stores each of its other cells
// before the row below reads it; the guard at -1 is never read, and the one past the end is
// read, never used. The rest is left to its first store, which is also where its pages are
// touched.
void clear_cells(Ycc4* block, std::uint32_t rows, std::size_t stride, std::size_t columns) {
    for (std::uint32_t j = 0; j < rows; ++j) {
        block[j * stride] = Ycc4{};
        block[j * stride + columns + 1] = Ycc4{};
    }
}

// A group's rows in their blocks: the cells of row 0 are those the group above left in its
// last row (or the zeroed first row), those of rows 1 on, and the next group's, are this
// group's own.
void place_rows(RowWork* work, std::uint32_t count, std::size_t stride, Ycc4* pixels,
                std::uint8_t* index, const Ycc4* above, Ycc4* own_cells) {
    for (std::uint32_t j = 0; j < count; ++j) {
        work[j].pixels = pixels + j * stride;
        work[j].index = index + j * stride;
        work[j].cur = j == 0 ? above : own_cells + (j - 1) * stride;
        work[j].next = own_cells + j * stride;
    }
}

std::int64_t group_steps(std::uint32_t count, std::size_t width) {
    return static_cast<std::int64_t>(width) + (static_cast<std::int64_t>(count) - 1) * row_lag;
}

// Converts steps t0 to t1 - 1 of a group (see convert_group).
using GroupKernel = void (*)(const DiffusionTables&, RowWork*, std::int64_t, std::int64_t,
                             std::int64_t);

template <bool Alpha, std::size_t... K>
constexpr std::array<GroupKernel, sizeof...(K)> full_group_kernels(std::index_sequence<K...>) {
    return {&convert_group<4, static_cast<std::int64_t>(group_strides[K]), Alpha>...};
}

template <bool Alpha> GroupKernel group_kernel_of(std::uint32_t count, std::size_t stride) {
    static_assert(group_rows == 4, "the kernels cover groups of up to four rows");
    static constexpr GroupKernel short_groups[] = {
        &convert_group<1, 0, Alpha>, &convert_group<1, 0, Alpha>, &convert_group<2, 0, Alpha>,
        &convert_group<3, 0, Alpha>};
    static constexpr auto full_groups =
        full_group_kernels<Alpha>(std::make_index_sequence<std::size(group_strides)>{});
    if (count < group_rows) {
        return short_groups[count];
    }
    for (std::size_t k = 0; k < std::size(group_strides); ++k) {
        if (group_strides[k] == stride) {
            return full_groups[k];
        }
    }
    return &convert_group<4, 0, Alpha>;
}

// The kernel for a group of `count` rows lying `stride` apart, chosen once for the group; only
// a picture with transparent pixels pays for looking for them.
GroupKernel group_kernel(const DiffusionTables& tables, std::uint32_t count, std::size_t stride) {
    return tables.alpha ? group_kernel_of<true>(count, stride)
                        : group_kernel_of<false>(count, stride);
}

// This thread alone: the buffers of one group of rows, and two groups' cells.
struct AloneBuffers {
    std::uint32_t group = 0;      // rows a group
    std::size_t stride = 0;       // between a group's rows in each buffer
    std::uint32_t bytes_rows = 1; // stored rows read at once
    std::unique_ptr<std::uint8_t[]> bytes;
    std::unique_ptr<std::int16_t[]> run;
    std::unique_ptr<Ycc4[]> pixels;
    std::unique_ptr<std::uint8_t[]> index;
    // This group's cells and the one above's, and the zeroed row above the picture.
    std::unique_ptr<Ycc4[]> cells[2];
    std::unique_ptr<Ycc4[]> top;
};

bool allocate_alone(AloneBuffers& b, const RowShape& shape, bool anywhere) {
    const std::size_t width = shape.width;
    // Rows wider than this go one at a time, which keeps their buffers as small as they can be.
    b.group = width > max_group_width ? 1 : group_rows;
    // Without rows nothing is converted: a huge width then needs no buffers.
    const std::size_t columns = shape.rows == 0 ? 0 : width;
    b.stride = row_stride(b.group, columns);
    const std::size_t block = b.group * b.stride;
    // A source that gives any rows gives a group's in one read.
    b.bytes_rows = anywhere ? b.group : 1;
    const bool ok =
        allocate(b.bytes, shape.rows == 0 ? 1 : b.bytes_rows * shape.row_bytes + 1, false) &&
        allocate(b.run, 3 * decode_run, false) && allocate(b.pixels, block, false) &&
        allocate(b.index, block, false) && allocate(b.cells[0], block, false) &&
        allocate(b.cells[1], block, false) && allocate(b.top, columns + 2, true);
    if (ok) {
        clear_cells(b.cells[0].get(), b.group, b.stride, columns);
        clear_cells(b.cells[1].get(), b.group, b.stride, columns);
    }
    return ok;
}

// Reads and decodes the `count` rows from `first` on into the group's pixels.
Status read_alone(AloneBuffers& b, const RowShape& shape, RowTraffic& traffic,
                  const RowsAnywhere* anywhere, std::uint32_t first, std::uint32_t count) {
    if (anywhere != nullptr) {
        Status status = anywhere->read_rows(first, count, b.bytes.get());
        if (!status) {
            return status;
        }
    }
    for (std::uint32_t j = 0; j < count; ++j) {
        if (anywhere == nullptr) {
            Status status = traffic.read_row(b.bytes.get());
            if (!status) {
                return status;
            }
        }
        decode_row(shape, b.bytes.get() + (anywhere != nullptr ? j * shape.row_bytes : 0),
                   b.run.get(), b.pixels.get() + j * b.stride);
    }
    return {};
}

// This thread alone: read a group, convert it, write it.
Status convert_alone(const DiffusionTables& tables, const RowShape& shape, RowTraffic& traffic) {
    const RowsAnywhere* anywhere = traffic.rows_anywhere();
    AloneBuffers b;
    if (!allocate_alone(b, shape, anywhere != nullptr)) {
        return traffic.out_of_memory();
    }
    const std::size_t width = shape.width;
    Status status = traffic.begin();
    for (std::uint32_t first = 0; status && first < shape.rows; first += b.group) {
        const std::uint32_t count = std::min(b.group, shape.rows - first);
        const std::uint32_t g = first / b.group;
        status = read_alone(b, shape, traffic, anywhere, first, count);
        if (!status) {
            return status;
        }
        const Ycc4* above =
            g == 0 ? b.top.get() + 1 : b.cells[(g + 1) % 2].get() + (b.group - 1) * b.stride + 1;
        RowWork work[group_rows];
        place_rows(work, count, b.stride, b.pixels.get(), b.index.get(), above,
                   b.cells[g % 2].get() + 1);
        group_kernel(tables, count, b.stride)(tables, work, static_cast<std::int64_t>(width), 0,
                                              group_steps(count, width));
        for (std::uint32_t j = 0; status && j < count; ++j) {
            status = traffic.write_row(b.index.get() + j * b.stride, first + j);
        }
    }
    return status ? traffic.finish() : status;
}

// The helpers convert groups of four rows, each group a few columns behind the one before:
// group g's first row needs the last row of group g - 1 three columns ahead, which that group
// reaches (K - 1) * row_lag steps later. Groups are taken in turn by whichever helper is free,
// so they finish in order and at most `helpers` are under way. Each group publishes how far it
// has come after every span of steps; a helper waits for the group before it by spinning
// briefly, then sleeping. A helper reads its group's rows itself where the source can give any
// row to any thread; otherwise this thread reads them into a ring of slots ahead of the
// helpers. This thread writes each group's rows once it is finished. How many helpers there
// are, and how many of them take new groups, is the thread plan's.

std::uint64_t mark(std::uint32_t group, std::int64_t steps) {
    return static_cast<std::uint64_t>(group) << 32 | static_cast<std::uint64_t>(steps);
}

struct RowSlot {
    std::unique_ptr<std::uint8_t[]> bytes;
};

struct HelperBuffers {
    std::unique_ptr<std::int16_t[]> run;
    std::unique_ptr<Ycc4[]> pixels;        // a group's rows
    std::unique_ptr<std::uint8_t[]> bytes; // their stored bytes, when the helper reads them
};

struct Shared {
    Shared(std::uint32_t helpers, unsigned beside) : allowance(helpers, beside) {}

    const DiffusionTables* tables = nullptr;
    RowShape shape;
    std::size_t stride = 0;
    std::uint32_t groups = 0;
    const RowsAnywhere* anywhere = nullptr; // the helpers read their rows from here
    std::vector<RowSlot> slots;             // (helpers + 2) groups of rows, read by this thread
    std::unique_ptr<std::uint8_t[]> index;  // the slots' indices, a row each
    // helpers + 1 groups' cells: a group writes its own and reads the one above's last row,
    // and the group helpers + 1 later, which reuses them, starts only once the next is done.
    std::unique_ptr<Ycc4[]> cells;
    std::uint32_t cell_groups = 0;
    std::unique_ptr<Ycc4[]> top; // the zeroed row above the picture
    std::vector<HelperBuffers> own;
    std::unique_ptr<Progress[]> progress; // helpers + 2 groups'
    std::uint32_t progress_count = 0;
    Progress rows_read;
    Progress groups_written;
    std::atomic<std::uint32_t> next_group{0};
    HelperAllowance allowance;
    std::atomic<bool> stop{false};
    // The first group whose rows could not be read, and why; this thread stops there.
    FirstFailure failure;

    std::int64_t full_steps() const { return group_steps(group_rows, shape.width); }
    Progress& progress_of(std::uint32_t g) { return progress[g % progress_count]; }
    bool stopping() const { return stop.load(std::memory_order_acquire); }
};

// Reads group g's rows into the helper's own buffer and decodes them; false if the read failed
// (the failure is kept for this thread).
bool read_own_rows(Shared& s, HelperBuffers& own, std::uint32_t g, std::uint32_t first,
                   std::uint32_t count) {
    Status read = s.anywhere->read_rows(first, count, own.bytes.get());
    if (!read) {
        s.failure.keep(g, std::move(read));
        return false;
    }
    for (std::uint32_t j = 0; j < count; ++j) {
        decode_row(s.shape, own.bytes.get() + j * s.shape.row_bytes, own.run.get(),
                   own.pixels.get() + j * s.stride);
    }
    return true;
}

// While a helper waits for the group before it, it fills the cells that the pixels of its coming
// steps fall in before any error reaches them, a span at a time until the group before has come
// far enough: most pixels are asked for in or beside their own cell, and a cell filled here is
// one that a group ahead does not stop to fill while every group behind it waits. Filling is
// the same whoever does it, so the output does not change.
void fill_ahead(NearestCells* cells, const RowWork* work, std::uint32_t count, std::int64_t width,
                std::int64_t t0, std::int64_t t1) {
    for (std::uint32_t j = 0; j < count; ++j) {
        const std::int64_t lag = static_cast<std::int64_t>(j) * row_lag;
        const std::int64_t from = std::max<std::int64_t>(t0 - lag, 0);
        const std::int64_t to = std::min<std::int64_t>(t1 - lag, width);
        for (std::int64_t x = from; x < to; ++x) {
            const Ycc4& p = work[j].pixels[x];
            (void)filled_grid(
                cells, static_cast<std::size_t>(cell_and_sub(cells, p.v[0], p.v[1], p.v[2]) >> 8));
        }
    }
}

// Waits until group g's rows may be taken: their index slots are free (rows the helper reads
// itself) or this thread has read them. False when the conversion stops.
bool rows_ready(Shared& s, std::uint32_t g, std::uint32_t first, std::uint32_t count) {
    if (s.anywhere != nullptr) {
        // The group's index slots are free once the group that had them is written.
        const auto ring_groups = static_cast<std::uint32_t>(s.slots.size()) / group_rows;
        if (g >= ring_groups) {
            s.groups_written.wait_for(g - ring_groups + 1);
        }
    } else {
        s.rows_read.wait_for(first + count);
    }
    return !s.stopping();
}

// A group whose rows could not be read: the groups after it go on over its stale cells, and
// nothing of them is written. It is done only after the group before it, so that groups still
// finish in order: one that ran ahead would take the place of a group still at work.
void skip_group(Shared& s, std::uint32_t g) {
    if (g > 0) {
        s.progress_of(g - 1).wait_for(mark(g - 1, s.full_steps()));
    }
    s.progress_of(g).publish(mark(g, s.full_steps()));
}

// Places group g's rows: its pixels in the helper's buffer, its indices in the ring's slots
// (a group's slots follow each other: the ring holds whole groups), its cells after the group
// above's.
void place_group(Shared& s, HelperBuffers& own, std::uint32_t g, std::uint32_t count,
                 RowWork* work) {
    const std::size_t block = group_rows * s.stride;
    const auto slot_count = static_cast<std::uint32_t>(s.slots.size());
    const Ycc4* above =
        g == 0 ? s.top.get() + 1
               : s.cells.get() + (g - 1) % s.cell_groups * block + (group_rows - 1) * s.stride + 1;
    place_rows(work, count, s.stride, own.pixels.get(),
               s.index.get() + g * group_rows % slot_count * s.stride, above,
               s.cells.get() + g % s.cell_groups * block + 1);
}

// Converts group g's placed rows a span at a time, each span once the group before has come
// far enough; `slept` gathers the time spent asleep (cpu_known: whether the thread's processor
// time is known). False when the conversion stops.
bool convert_spans(Shared& s, const RowWork* placed, std::uint32_t g, std::uint32_t count,
                   bool cpu_known, std::int64_t* slept) {
    RowWork work[group_rows];
    std::copy(placed, placed + count, work);
    const auto width = static_cast<std::int64_t>(s.shape.width);
    const std::int64_t steps = group_steps(count, s.shape.width);
    const GroupKernel kernel = group_kernel(*s.tables, count, s.stride);
    // The steps whose pixels' cells were filled while waiting go up to here.
    std::int64_t ahead = 0;
    for (std::int64_t t0 = 0; t0 < steps; t0 += span_steps) {
        const std::int64_t t1 = std::min(t0 + span_steps, steps);
        if (g > 0) {
            const std::int64_t need = std::min(t1 + 2 + (group_rows - 1) * row_lag, s.full_steps());
            Progress& before = s.progress_of(g - 1);
            for (ahead = std::max(ahead, t0); ahead < steps && before.value() < mark(g - 1, need);
                 ahead += span_steps) {
                fill_ahead(s.tables->cells, work, count, width, ahead,
                           std::min(ahead + span_steps, steps));
            }
            const std::int64_t asleep = before.wait_for(mark(g - 1, need));
            s.allowance.waited(asleep, cpu_known);
            *slept += asleep;
            if (s.stopping()) {
                return false;
            }
        }
        kernel(*s.tables, work, width, t0, t1);
        s.progress_of(g).publish(mark(g, t1));
    }
    return true;
}

// One group of a helper, from its rows to its last span; false when the conversion stops.
bool helper_group(Shared& s, HelperBuffers& own, std::uint32_t g) {
    const std::uint32_t first = g * group_rows;
    const std::uint32_t count = std::min(group_rows, s.shape.rows - first);
    if (!rows_ready(s, g, first, count)) {
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t cpu_started = thread_cpu_ns();
    if (s.anywhere != nullptr) {
        if (!read_own_rows(s, own, g, first, count)) {
            skip_group(s, g);
            return true;
        }
    } else {
        const auto slot_count = static_cast<std::uint32_t>(s.slots.size());
        for (std::uint32_t j = 0; j < count; ++j) {
            decode_row(s.shape, s.slots[(first + j) % slot_count].bytes.get(), own.run.get(),
                       own.pixels.get() + j * s.stride);
        }
    }
    RowWork work[group_rows];
    place_group(s, own, g, count, work);
    std::int64_t slept = 0;
    if (!convert_spans(s, work, g, count, cpu_started >= 0, &slept)) {
        return false;
    }
    if (cpu_started >= 0) {
        const std::int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count();
        s.allowance.group_done(wall, slept, thread_cpu_ns() - cpu_started);
    }
    return true;
}

void helper(Shared& s, std::uint32_t id) {
    while (s.allowance.may_take(id)) {
        const std::uint32_t g = s.next_group.fetch_add(1, std::memory_order_relaxed);
        if (g >= s.groups || !helper_group(s, s.own[id], g)) {
            return;
        }
    }
}

// Stops and joins the helpers however this thread leaves.
struct HelperGroup {
    Shared& s;
    std::vector<std::thread> threads;
    explicit HelperGroup(Shared& shared) : s(shared) {}
    ~HelperGroup() {
        s.stop.store(true, std::memory_order_release);
        // Every wait ends once its value is at the top.
        s.rows_read.publish(UINT64_MAX);
        s.groups_written.publish(UINT64_MAX);
        for (std::uint32_t k = 0; k < s.progress_count; ++k) {
            s.progress[k].publish(UINT64_MAX);
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
    HelperGroup(const HelperGroup&) = delete;
    HelperGroup& operator=(const HelperGroup&) = delete;
};

bool allocate_shared(Shared& s, std::uint32_t helpers) {
    const std::size_t width = s.shape.width;
    s.stride = row_stride(group_rows, width);
    const std::size_t block = group_rows * s.stride;
    try {
        // Rows the helpers read themselves need only their indices here: room for three
        // helpers' worth of groups, so that the helpers do not wait for this thread's writing,
        // which comes a helper's worth at a time.
        s.slots = std::vector<RowSlot>((s.anywhere != nullptr ? 3 * helpers + 2 : helpers + 2) *
                                       group_rows);
        s.own = std::vector<HelperBuffers>(helpers);
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.cell_groups = helpers + 1;
    s.progress.reset(new (std::nothrow) Progress[helpers + 2]);
    s.progress_count = helpers + 2;
    bool ok = s.progress != nullptr && allocate(s.index, s.slots.size() * s.stride, false) &&
              allocate(s.cells, s.cell_groups * block, false) && allocate(s.top, width + 2, true);
    for (RowSlot& slot : s.slots) {
        ok = ok && (s.anywhere != nullptr || allocate(slot.bytes, s.shape.row_bytes + 1, false));
    }
    for (HelperBuffers& own : s.own) {
        ok = ok && allocate(own.run, 3 * decode_run, false) && allocate(own.pixels, block, false) &&
             (s.anywhere == nullptr ||
              allocate(own.bytes, group_rows * s.shape.row_bytes + 1, false));
    }
    if (ok) {
        clear_cells(s.cells.get(), s.cell_groups * group_rows, s.stride, width);
    }
    return ok;
}

// This thread's side while the helpers convert: rows read ahead into the ring (unless the
// helpers read their own), then each finished group's rows written in order.
class Writer {
  public:
    Writer(Shared& s, RowTraffic& traffic, std::uint32_t helpers)
        : s_(s), traffic_(traffic), helpers_(helpers),
          slot_count_(static_cast<std::uint32_t>(s.slots.size())) {}

    Status run() {
        Status status = traffic_.begin();
        while (status && written_ < s_.shape.rows) {
            status = read_ahead();
            if (status) {
                status = write_finished();
            }
        }
        return status ? traffic_.finish() : status;
    }

  private:
    // Reads ahead while the ring has room, a group at a time.
    Status read_ahead() {
        while (s_.anywhere == nullptr && read_ < s_.shape.rows && read_ - written_ < slot_count_) {
            Status status = traffic_.read_row(s_.slots[read_ % slot_count_].bytes.get());
            if (!status) {
                return status;
            }
            ++read_;
            if (read_ % group_rows == 0 || read_ == s_.shape.rows) {
                s_.rows_read.publish(read_);
            }
        }
        return {};
    }

    // Waits for the next groups and writes them. Rows the helpers read themselves are written a
    // helper's worth of groups at a time: this thread then sleeps and wakes once for them all,
    // not for each group (groups finish in order, so the last one done means all are).
    Status write_finished() {
        const std::uint32_t rows = s_.shape.rows;
        const std::uint32_t g = written_ / group_rows;
        const std::uint32_t last =
            s_.anywhere != nullptr ? std::min(g + helpers_ - 1, s_.groups - 1) : g;
        const std::uint32_t last_count = std::min(group_rows, rows - last * group_rows);
        s_.progress_of(last).wait_for(mark(last, group_steps(last_count, s_.shape.width)));
        if (s_.failure.at() <= last) {
            return s_.failure.status();
        }
        // Other work may have taken processors since the start: fewer helpers then.
        s_.allowance.check_load(g, last);
        Status status;
        for (std::uint32_t k = g; status && k <= last; ++k) {
            const std::uint32_t count = std::min(group_rows, rows - written_);
            for (std::uint32_t j = 0; status && j < count; ++j, ++written_) {
                status = traffic_.write_row(s_.index.get() + written_ % slot_count_ * s_.stride,
                                            written_);
            }
            s_.groups_written.publish(k + 1);
        }
        return status;
    }

    Shared& s_;
    RowTraffic& traffic_;
    const std::uint32_t helpers_;
    const std::uint32_t slot_count_;
    std::uint32_t read_ = 0;
    std::uint32_t written_ = 0;
};

// The bytes each helper adds: its rows' stored bytes, pixels, index slots and cells.
std::size_t per_helper_bytes(const RowShape& shape) {
    return group_rows *
           (shape.row_bytes + 1 + 3 * sizeof(Ycc4) * row_stride(group_rows, shape.width));
}

} // namespace
#endif

std::uint32_t conversion_helpers(const RowShape& shape, unsigned threads) {
#if !defined(__SSE2__)
    // The plain diffusion converts in this thread alone.
    (void)shape;
    (void)threads;
    return 0;
#else
    return plan_helpers(shape.width, shape.rows, per_helper_bytes(shape), threads,
                        shape.threads_beside);
#endif
}

Status convert_rows(const DiffusionTables& tables, const RowShape& shape, std::uint32_t helpers,
                    RowTraffic& traffic) {
#if !defined(__SSE2__)
    // Without the vector kernels, the plain diffusion, through the nearest-colour cells.
    (void)helpers;
    return diffuse_reference(tables, shape, traffic, Search::cells);
#else
    if (helpers == 0 || shape.rows == 0) {
        return convert_alone(tables, shape, traffic);
    }
    Shared s(helpers, shape.threads_beside);
    s.tables = &tables;
    s.shape = shape;
    s.groups = (shape.rows + group_rows - 1) / group_rows;
    s.anywhere = traffic.rows_anywhere();
    if (!allocate_shared(s, helpers)) {
        return traffic.out_of_memory();
    }
    {
        HelperGroup group(s);
        if (start_threads(group.threads, helpers, [&s](std::uint32_t k) { helper(s, k); })) {
            return Writer(s, traffic, helpers).run();
        }
    }
    // No thread could be started, and nothing has been read yet.
    return convert_alone(tables, shape, traffic);
#endif
}

} // namespace vexa
