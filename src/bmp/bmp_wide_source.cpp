// SPDX-License-Identifier: MIT
#include "bmp/bmp_wide_source.hpp"

#include "model/run_context.hpp"

#include <new>

namespace vexa {

Status BmpWideSource::short_data() const {
    if (in_->error() != 0) {
        return system_failure(in_->name(), in_->error());
    }
    Status status = failure(Code::pixel_data_short);
    status.name = in_->name();
    return status;
}

bool BmpWideSource::open(InStream& in, Status& status) {
    in_ = &in;
    if (!read_bmp_layout(in, layout_, status)) {
        return false;
    }
    if (!status) {
        return true;
    }
    info_ = {};
    alpha_ = false;
    info_.width = layout_.width;
    info_.height = layout_.rows;
    info_.order = layout_.top_down ? RowOrder::top_down : RowOrder::bottom_up;
    switch (layout_.coding) {
    case BmpCoding::plain:
        info_.format = layout_.bits == 1   ? PixelFormat::index1
                       : layout_.bits == 4 ? PixelFormat::index4
                       : layout_.bits == 8 ? PixelFormat::index8
                                           : PixelFormat::bgr8;
        break;
    case BmpCoding::fields:
        info_.format = PixelFormat::bgr8;
        fields_.emplace(layout_);
        break;
    case BmpCoding::rle8:
        info_.format = PixelFormat::index8;
        break;
    case BmpCoding::rle4:
        info_.format = PixelFormat::index4;
        break;
    }
    if (layout_.bits <= 8) {
        info_.palette = layout_.palette;
    }
    pixel_bytes_ = (std::size_t{layout_.width} * layout_.bits + 7) / 8;
    stride_ = static_cast<std::int64_t>((pixel_bytes_ + 3) / 4 * 4);
    if (fields_) {
        try {
            stored_.assign(pixel_bytes_, 0);
        } catch (const std::bad_alloc&) {
            status = out_of_memory();
            return true;
        }
    }
    if (rle()) {
        // The coding is walked once here, so that a short one is refused before any output.
        status = rewind();
        for (std::uint32_t y = 0; status && y < layout_.rows; ++y) {
            status = rle_.next_row(nullptr);
        }
    } else {
        // Every row's pixel bytes must be in the file; only the last row's padding may be
        // missing. Compared by division, as the product can pass 64 bits.
        const std::int64_t available = layout_.data_end - layout_.data_start;
        const auto bytes = static_cast<std::int64_t>(pixel_bytes_);
        const std::int64_t rows = layout_.rows;
        if (rows > 0 &&
            (available < bytes || (rows > 1 && (available - bytes) / (rows - 1) < stride_))) {
            status = short_data();
        }
        if (status && fields_ && fields_->has_alpha()) {
            status = check_alpha();
        }
    }
    if (status) {
        status = rewind();
    }
    return true;
}

// Alpha that is 0 in every pixel is taken for a writer's unused field, and alpha that is full
// in every pixel changes nothing: such pictures give their colours alone, as before. Any other
// alpha comes with the colours, for the threshold to pick out the transparent pixels.
Status BmpWideSource::check_alpha() {
    Status status = rewind();
    bool not_opaque = false;
    bool some_alpha = false;
    for (std::uint32_t y = 0; status && y < layout_.rows; ++y) {
        status = read_row(nullptr);
        if (status) {
            fields_->note_alpha(stored_.data(), layout_.width, not_opaque, some_alpha);
        }
    }
    if (status && not_opaque && some_alpha) {
        alpha_ = true;
        info_.format = PixelFormat::rgba8;
    }
    return status;
}

void BmpWideSource::unpack(const std::uint8_t* stored, std::uint8_t* row) const {
    if (alpha_) {
        fields_->unpack_rgba(stored, layout_.width, row);
    } else {
        fields_->unpack(stored, layout_.width, row);
    }
}

Status BmpWideSource::rewind() {
    if (!in_->seek(layout_.data_start)) {
        return system_failure(in_->name(), in_->error());
    }
    next_row_ = 0;
    if (rle()) {
        rle_.start(*in_, layout_);
    }
    return {};
}

// A null row reads the stored row of a bit-field picture without unpacking it.
Status BmpWideSource::read_row(std::uint8_t* row) {
    if (rle()) {
        ++next_row_;
        return rle_.next_row(row);
    }
    std::uint8_t* to = fields_ ? stored_.data() : row;
    if (in_->read(to, pixel_bytes_) != pixel_bytes_) {
        return short_data();
    }
    ++next_row_;
    if (fields_ && row != nullptr) {
        unpack(stored_.data(), row);
    }
    // The last row's padding may be missing: it is skipped only as far as the file goes.
    const bool last = next_row_ == layout_.rows;
    for (std::int64_t k = static_cast<std::int64_t>(pixel_bytes_); k < stride_; ++k) {
        if (in_->fetch() < 0) {
            if (in_->error() != 0 || !last) {
                return short_data();
            }
            break;
        }
    }
    return {};
}

Status BmpWideSource::read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* to) const {
    if (count == 0) {
        return {};
    }
    if (rle() || first > info_.height || count > info_.height - first) {
        return failure(Code::internal_error);
    }
    const std::size_t out_bytes = row_size(info_.format, info_.width);
    std::vector<std::uint8_t> stored;
    if (fields_) {
        try {
            stored.assign(pixel_bytes_, 0);
        } catch (const std::bad_alloc&) {
            return out_of_memory();
        }
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::int64_t at = layout_.data_start + static_cast<std::int64_t>(first + k) * stride_;
        std::uint8_t* row = to + std::size_t{k} * out_bytes;
        std::uint8_t* into = fields_ ? stored.data() : row;
        int error = 0;
        if (in_->read_at(at, into, pixel_bytes_, error) != pixel_bytes_) {
            if (error != 0) {
                return system_failure(in_->name(), error);
            }
            Status status = failure(Code::pixel_data_short);
            status.name = in_->name();
            return status;
        }
        if (fields_) {
            unpack(stored.data(), row);
        }
    }
    return {};
}

} // namespace vexa
