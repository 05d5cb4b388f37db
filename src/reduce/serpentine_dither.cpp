// SPDX-License-Identifier: MIT
#include "reduce/serpentine_dither.hpp"

#if defined(__SSE2__)
#include "reduce/diffusion_kernel.hpp"
#else
#include "reduce/reference_diffusion.hpp"
#endif

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace vexa {

namespace {

template <typename T> bool allocate(std::unique_ptr<T[]>& p, std::size_t count, bool zero) {
    p.reset(zero ? new (std::nothrow) T[count]() : new (std::nothrow) T[count]);
    return p != nullptr;
}

} // namespace

// A row run right to left is the left-to-right kernel's row seen in a mirror: its pixels are
// reversed before it and its indices after it, and the error cells are reversed between any two
// rows, so that each row finds the shares of the row before in its own direction. The kernel's
// arithmetic (rounding, clamps, wraps) is then the same in both directions. Builds without the
// vector kernels run the plain diffusion's row the same way.
Status convert_serpentine(const DiffusionTables& tables, const RowShape& shape,
                          RowTraffic& traffic) {
    const std::size_t width = shape.rows == 0 ? 0 : shape.width;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::unique_ptr<std::int16_t[]> run;
    std::unique_ptr<Ycc4[]> pixels;
    std::unique_ptr<std::uint8_t[]> index;
    // The cells of the row at hand and of the next, each from column -1 to width.
    std::unique_ptr<Ycc4[]> cur;
    std::unique_ptr<Ycc4[]> next;
    const bool ok = allocate(bytes, shape.rows == 0 ? 1 : shape.row_bytes + 1, false) &&
                    allocate(run, 3 * decode_run, false) && allocate(pixels, width + 1, false) &&
                    allocate(index, width + 1, false) && allocate(cur, width + 2, true) &&
                    allocate(next, width + 2, true);
    if (!ok) {
        return traffic.out_of_memory();
    }
#if defined(__SSE2__)
    const auto kernel = tables.alpha ? &convert_group<1, 0, true> : &convert_group<1, 0, false>;
    const auto w = static_cast<std::int64_t>(width);
#endif
    Status status = traffic.begin();
    for (std::uint32_t r = 0; status && r < shape.rows; ++r) {
        status = traffic.read_row(bytes.get());
        if (!status) {
            return status;
        }
        decode_row(shape, bytes.get(), run.get(), pixels.get());
        const bool leftward = r % 2 == 1;
        if (leftward) {
            std::reverse(pixels.get(), pixels.get() + width);
        }
        if (r > 0) {
            std::reverse(cur.get() + 1, cur.get() + 1 + width);
        }
#if defined(__SSE2__)
        // The kernel stores every cell of the next row, so the next row's cells need no clearing.
        RowWork work;
        work.pixels = pixels.get();
        work.cur = cur.get() + 1;
        work.next = next.get() + 1;
        work.index = index.get();
        kernel(tables, &work, w, 0, w);
#else
        // The plain row adds into the next row's cells, which the row before it cleared.
        ReferenceRow plain;
        plain.pixels = pixels.get();
        plain.width = width;
        plain.cur = cur.get() + 1;
        plain.next = next.get() + 1;
        plain.index = index.get();
        diffuse_row_reference(tables, floyd_steinberg, Search::cells, plain);
#endif
        if (leftward) {
            std::reverse(index.get(), index.get() + width);
        }
        std::swap(cur, next);
        status = traffic.write_row(index.get(), r);
    }
    return status ? traffic.finish() : status;
}

} // namespace vexa
