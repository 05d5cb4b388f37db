// SPDX-License-Identifier: MIT
// The input file's header and colour table, checked at the door, and its rows as a RowSource.
#pragma once

#include "bmp/bmp_wide_source.hpp"
#include "model/color_model.hpp"
#include "model/rows.hpp"
#include "platform/streams.hpp"

#include "types/vexa_types.hpp"

namespace vexa {

// Reads and checks the header and the colour table into image (width, height as stored,
// bit_type, pal_size, the palette in RGB and Ycc); a refusal names the stream. Afterwards the
// stream stands at the first byte of the pixel data, which the file is known to hold in full.
Status read_bmp_header(InStream& in, ImageDesc& image);
Status read_bmp_palette(InStream& in, ImageDesc& image);

// The rows of a BMP stream in the order the file stores them. Only the last row's padding may
// be missing from the file. A file that the checks above refuse but that is of a kind the wide
// source reads (other headers, depths and codings) is read through that.
class BmpSource : public RowSource, public RowsAnywhere {
  public:
    // Reads the header and colour table; the stream must outlive the source.
    Status open(InStream& in);

    const SourceInfo& info() const override { return wide_ ? wide_->info() : info_; }
    Status rewind() override;
    Status read_row(std::uint8_t* row) override;
    Status read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* to) const override;
    bool reads_anywhere() const override { return !wide_ || wide_->reads_anywhere(); }

  private:
    std::unique_ptr<BmpWideSource> wide_;
    InStream* in_ = nullptr;
    SourceInfo info_;
    std::int64_t data_start_ = 0;
    std::size_t row_bytes_ = 0;
    std::int16_t padding_ = 0;
    std::uint32_t next_row_ = 0;
};

} // namespace vexa
