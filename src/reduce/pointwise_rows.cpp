// SPDX-License-Identifier: MIT
#include "reduce/pointwise_rows.hpp"

#include "platform/cores.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace vexa {

namespace {

// Converts a picture row by row, either wholly on the calling thread or with helper threads that
// share a ring of slots. With helpers, the calling thread fills slots and publishes how many
// chunks it has read; helpers claim chunk numbers from a shared counter, wait for that count,
// convert, and mark the slot done; the calling thread then writes that chunk and may refill its
// slot. The RowTraffic calls stay on the calling thread, with begin before the first read and
// finish only when every step succeeded. Buffers are allocated before begin, so running out of
// memory is reported before a row is read.
template <typename T> bool allocate(std::unique_ptr<T[]>& p, std::size_t count) {
    p.reset(new (std::nothrow) T[count]);
    return p != nullptr;
}

// This thread alone: each row read, decoded, converted and written in turn.
Status convert_alone(const PointwiseRows& rows, const RowShape& shape, RowTraffic& traffic) {
    // Without rows the width counts as 0, so the pixel and index buffers hold one element whatever
    // shape.width says.
    const std::size_t width = shape.rows == 0 ? 0 : shape.width;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::unique_ptr<std::int16_t[]> run;
    std::unique_ptr<Ycc4[]> pixels;
    std::unique_ptr<std::uint8_t[]> index;
    if (!allocate(bytes, shape.rows == 0 ? 1 : shape.row_bytes + 1) ||
        !allocate(run, 3 * decode_run) || !allocate(pixels, width + 1) ||
        !allocate(index, width + 1)) {
        return traffic.out_of_memory();
    }
    Status status = traffic.begin();
    for (std::uint32_t r = 0; status && r < shape.rows; ++r) {
        status = traffic.read_row(bytes.get());
        if (!status) {
            return status;
        }
        decode_row(shape, bytes.get(), run.get(), pixels.get());
        rows.convert_row(pixels.get(), index.get(), width, r);
        status = traffic.write_row(index.get(), r);
    }
    return status ? traffic.finish() : status;
}

// With helpers: this thread reads runs of rows ("chunks") into a ring of slots, a few chunks
// ahead; each helper takes the next chunk, decodes and converts it into its slot; this thread
// writes the chunks in order as they are done.
struct Slot {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::unique_ptr<std::uint8_t[]> index;
};

// Scratch for the one row a helper is working on; each helper uses the entry of its own id, so it
// needs no locking.
struct Own {
    std::unique_ptr<std::int16_t[]> run;
    std::unique_ptr<Ycc4[]> pixels;
};

struct Shared {
    const PointwiseRows* rows = nullptr;
    RowShape shape;
    std::uint32_t chunk_rows = 1;
    std::uint32_t chunks = 0;
    std::vector<Slot> slots;
    std::vector<Own> own;
    std::unique_ptr<Progress[]> done; // per slot: the number of the last chunk done there, + 1
    Progress read;                    // chunks read
    // The next chunk to claim; it runs past chunks as each helper finds nothing left.
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> stop{false};
};

void helper(Shared& s, std::uint32_t id) {
    Own& own = s.own[id];
    const auto slot_count = static_cast<std::uint32_t>(s.slots.size());
    for (;;) {
        // Relaxed order is enough to hand out each number once; the wait on s.read guards the
        // slot's bytes.
        const std::uint32_t c = s.next.fetch_add(1, std::memory_order_relaxed);
        if (c >= s.chunks) {
            return;
        }
        s.read.wait_for(std::uint64_t{c} + 1);
        // Tested after the wait and before the slot is touched: the wait also ends when the group
        // shuts down, and the chunk may then never have been read.
        if (s.stop.load(std::memory_order_acquire)) {
            return;
        }
        const Slot& slot = s.slots[c % slot_count];
        const std::uint32_t first = c * s.chunk_rows;
        // The last chunk may be short: 35 rows in chunks of 16 give 16, 16 and 3.
        const std::uint32_t count = std::min(s.chunk_rows, s.shape.rows - first);
        for (std::uint32_t j = 0; j < count; ++j) {
            decode_row(s.shape, slot.bytes.get() + j * (s.shape.row_bytes + 1), own.run.get(),
                       own.pixels.get());
            s.rows->convert_row(own.pixels.get(), slot.index.get() + j * s.shape.width,
                                s.shape.width, first + j);
        }
        // The chunk number tells apart successive uses of a slot: with 6 slots, slot 1 publishes 2
        // for chunk 1 and 8 for chunk 7.
        s.done[c % slot_count].publish(std::uint64_t{c} + 1);
    }
}

// Stops and joins the helpers however this thread leaves.
struct HelperGroup {
    Shared& s;
    std::vector<std::thread> threads;
    explicit HelperGroup(Shared& shared) : s(shared) {}
    ~HelperGroup() {
        // Set before the publish below, so that a helper woken by it finds the flag already up.
        s.stop.store(true, std::memory_order_release);
        s.read.publish(UINT64_MAX);
        for (std::thread& t : threads) {
            t.join();
        }
    }
    HelperGroup(const HelperGroup&) = delete;
    HelperGroup& operator=(const HelperGroup&) = delete;
};

// A chunk's rows are kept within about this many bytes, and runs at most this many rows.
constexpr std::size_t chunk_bytes = std::size_t{1} << 18;
constexpr std::uint32_t max_chunk_rows = 16;

bool allocate_shared(Shared& s, std::uint32_t helpers) {
    const std::size_t per_row = s.shape.row_bytes + 1 + s.shape.width;
    // For example, 30000 row bytes and width 10000 make 40001 bytes a row, and 262144 / 40001
    // gives 6 rows. A row larger than the limit still gets a chunk of 1.
    s.chunk_rows = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(chunk_bytes / per_row, 1, max_chunk_rows));
    s.chunks = (s.shape.rows + s.chunk_rows - 1) / s.chunk_rows;
    const std::uint32_t slot_count = 2 * helpers + 2;
    // The vectors throw where the nothrow allocations return null; both end as false.
    try {
        s.slots = std::vector<Slot>(slot_count);
        s.own = std::vector<Own>(helpers);
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.done.reset(new (std::nothrow) Progress[slot_count]);
    bool ok = s.done != nullptr;
    for (Slot& slot : s.slots) {
        ok = ok && allocate(slot.bytes, s.chunk_rows * (s.shape.row_bytes + 1)) &&
             allocate(slot.index, s.chunk_rows * s.shape.width);
    }
    for (Own& own : s.own) {
        ok = ok && allocate(own.run, 3 * decode_run) && allocate(own.pixels, s.shape.width + 1);
    }
    return ok;
}

// Reads and writes the chunks in order while the helpers convert them.
Status read_and_write(Shared& s, RowTraffic& traffic) {
    const auto slot_count = static_cast<std::uint32_t>(s.slots.size());
    const std::size_t stored = s.shape.row_bytes + 1;
    Status status = traffic.begin();
    std::uint32_t read = 0;
    for (std::uint32_t written = 0; status && written < s.chunks; ++written) {
        // A slot is refilled only after its previous chunk is written: with 6 slots and written at
        // 2, reading stops after chunk 7, which reuses the slot of chunk 1.
        while (read < s.chunks && read < written + slot_count) {
            const Slot& slot = s.slots[read % slot_count];
            const std::uint32_t first = read * s.chunk_rows;
            const std::uint32_t count = std::min(s.chunk_rows, s.shape.rows - first);
            for (std::uint32_t j = 0; j < count; ++j) {
                status = traffic.read_row(slot.bytes.get() + j * stored);
                if (!status) {
                    return status;
                }
            }
            ++read;
            // Published only once the whole chunk is in its slot, since a helper may start on it
            // at once.
            s.read.publish(read);
        }
        // Helpers finish in any order; waiting for this very chunk keeps the output in row order.
        // The loop above has already read it, so the wait cannot be for a chunk still unread.
        s.done[written % slot_count].wait_for(std::uint64_t{written} + 1);
        const Slot& slot = s.slots[written % slot_count];
        const std::uint32_t first = written * s.chunk_rows;
        const std::uint32_t count = std::min(s.chunk_rows, s.shape.rows - first);
        for (std::uint32_t j = 0; status && j < count; ++j) {
            status = traffic.write_row(slot.index.get() + j * s.shape.width, first + j);
        }
    }
    return status ? traffic.finish() : status;
}

} // namespace

Status convert_pointwise(const PointwiseRows& rows, const RowShape& shape, std::uint32_t helpers,
                         RowTraffic& traffic) {
    if (helpers == 0 || shape.rows == 0) {
        return convert_alone(rows, shape, traffic);
    }
    // Declared outside the group's block, so it outlives the helpers, which hold a reference to it
    // until they are joined.
    Shared s;
    s.rows = &rows;
    s.shape = shape;
    if (!allocate_shared(s, helpers)) {
        return traffic.out_of_memory();
    }
    {
        HelperGroup group(s);
        if (start_threads(group.threads, helpers, [&s](std::uint32_t k) { helper(s, k); })) {
            return read_and_write(s, traffic);
        }
    }
    // No thread could be started, and nothing has been read yet.
    return convert_alone(rows, shape, traffic);
}

} // namespace vexa
