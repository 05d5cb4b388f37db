// SPDX-License-Identifier: MIT
// Conversions in which a pixel's index depends on the pixel and its place alone, with no error
// carried between pixels: rows are converted in any order, by any thread, with the same output.
#pragma once

#include "reduce/diffusion_rows.hpp"

#include <cstddef>
#include <cstdint>

namespace vexa {

class PointwiseRows {
  public:
    // Row `row` (counted as the source stores them) of `width` decoded pixels to indices. Called
    // by several threads at once, for different rows.
    virtual void convert_row(const Ycc4* pixels, std::uint8_t* index, std::size_t width,
                             std::uint32_t row) const = 0;

  protected:
    ~PointwiseRows() = default;
};

// Converts every row; with helpers > 0 that many threads decode and convert runs of rows while
// this one reads and writes them in order.
Status convert_pointwise(const PointwiseRows& rows, const RowShape& shape, std::uint32_t helpers,
                         RowTraffic& traffic);

} // namespace vexa
