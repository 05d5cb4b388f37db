// SPDX-License-Identifier: MIT
// The conversion's rows: read, decoded, converted in groups and written, in this thread or with
// helper threads that convert while this one reads and writes. The output does not depend on
// the number of threads.
#pragma once

#include "model/rows.hpp"
#include "reduce/diffusion_tables.hpp"

#include <cstddef>
#include <cstdint>

namespace vexa {

// Where the rows come from and go to. Only the thread that called convert_rows calls these,
// in order: begin once everything is allocated, then each row's read before its write.
class RowTraffic {
  public:
    virtual ~RowTraffic() = default;
    // Everything the conversion needs is allocated: the output may now be touched.
    virtual Status begin() = 0;
    // The next stored row's bytes.
    virtual Status read_row(std::uint8_t* bytes) = 0;
    // Row `row`'s indices, one byte a pixel.
    virtual Status write_row(const std::uint8_t* indices, std::uint32_t row) = 0;
    // After the last row.
    virtual Status finish() = 0;
    // What to return when the memory cannot be had (before begin).
    virtual Status out_of_memory() = 0;
    // The source's rows for any thread, when it has them: the helpers then read their own.
    virtual const RowsAnywhere* rows_anywhere() const { return nullptr; }
};

struct RowShape {
    const ImageDesc* image = nullptr; // the input image, for its decoder
    RowDecoder decode = nullptr;      // to Ycc
    int red_at = -1; // 3-byte pixels: where red stands (0 or 2), decoded here; -1 otherwise
    std::size_t width = 0;
    std::uint32_t rows = 0;
    std::size_t row_bytes = 0; // stored bytes of a row's pixels
    // The caller's threads that run beside the conversion: the helpers' look at the free
    // processors leaves them out.
    unsigned threads_beside = 0;
};

// Decodes a stored row into pixels[0..width), a Ycc4 each, a transparent pixel flagged by -1 in
// its fourth lane; run holds 3 * decode_run values.
inline constexpr std::size_t decode_run = 1024;
void decode_row(const RowShape& shape, const std::uint8_t* bytes, std::int16_t* run, Ycc4* pixels);

// The helper threads to use, given `threads` (0: as many as help; else at most that many
// threads, this one included), the processors free now and the picture's shape; 0 when this
// thread should convert alone.
std::uint32_t conversion_helpers(const RowShape& shape, unsigned threads);

// Converts every row. With helpers > 0, that many threads convert groups of rows while this
// thread reads (unless they read their own) and writes; fewer of them take new rows as soon as one
// is seen waiting long for the one before it (a processor was taken away) or other work takes the
// free processors.
Status convert_rows(const DiffusionTables& tables, const RowShape& shape, std::uint32_t helpers,
                    RowTraffic& traffic);

} // namespace vexa
