// SPDX-License-Identifier: MIT
// The rows of a BMP file of the kinds beyond the plain 40-byte one (see bmp_layout.hpp), as
// the plain 40-byte file holding the same pixels in the same order gives them: indices at the
// stored depth for indexed and run-length coded pictures, blue, green, red bytes otherwise;
// red, green, blue, alpha bytes for a picture whose alpha mask really varies.
#pragma once

#include "bmp/bmp_fields.hpp"
#include "bmp/bmp_layout.hpp"
#include "bmp/bmp_rle.hpp"
#include "model/rows.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace vexa {

class BmpWideSource : public RowSource, public RowsAnywhere {
  public:
    // False when the file is none of these kinds; else true with status set: success, or why
    // a file of these kinds is refused (short, unreadable). The stream must
    // outlive the source.
    bool open(InStream& in, Status& status);

    const SourceInfo& info() const override { return info_; }
    Status rewind() override;
    Status read_row(std::uint8_t* row) override;
    Status read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* to) const override;
    // Run-length coded rows can only be had one after another.
    bool reads_anywhere() const override { return !rle(); }

  private:
    bool rle() const {
        return layout_.coding == BmpCoding::rle8 || layout_.coding == BmpCoding::rle4;
    }
    Status check_alpha();
    void unpack(const std::uint8_t* stored, std::uint8_t* row) const;
    Status short_data() const;

    InStream* in_ = nullptr;
    BmpLayout layout_;
    SourceInfo info_;
    std::optional<FieldUnpacker> fields_;
    bool alpha_ = false; // rows carry the alpha channel
    RleRows rle_;
    std::vector<std::uint8_t> stored_; // one stored row of bit-field pixels
    std::size_t pixel_bytes_ = 0;      // of a stored row, without its padding
    std::int64_t stride_ = 0;          // of a stored row, with its padding
    std::uint32_t next_row_ = 0;
};

} // namespace vexa
