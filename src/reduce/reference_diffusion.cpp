// SPDX-License-Identifier: MIT
#include "reduce/reference_diffusion.hpp"

#include "reduce/buckets.hpp"
#include "reduce/ycc_limits.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace vexa {

namespace {

// Cells add in 16 bits and wrap.
void add_share(std::int16_t& cell, int share) {
    cell = static_cast<std::int16_t>(static_cast<std::uint16_t>(cell) +
                                     static_cast<std::uint16_t>(share));
}

// What a pixel takes up from its cell: the sixteenths rounded half up, (cell + 8) >> 4, the
// addition wrapping in 16 bits and the shift arithmetic.
int taken_from(std::int16_t cell) {
    const auto rounded = static_cast<std::int16_t>(static_cast<std::uint16_t>(cell) + error_round);
    return rounded >> error_shift;
}

std::int16_t nearest(const DiffusionTables& t, Search search, const std::int16_t (&v)[3]) {
    if (search == Search::cells) {
        return nearest_in_cells(t.cells, v[0], v[1], v[2]);
    }
    return nearest_color(*t.cells->run, *t.cells->lum_buckets, v[0], v[1], v[2]);
}

} // namespace

void diffuse_row_reference(const DiffusionTables& t, const DiffusionWeights& w, Search search,
                           const ReferenceRow& row) {
    const int low[3] = {ycc_y_low, ycc_c_low, ycc_c_low};
    const int high[3] = {ycc_y_high, ycc_c_high, ycc_c_high};
    for (std::size_t x = 0; x < row.width; ++x) {
        const Ycc4& pixel = row.pixels[x];
        std::int16_t v[3];
        for (int c = 0; c < 3; ++c) {
            v[c] = static_cast<std::int16_t>(
                std::clamp(pixel.v[c] + taken_from(row.cur[x].v[c]), low[c], high[c]));
        }
        row.cur[x] = Ycc4{};
        // A transparent pixel takes its slot and passes nothing on.
        if (t.alpha && pixel.v[3] != 0) {
            row.index[x] = t.transparent_slot;
            continue;
        }
        const std::int16_t i = nearest(t, search, v);
        row.index[x] = static_cast<std::uint8_t>(i);
        for (int c = 0; c < 3; ++c) {
            // The difference in 16 bits, times the strength in tenths, toward zero.
            const auto difference = static_cast<std::int16_t>(v[c] - t.palette[i].v[c]);
            const auto e = static_cast<std::int16_t>(difference * t.strength / 10);
            add_share(row.cur[x + 1].v[c], w.right * e);
            add_share((row.next - 1)[x].v[c], w.below_left * e);
            add_share(row.next[x].v[c], w.below * e);
            add_share(row.next[x + 1].v[c], w.below_right * e);
        }
    }
}

Status diffuse_reference(const DiffusionTables& tables, const RowShape& shape, RowTraffic& traffic,
                         Search search) {
    // Without rows nothing is converted: a huge width then needs no buffers.
    const std::size_t width = shape.rows == 0 ? 0 : shape.width;
    std::unique_ptr<std::uint8_t[]> bytes(
        new (std::nothrow) std::uint8_t[shape.rows == 0 ? 1 : shape.row_bytes + 1]);
    std::unique_ptr<std::int16_t[]> decoded(new (std::nothrow) std::int16_t[3 * width + 1]);
    std::unique_ptr<Ycc4[]> pixels(new (std::nothrow) Ycc4[width + 1]);
    std::unique_ptr<std::uint8_t[]> index(new (std::nothrow) std::uint8_t[width + 1]);
    std::unique_ptr<Ycc4[]> cells(new (std::nothrow) Ycc4[2 * (width + 2)]());
    if (!bytes || !decoded || !pixels || !index || !cells) {
        return traffic.out_of_memory();
    }
    Ycc4* cur = cells.get() + 1;
    Ycc4* next = cells.get() + width + 3;
    std::int16_t* const y = decoded.get();
    std::int16_t* const cr = y + width;
    std::int16_t* const cb = cr + width;
    Status status = traffic.begin();
    for (std::uint32_t r = 0; status && r < shape.rows; ++r) {
        status = traffic.read_row(bytes.get());
        if (!status) {
            return status;
        }
        shape.decode(*shape.image, bytes.get(), 0, static_cast<std::uint32_t>(width), y, cr, cb);
        for (std::size_t x = 0; x < width; ++x) {
            const bool hidden = y[x] == transparent_mark;
            pixels[x] = Ycc4{{hidden ? std::int16_t{0} : y[x], cr[x], cb[x],
                              hidden ? std::int16_t{-1} : std::int16_t{0}}};
        }
        diffuse_row_reference(tables, floyd_steinberg, search,
                              ReferenceRow{pixels.get(), width, cur, next, index.get()});
        status = traffic.write_row(index.get(), r);
        // This row's cells were cleared as they were used: they start the row after next.
        std::swap(cur, next);
    }
    return status ? traffic.finish() : status;
}

} // namespace vexa
