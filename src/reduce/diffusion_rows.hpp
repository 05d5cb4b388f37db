// SPDX-License-Identifier: MIT
// The conversion's rows: read, decoded, converted in groups and written, in this thread or with
// helper threads that convert while this one reads and writes. The output does not depend on
// the number of threads.
#pragma once

#include "reduce/diffusion_kernel.hpp"

#include <cstddef>
#include <cstdint>

namespace vexa {

// Where the rows come from and go to. Only the thread that called convert_rows calls these,
// in row order: every read_row before the write_row of the same row.
class RowTraffic {
  public:
    virtual ~RowTraffic() = default;
    // The next stored row's bytes; false stops the conversion.
    virtual bool read_row(std::uint8_t* bytes) = 0;
    // Row `row`'s indices, one byte a pixel; false stops the conversion.
    virtual bool write_row(const std::uint8_t* indices, std::uint32_t row) = 0;
};

// Decodes count pixels of a stored row, from pixel first (a multiple of 8), into Ycc planes.
using RowYccDecoder = void (*)(const std::uint8_t* row, std::uint32_t first, std::uint32_t count,
                               std::int16_t* y, std::int16_t* cr, std::int16_t* cb);

struct RowShape {
    std::size_t width = 0;
    std::uint32_t rows = 0;
    std::size_t row_bytes = 0; // stored bytes of a row's pixels
};

enum class RowsResult : std::uint8_t {
    done,
    stopped,       // read_row or write_row said false
    out_of_memory, // nothing was read or written
};

// The helper threads to use: `wanted` (0: as many as help), given the processors free now and
// the picture's shape; 0 when this thread should convert alone.
std::uint32_t conversion_helpers(const RowShape& shape, unsigned wanted);

// Converts every row. With helpers > 0, that many threads convert groups of rows while this
// thread reads and writes; they are fewer as soon as one of them is seen waiting long for the
// one before it (a processor was taken away), down to one.
RowsResult convert_rows(const DiffusionTables& tables, RowYccDecoder decode, const RowShape& shape,
                        std::uint32_t helpers, RowTraffic& traffic);

} // namespace vexa
