// SPDX-License-Identifier: MIT
// Where a PNG's pixels lie in the scratch file of its decoded rows: each interlace pass after
// the other, each pass's rows holding only its own pixels, and how whole rows are served back.
#pragma once

#include "png/scratch_file.hpp"

#include "types/vexa_types.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa {

// Where the pixels of each interlace pass stand: the first column and row, and their steps.
inline constexpr std::uint32_t adam7_first_column[7] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr std::uint32_t adam7_column_step[7] = {8, 8, 4, 4, 2, 2, 1};
inline constexpr std::uint32_t adam7_first_row[7] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr std::uint32_t adam7_row_step[7] = {8, 8, 8, 4, 4, 2, 2};

// Where each pass's pixels lie in the scratch file: one after the other, each pass's rows
// holding only its own pixels, so that a pass writes no more than it brings. A picture that
// is not interlaced is one pass of whole rows.
struct PassLayout {
    int passes = 1;
    std::uint32_t first_column[7] = {};
    std::uint32_t column_step[7] = {};
    std::uint32_t first_row[7] = {};
    std::uint32_t row_step[7] = {};
    std::uint32_t width[7] = {};  // pixels in each of its rows
    std::uint32_t height[7] = {}; // its rows
    std::uint64_t offset[7] = {}; // of its first row
    std::uint64_t bytes = 0;      // the whole file's

    PassLayout(std::uint32_t picture_width, std::uint32_t picture_height, bool interlaced) {
        passes = interlaced ? 7 : 1;
        for (int p = 0; p < passes; ++p) {
            const int adam = interlaced ? p : 6;
            first_column[p] = adam7_first_column[adam];
            column_step[p] = adam7_column_step[adam];
            first_row[p] = interlaced ? adam7_first_row[adam] : 0;
            row_step[p] = interlaced ? adam7_row_step[adam] : 1;
            width[p] = count(picture_width, first_column[p], column_step[p]);
            height[p] = count(picture_height, first_row[p], row_step[p]);
            offset[p] = bytes;
            bytes += std::uint64_t{width[p]} * height[p] * 3;
        }
    }
    std::uint64_t row_offset(int pass, std::uint32_t row) const {
        return offset[pass] + std::uint64_t{row} * width[pass] * 3;
    }

  private:
    static std::uint32_t count(std::uint32_t size, std::uint32_t first, std::uint32_t step) {
        return size > first ? (size - first + step - 1) / step : 0;
    }
};

// Serves the picture's rows from the last one back to the first, a block of rows at a time:
// each pass's rows for the block come in one read and are spread into their columns.
class PassReader {
  public:
    PassReader(ScratchFile& file, const PassLayout& layout, std::uint32_t width,
               std::uint32_t height)
        : file_(file), layout_(layout), row_bytes_(std::size_t{width} * 3), height_(height),
          next_(height) {
        rows_per_block_ = static_cast<std::uint32_t>(std::max<std::size_t>(
            1, (std::size_t{1} << 20) / std::max<std::size_t>(1, row_bytes_)));
    }

    void restart() { next_ = height_; }
    Status next(std::uint8_t* row);

  private:
    Status load(std::uint32_t low, std::uint32_t high);

    ScratchFile& file_;
    const PassLayout& layout_;
    std::size_t row_bytes_;
    std::uint32_t height_;
    std::uint32_t next_;
    std::uint32_t rows_per_block_ = 1;
    std::uint32_t low_ = 0; // the block holds rows [low_, high_)
    std::uint32_t high_ = 0;
    std::vector<std::uint8_t> rows_;
    std::vector<std::uint8_t> pass_rows_;
};

} // namespace vexa
