// SPDX-License-Identifier: MIT
// Run-length coded 8- and 4-bit rows, decoded one row at a time in the order stored, so that
// the memory taken does not grow with the picture.
#pragma once

#include "bmp/bmp_layout.hpp"

#include <cstdint>

namespace vexa {

class RleRows {
  public:
    // Decodes from the stream's current position, the first byte of the coding.
    void start(InStream& in, const BmpLayout& layout);

    // The next row as palette indices (one a byte at 8 bits, two a byte at 4, the left one in
    // the high nibble); pixels that the coding skips or never reaches take index 0. row may be
    // null to walk the coding only. A coding that stops before its end, with the file, is short.
    Status next_row(std::uint8_t* row);

  private:
    int next_byte();
    void put(std::uint8_t* row, std::uint32_t x, int index) const;

    InStream* in_ = nullptr;
    const BmpLayout* layout_ = nullptr;
    std::uint64_t left_ = 0;       // bytes of the coding that may still be read
    std::uint32_t blank_rows_ = 0; // rows a delta moved over, before the row it moved to
    std::uint32_t start_x_ = 0;    // where a delta left the next row's coding
    bool ended_ = false;           // the end of the picture: every row from here is blank
};

} // namespace vexa
