// SPDX-License-Identifier: MIT
#include "bmp/bmp_input.hpp"

#include "model/rows.hpp"
#include "model/run_context.hpp"

#include <cstdint>

namespace vexa {

namespace {

// Reads uncompressed BMP files with a 40-byte info header and serves their pixel rows without
// padding. BmpSource::open runs read_bmp_header and then read_bmp_palette; both consume the stream
// in sequence, so it then stands at the pixel data, and that position is kept for later.
// Afterwards read_row moves through the stream row by row and rewind takes it back to the start.
// read_rows instead reads at absolute offsets and leaves the row counter alone. Rows come in file
// order, and info() tells whether the first is the top or the bottom one.
Status refuse(const InStream& in, Code code) {
    Status status;
    status.code = code;
    status.name = in.name();
    return status;
}

std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before its shift: a top byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Bytes missing at the end of the file read as 0xFF, so a short file is judged by them.
std::uint8_t fetch_or_ff(InStream& in) {
    // A negative result can mean the end of the file or a read error; callers look at in.error()
    // after a run of bytes to tell them apart.
    const int byte = in.fetch();
    return byte < 0 ? 0xFF : static_cast<std::uint8_t>(byte);
}

// The file must hold every row's pixel bytes; only the last row's padding may be missing.
Status check_pixel_data_present(InStream& in, const ImageDesc& image) {
    const std::int64_t rows = stored_rows(image.height);
    if (rows == 0) {
        return {};
    }
    const std::int64_t bytes = row_bytes(image.bit_type, image.width);
    const std::int64_t stored_row = bytes + row_padding(bytes);
    const std::int64_t start = in.tell();
    // The size is asked only as far as the pixels go: a pipe is copied no further.
    const std::int64_t needed = (rows - 1) <= (INT64_MAX - start - bytes) / stored_row
                                    ? start + bytes + (rows - 1) * stored_row
                                    : INT64_MAX;
    const std::int64_t size = in.size_up_to(needed);
    if (size < 0) {
        return system_failure(in.name(), in.error());
    }
    const std::int64_t available = size - start;
    // Compared by division: (rows - 1) x stored_row can pass 64 bits for an absurd header.
    if (available < bytes || (rows > 1 && (available - bytes) / (rows - 1) < stored_row)) {
        return refuse(in, Code::pixel_data_short);
    }
    return {};
}

} // namespace

Status read_bmp_header(InStream& in, ImageDesc& in_image) {
    std::uint8_t header[54];
    for (std::uint8_t& byte : header) {
        byte = fetch_or_ff(in);
    }
    // Comes before the checks of the content, so that a failed read is not reported as a file of
    // the wrong kind.
    if (in.error() != 0) {
        return system_failure(in.name(), in.error());
    }
    if (header[0] != 'B' || header[1] != 'M') {
        return refuse(in, Code::not_bmp);
    }
    // The info header states its own size; other sizes belong to other header variants with a
    // different layout.
    if (le32(header + 14) != 40) {
        return refuse(in, Code::unsupported_bmp);
    }
    if (le32(header + 30) != 0) {
        return refuse(in, Code::compressed_bmp);
    }
    in_image.width = static_cast<std::int32_t>(le32(header + 18));
    in_image.height = static_cast<std::int32_t>(le32(header + 22));
    in_image.bit_type = static_cast<std::int16_t>(le16(header + 28));
    in_image.pal_size = static_cast<std::int16_t>(le16(header + 46));
    // A count of 0 stands for the full table of the depth, 16 entries at 4 bits. At 24 bits it
    // does mean no table.
    if (in_image.pal_size == 0 && in_image.bit_type < 24) {
        // 2 to the power of the depth; a depth that is not 1, 4 or 8 is refused below anyway.
        const int depth = in_image.bit_type;
        in_image.pal_size = static_cast<std::int16_t>(depth >= 0 && depth < 16 ? 1 << depth : 0);
    }
    // The offset check is 16-bit arithmetic, sign-extended: a count of -1 wants 50.
    const auto offset = static_cast<std::int16_t>(54 + 4 * in_image.pal_size);
    // The pixel data must follow the colour table directly, because nothing later skips a gap.
    // With 256 entries the offset has to be 54 + 1024 = 1078.
    if (static_cast<std::uint32_t>(static_cast<std::int32_t>(offset)) != le32(header + 10)) {
        return refuse(in, Code::unsupported_bmp);
    }
    return {};
}

Status read_bmp_palette(InStream& in, ImageDesc& in_image) {
    const std::int16_t depth = in_image.bit_type;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
        return refuse(in, Code::unsupported_bmp);
    }
    // Must stand before the loop, which stores entries by their index.
    if (in_image.pal_size > 256) {
        return refuse(in, Code::unsupported_bmp);
    }
    for (int i = 0; i < in_image.pal_size; ++i) {
        // The file holds blue, green, red and a fourth byte, which is read only to step over it.
        in_image.pal_b[i] = fetch_or_ff(in);
        in_image.pal_g[i] = fetch_or_ff(in);
        in_image.pal_r[i] = fetch_or_ff(in);
        fetch_or_ff(in);
        refresh_ycc(&in_image, i);
    }
    if (in.error() != 0) {
        return system_failure(in.name(), in.error());
    }
    // Checked before the pixel data test, whose row size is computed from the width.
    if (in_image.width < 1) {
        return refuse(in, Code::unsupported_bmp);
    }
    return check_pixel_data_present(in, in_image);
}

Status BmpSource::open(InStream& in) {
    in_ = &in;
    wide_.reset();
    ImageDesc image;
    Status status = read_bmp_header(in, image);
    if (status) {
        status = read_bmp_palette(in, image);
    }
    if (status.code == Code::unsupported_bmp || status.code == Code::compressed_bmp) {
        // The kinds this reader does not take; a file of none of them keeps its refusal.
        auto wide = std::make_unique<BmpWideSource>();
        Status wide_status;
        if (wide->open(in, wide_status)) {
            if (wide_status) {
                wide_ = std::move(wide);
            }
            return wide_status;
        }
    }
    if (!status) {
        return status;
    }
    info_.width = static_cast<std::uint32_t>(image.width);
    info_.height = stored_rows(image.height);
    info_.order = image.height < 0 ? RowOrder::top_down : RowOrder::bottom_up;
    switch (image.bit_type) {
    case 1:
        info_.format = PixelFormat::index1;
        break;
    case 4:
        info_.format = PixelFormat::index4;
        break;
    case 8:
        info_.format = PixelFormat::index8;
        break;
    default:
        info_.format = PixelFormat::bgr8;
        break;
    }
    info_.palette.clear();
    if (image.bit_type != 24) {
        for (int i = 0; i < image.pal_size; ++i) {
            info_.palette.push_back(Color{image.pal_r[i], image.pal_g[i], image.pal_b[i]});
        }
    }
    data_start_ = in.tell();
    const std::int64_t bytes = row_bytes(image.bit_type, image.width);
    row_bytes_ = static_cast<std::size_t>(bytes);
    padding_ = row_padding(bytes);
    next_row_ = 0;
    return {};
}

Status BmpSource::rewind() {
    if (wide_) {
        return wide_->rewind();
    }
    if (!in_->seek(data_start_)) {
        return system_failure(in_->name(), in_->error());
    }
    next_row_ = 0;
    return {};
}

Status BmpSource::read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* to) const {
    if (wide_) {
        return wide_->read_rows(first, count, to);
    }
    if (count == 0) {
        return {};
    }
    if (first > info_.height || count > info_.height - first) {
        return failure(Code::internal_error);
    }
    const auto stored = static_cast<std::int64_t>(row_bytes_) + padding_;
    const std::int64_t start = data_start_ + static_cast<std::int64_t>(first) * stored;
    // Rows without padding lie in the file as they are wanted: one read takes them all.
    const std::uint32_t reads = padding_ == 0 ? 1 : count;
    const std::size_t bytes = padding_ == 0 ? row_bytes_ * count : row_bytes_;
    for (std::uint32_t k = 0; k < reads; ++k) {
        int error = 0;
        if (in_->read_at(start + static_cast<std::int64_t>(k) * stored, to + k * row_bytes_, bytes,
                         error) != bytes) {
            return error != 0 ? system_failure(in_->name(), error)
                              : refuse(*in_, Code::pixel_data_short);
        }
    }
    return {};
}

Status BmpSource::read_row(std::uint8_t* row) {
    if (wide_) {
        return wide_->read_row(row);
    }
    if (in_->read(row, row_bytes_) != row_bytes_) {
        return in_->error() != 0 ? system_failure(in_->name(), in_->error())
                                 : refuse(*in_, Code::pixel_data_short);
    }
    ++next_row_;
    // The last row's padding may be missing: it is skipped only as far as the file goes.
    const bool last = next_row_ == info_.height;
    for (int k = 0; k < padding_; ++k) {
        if (in_->fetch() < 0) {
            if (in_->error() != 0) {
                return system_failure(in_->name(), in_->error());
            }
            if (!last) {
                return refuse(*in_, Code::pixel_data_short);
            }
            break;
        }
    }
    return {};
}

} // namespace vexa
