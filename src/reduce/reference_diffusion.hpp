// SPDX-License-Identifier: MIT
// The plain diffusion: one row after another, one pixel after another, the rules as they are
// written. The fast paths are checked against it, and builds without the vector kernels convert
// with it.
#pragma once

#include "reduce/diffusion_rows.hpp"
#include "reduce/diffusion_tables.hpp"
#include "reduce/diffusion_weights.hpp"

#include <cstddef>
#include <cstdint>

namespace vexa {

// How each pixel's entry is found: by the bucket search itself, or through the nearest-colour
// cells, which give the same answers faster.
enum class Search { buckets, cells };

// One row of pixels and its error cells. cur and next point at column 0 of rows of width + 2
// cells, columns -1 to width: the two guards take the shares that fall outside the picture and
// are never read.
struct ReferenceRow {
    const Ycc4* pixels = nullptr; // by column; a fourth lane of -1 flags a transparent pixel
    std::size_t width = 0;
    Ycc4* cur = nullptr;  // what each pixel of this row has received; cleared as it is used
    Ycc4* next = nullptr; // what the next row's pixels receive
    std::uint8_t* index = nullptr;
};

// Converts a row from left to right, spreading each pixel's error by the shares w.
void diffuse_row_reference(const DiffusionTables& tables, const DiffusionWeights& w, Search search,
                           const ReferenceRow& row);

// Every row of the picture, read, decoded by the plain decoder, converted with Floyd-Steinberg
// and written, in this thread.
Status diffuse_reference(const DiffusionTables& tables, const RowShape& shape, RowTraffic& traffic,
                         Search search);

} // namespace vexa
