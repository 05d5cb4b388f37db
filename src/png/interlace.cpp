// SPDX-License-Identifier: MIT
#include "png/interlace.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace vexa {

// Serves the picture's rows from the last to the first out of a cached block. next() steps down
// one row and, when that row lies outside [low_, high_), has load() fill the block that ends with
// it: each pass's share is read from the scratch file and its pixels are spread into whole rows.
// The scratch file must already hold the decoded picture in the layout's order.
Status PassReader::next(std::uint8_t* row) {
    if (next_ == 0) {
        Status status;
        status.code = Code::internal_error;
        status.detail = "a row was read beyond the picture";
        return status;
    }
    const std::uint32_t y = --next_;
    if (y < low_ || y >= high_) {
        // With blocks of 4 rows and a height of 10 the loads are [6, 10), [2, 6) and [0, 2); the
        // min keeps the last block from reaching below row 0.
        const std::uint32_t count = std::min(rows_per_block_, y + 1);
        if (Status status = load(y + 1 - count, y + 1); !status) {
            // A failed load may have overwritten part of rows_, so the range is emptied and no
            // stale row is served.
            low_ = high_ = 0;
            return status;
        }
    }
    std::memcpy(row, rows_.data() + (y - low_) * row_bytes_, row_bytes_);
    return {};
}

Status PassReader::load(std::uint32_t low, std::uint32_t high) {
    const std::size_t rows = high - low;
    try {
        rows_.resize(rows * row_bytes_);
        // The passes share out the block's pixels without overlap, so together they need exactly
        // the size of the whole rows.
        pass_rows_.resize(rows * row_bytes_);
    } catch (const std::bad_alloc&) {
        Status status;
        status.code = Code::out_of_memory;
        status.system_error = ENOMEM;
        return status;
    }
    const PassLayout& l = layout_;
    // The rows j of pass p that fall in [low, high): r0 + j x step.
    const auto first_in = [&l](int p, std::uint32_t y) -> std::uint32_t {
        if (y <= l.first_row[p]) {
            return 0;
        }
        // Rounds up to the pass's next row: with first row 4 and step 8, y = 6 gives (6 - 4 + 7) /
        // 8 = 1, which is picture row 12.
        return std::min(l.height[p], (y - l.first_row[p] + l.row_step[p] - 1) / l.row_step[p]);
    };
    std::size_t at = 0;
    for (int p = 0; p < l.passes; ++p) {
        const std::uint32_t j0 = first_in(p, low);
        const std::uint32_t j1 = first_in(p, high);
        // In a narrow picture a pass can have rows but no columns, and so no bytes to read.
        if (j1 <= j0 || l.width[p] == 0) {
            continue;
        }
        const std::size_t bytes = std::size_t{j1 - j0} * l.width[p] * 3;
        if (Status status = file_.read_at(l.row_offset(p, j0), bytes, pass_rows_.data() + at);
            !status) {
            return status;
        }
        for (std::uint32_t j = j0; j < j1; ++j) {
            const std::uint32_t y = l.first_row[p] + j * l.row_step[p];
            const std::uint8_t* from =
                pass_rows_.data() + at + std::size_t{j - j0} * l.width[p] * 3;
            std::uint8_t* to = rows_.data() + (y - low) * row_bytes_;
            if (l.column_step[p] == 1) {
                std::memcpy(to, from, row_bytes_);
                continue;
            }
            std::uint8_t* pixel = to + std::size_t{l.first_column[p]} * 3;
            const std::size_t step = std::size_t{l.column_step[p]} * 3;
            for (std::uint32_t k = 0; k < l.width[p]; ++k, from += 3, pixel += step) {
                pixel[0] = from[0];
                pixel[1] = from[1];
                pixel[2] = from[2];
            }
        }
        at += bytes;
    }
    low_ = low;
    high_ = high;
    return {};
}

} // namespace vexa
