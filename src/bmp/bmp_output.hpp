// SPDX-License-Identifier: MIT
// The output file: header, palette and packed pixel rows at 1, 4 or 8 bits.
#pragma once

#include "types/vexa_types.hpp"

#include <cstdint>
#include <vector>

namespace vexa {

// The 54 header bytes of a BMP with this format.
void bmp_header(const OutputFormat& format, std::uint8_t header[54]);

// Packs width indices (each below 2^bit) into the start of a stored row: whole bytes, the
// leftmost pixel in the high bits, the last byte filled with zero bits. The padding after them
// is left as it is (the sink keeps it zero).
using RowPacker = void (*)(const std::uint8_t* indices, std::uint32_t width, std::uint8_t* row);

// The packer of the output depth, chosen once; null for a depth there is no packer for.
RowPacker select_row_packer(std::int16_t bit);

// A row's stored size in bytes, padding included.
std::size_t stored_row_size(std::int16_t bit, std::uint32_t width);

// Writes the BMP (header, palette, rows as they come) to out.
class BmpSink : public IndexSink {
  public:
    explicit BmpSink(ByteSink& out) : out_(out) {}
    Status begin(const OutputFormat& format, const std::vector<Color>& palette) override;
    Status write_row(const std::uint8_t* indices) override;
    Status finish() override { return {}; }

  private:
    ByteSink& out_;
    RowPacker pack_ = nullptr;
    std::uint32_t width_ = 0;
    std::vector<std::uint8_t> row_;
};

} // namespace vexa
