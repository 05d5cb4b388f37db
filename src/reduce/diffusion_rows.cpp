// SPDX-License-Identifier: MIT
#include "reduce/diffusion_rows.hpp"

#include "platform/cores.hpp"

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

namespace {

constexpr std::uint32_t group_rows = max_group_rows;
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

// This thread alone: read a group, convert it, write it.
Status convert_alone(const DiffusionTables& tables, const RowShape& shape, RowTraffic& traffic) {
    const std::size_t width = shape.width;
    // Rows wider than this go one at a time, which keeps their buffers as small as they can be.
    const std::uint32_t group = width > max_group_width ? 1 : group_rows;
    // Without rows nothing is converted: a huge width then needs no buffers.
    const std::size_t columns = shape.rows == 0 ? 0 : width;
    const std::size_t stride = row_stride(group, columns);
    const std::size_t block = group * stride;
    // A source that gives any rows gives a group's in one read.
    const RowsAnywhere* anywhere = traffic.rows_anywhere();
    const std::uint32_t bytes_rows = anywhere != nullptr ? group : 1;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::unique_ptr<std::int16_t[]> run;
    std::unique_ptr<Ycc4[]> pixels;
    std::unique_ptr<std::uint8_t[]> index;
    // Two groups' cells, this one's and the one above's, and the zeroed row above the picture.
    std::unique_ptr<Ycc4[]> cells[2];
    std::unique_ptr<Ycc4[]> top;
    const bool ok =
        allocate(bytes, shape.rows == 0 ? 1 : bytes_rows * shape.row_bytes + 1, false) &&
        allocate(run, 3 * decode_run, false) && allocate(pixels, block, false) &&
        allocate(index, block, false) && allocate(cells[0], block, false) &&
        allocate(cells[1], block, false) && allocate(top, columns + 2, true);
    if (!ok) {
        return traffic.out_of_memory();
    }
    clear_cells(cells[0].get(), group, stride, columns);
    clear_cells(cells[1].get(), group, stride, columns);
    Status status = traffic.begin();
    for (std::uint32_t first = 0; status && first < shape.rows; first += group) {
        const std::uint32_t count = std::min(group, shape.rows - first);
        const std::uint32_t g = first / group;
        if (anywhere != nullptr) {
            status = anywhere->read_rows(first, count, bytes.get());
            if (!status) {
                return status;
            }
        }
        for (std::uint32_t j = 0; j < count; ++j) {
            if (anywhere == nullptr) {
                status = traffic.read_row(bytes.get());
                if (!status) {
                    return status;
                }
            }
            decode_row(shape, bytes.get() + (anywhere != nullptr ? j * shape.row_bytes : 0),
                       run.get(), pixels.get() + j * stride);
        }
        const Ycc4* above =
            g == 0 ? top.get() + 1 : cells[(g + 1) % 2].get() + (group - 1) * stride + 1;
        RowWork work[group_rows];
        place_rows(work, count, stride, pixels.get(), index.get(), above, cells[g % 2].get() + 1);
        group_kernel(tables, count, stride)(tables, work, static_cast<std::int64_t>(width), 0,
                                            group_steps(count, width));
        for (std::uint32_t j = 0; status && j < count; ++j) {
            status = traffic.write_row(index.get() + j * stride, first + j);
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
// helpers. This thread writes each group's rows once it is finished.

constexpr std::int64_t span_steps = 64;
constexpr std::uint32_t max_helpers = 8;
constexpr std::size_t max_helper_width = 16384;
constexpr std::uint64_t min_helper_pixels = 1 << 18;
// The buffers that grow with the helpers are kept within this.
constexpr std::size_t helper_memory = std::size_t{6} << 20;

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
    std::atomic<std::uint32_t> allowed{0};
    std::atomic<std::chrono::steady_clock::rep> last_cut{0}; // when allowed last fell
    std::atomic<bool> stop{false};
    // The first group whose rows could not be read, and why; this thread stops there.
    FirstFailure failure;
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

// A helper lost its processor for a while (a wait for the group before it that long, where the
// processor time of a thread is not known): there are more helpers than processors for them,
// so one fewer takes new groups. The helpers behind a stalled one are held up at about the same
// time; only the first of them counts.
constexpr std::int64_t lost_ns = 1000000;

void one_fewer(Shared& s) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = s.last_cut.load(std::memory_order_relaxed);
    if (now - last < std::chrono::steady_clock::duration(std::chrono::milliseconds(5)).count() ||
        !s.last_cut.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
        return;
    }
    std::uint32_t allowed = s.allowed.load(std::memory_order_relaxed);
    while (allowed > 1 &&
           !s.allowed.compare_exchange_weak(allowed, allowed - 1, std::memory_order_relaxed)) {
    }
}

void helper(Shared& s, std::uint32_t id) {
    const std::size_t width = s.shape.width;
    const std::int64_t full_steps = group_steps(group_rows, width);
    HelperBuffers& own = s.own[id];
    const std::size_t stride = s.stride;
    const auto slot_count = static_cast<std::uint32_t>(s.slots.size());
    for (;;) {
        if (id >= s.allowed.load(std::memory_order_relaxed)) {
            return;
        }
        const std::uint32_t g = s.next_group.fetch_add(1, std::memory_order_relaxed);
        if (g >= s.groups) {
            return;
        }
        const std::uint32_t first = g * group_rows;
        const std::uint32_t count = std::min(group_rows, s.shape.rows - first);
        Progress& mine = s.progress[g % s.progress_count];
        if (s.anywhere != nullptr) {
            // The group's index slots are free once the group that had them is written.
            const std::uint32_t ring_groups = slot_count / group_rows;
            if (g >= ring_groups) {
                s.groups_written.wait_for(g - ring_groups + 1);
            }
        } else {
            s.rows_read.wait_for(first + count);
        }
        if (s.stop.load(std::memory_order_acquire)) {
            return;
        }
        // The time this group takes besides sleeping and besides this thread's processor time
        // is time it was kept from its processor.
        const auto started = std::chrono::steady_clock::now();
        const std::int64_t cpu_started = thread_cpu_ns();
        std::int64_t slept = 0;
        if (s.anywhere != nullptr) {
            if (!read_own_rows(s, own, g, first, count)) {
                // The groups after it go on over its stale cells; nothing of them is written.
                // It is done only after the group before it, so that groups still finish in
                // order: one that ran ahead would take the place of a group still at work.
                if (g > 0) {
                    s.progress[(g - 1) % s.progress_count].wait_for(mark(g - 1, full_steps));
                }
                mine.publish(mark(g, full_steps));
                continue;
            }
        } else {
            for (std::uint32_t j = 0; j < count; ++j) {
                decode_row(s.shape, s.slots[(first + j) % slot_count].bytes.get(), own.run.get(),
                           own.pixels.get() + j * stride);
            }
        }
        const std::size_t block = group_rows * stride;
        const Ycc4* above = g == 0 ? s.top.get() + 1
                                   : s.cells.get() + (g - 1) % s.cell_groups * block +
                                         (group_rows - 1) * stride + 1;
        RowWork work[group_rows];
        // A group's slots follow each other: the ring holds whole groups.
        place_rows(work, count, stride, own.pixels.get(),
                   s.index.get() + first % slot_count * stride, above,
                   s.cells.get() + g % s.cell_groups * block + 1);
        const std::int64_t steps = group_steps(count, width);
        const GroupKernel kernel = group_kernel(*s.tables, count, stride);
        // The steps whose pixels' cells were filled while waiting go up to here.
        std::int64_t ahead = 0;
        for (std::int64_t t0 = 0; t0 < steps; t0 += span_steps) {
            const std::int64_t t1 = std::min(t0 + span_steps, steps);
            if (g > 0) {
                const std::int64_t need = std::min(t1 + 2 + (group_rows - 1) * row_lag, full_steps);
                Progress& before = s.progress[(g - 1) % s.progress_count];
                for (ahead = std::max(ahead, t0);
                     ahead < steps && before.value() < mark(g - 1, need); ahead += span_steps) {
                    fill_ahead(s.tables->cells, work, count, static_cast<std::int64_t>(width),
                               ahead, std::min(ahead + span_steps, steps));
                }
                const std::int64_t asleep = before.wait_for(mark(g - 1, need));
                if (cpu_started < 0 && asleep > lost_ns) {
                    one_fewer(s);
                }
                slept += asleep;
                if (s.stop.load(std::memory_order_acquire)) {
                    return;
                }
            }
            kernel(*s.tables, work, static_cast<std::int64_t>(width), t0, t1);
            mine.publish(mark(g, t1));
        }
        if (cpu_started >= 0) {
            const std::int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count();
            if (wall - slept - (thread_cpu_ns() - cpu_started) > lost_ns) {
                one_fewer(s);
            }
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

} // namespace

std::uint32_t conversion_helpers(const RowShape& shape, unsigned threads) {
    if (threads == 1 || shape.rows < 4 * group_rows || shape.width < 2 * span_steps ||
        shape.width > max_helper_width ||
        static_cast<std::uint64_t>(shape.width) * shape.rows < min_helper_pixels) {
        return 0;
    }
    // This thread reads and writes beside the helpers, and mostly waits.
    const std::size_t per_helper =
        group_rows * (shape.row_bytes + 1 + 3 * sizeof(Ycc4) * row_stride(group_rows, shape.width));
    const std::uint32_t helpers =
        std::min<std::uint32_t>({free_cores(threads) - 1, max_helpers,
                                 static_cast<std::uint32_t>(helper_memory / per_helper)});
    // One helper would only move the reading and writing off the converting thread.
    return helpers >= 2 ? helpers : 0;
}

Status convert_rows(const DiffusionTables& tables, const RowShape& shape, std::uint32_t helpers,
                    RowTraffic& traffic) {
    if (helpers == 0 || shape.rows == 0) {
        return convert_alone(tables, shape, traffic);
    }
    Shared s;
    s.tables = &tables;
    s.shape = shape;
    s.groups = (shape.rows + group_rows - 1) / group_rows;
    s.anywhere = traffic.rows_anywhere();
    s.allowed.store(helpers);
    if (!allocate_shared(s, helpers)) {
        return traffic.out_of_memory();
    }
    const std::int64_t full_steps = group_steps(group_rows, shape.width);
    const auto slot_count = static_cast<std::uint32_t>(s.slots.size());
    {
        HelperGroup group(s);
        if (start_threads(group.threads, helpers, [&s](std::uint32_t k) { helper(s, k); })) {
            Status status = traffic.begin();
            std::uint32_t read = 0;
            std::uint32_t written = 0;
            while (status && written < shape.rows) {
                // Read ahead while the ring has room, a group at a time.
                while (s.anywhere == nullptr && read < shape.rows && read - written < slot_count) {
                    status = traffic.read_row(s.slots[read % slot_count].bytes.get());
                    if (!status) {
                        return status;
                    }
                    ++read;
                    if (read % group_rows == 0 || read == shape.rows) {
                        s.rows_read.publish(read);
                    }
                }
                // Rows the helpers read themselves are written a helper's worth of groups at a
                // time: this thread then sleeps and wakes once for them all, not for each group
                // (groups finish in order, so the last one done means all are).
                const std::uint32_t g = written / group_rows;
                const std::uint32_t last =
                    s.anywhere != nullptr ? std::min(g + helpers - 1, s.groups - 1) : g;
                const std::uint32_t last_count =
                    std::min(group_rows, shape.rows - last * group_rows);
                const std::int64_t steps =
                    last_count == group_rows ? full_steps : group_steps(last_count, shape.width);
                s.progress[last % s.progress_count].wait_for(mark(last, steps));
                if (s.failure.at() <= last) {
                    return s.failure.status();
                }
                // Other work may have taken processors since the start: fewer helpers then.
                if (g / 16 != (last + 1) / 16) {
                    const std::uint32_t allowed = s.allowed.load(std::memory_order_relaxed);
                    const unsigned free = free_cores(0, allowed);
                    if (free <= allowed) {
                        s.allowed.store(std::max(1u, free - 1), std::memory_order_relaxed);
                    }
                }
                for (std::uint32_t k = g; status && k <= last; ++k) {
                    const std::uint32_t count = std::min(group_rows, shape.rows - written);
                    for (std::uint32_t j = 0; status && j < count; ++j, ++written) {
                        status = traffic.write_row(s.index.get() + written % slot_count * s.stride,
                                                   written);
                    }
                    s.groups_written.publish(k + 1);
                }
            }
            return status ? traffic.finish() : status;
        }
    }
    // No thread could be started, and nothing has been read yet.
    return convert_alone(tables, shape, traffic);
}

} // namespace vexa
