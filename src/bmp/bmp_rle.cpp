// SPDX-License-Identifier: MIT
#include "bmp/bmp_rle.hpp"

#include "model/run_context.hpp"

#include <algorithm>
#include <cstring>

namespace vexa {

void RleRows::start(InStream& in, const BmpLayout& layout) {
    in_ = &in;
    layout_ = &layout;
    left_ = bmp_rle_max_bytes(layout.width, layout.rows);
    blank_rows_ = 0;
    start_x_ = 0;
    ended_ = false;
}

// The next byte of the coding; -1 at the end of the file, -2 past the longest coding the
// picture allows, which ends the picture.
int RleRows::next_byte() {
    if (left_ == 0) {
        return -2;
    }
    --left_;
    return in_->fetch();
}

void RleRows::put(std::uint8_t* row, std::uint32_t x, int index) const {
    if (layout_->coding == BmpCoding::rle8) {
        row[x] = static_cast<std::uint8_t>(index);
    } else {
        row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
    }
}

Status RleRows::next_row(std::uint8_t* row) {
    const std::uint32_t width = layout_->width;
    const bool four = layout_->coding == BmpCoding::rle4;
    if (row != nullptr) {
        std::memset(row, 0, four ? (std::size_t{width} + 1) / 2 : width);
    }
    if (ended_) {
        return {};
    }
    if (blank_rows_ > 0) {
        --blank_rows_;
        return {};
    }
    std::uint32_t x = start_x_;
    start_x_ = 0;
    const auto short_data = [this] {
        if (in_->error() != 0) {
            return system_failure(in_->name(), in_->error());
        }
        Status status = failure(Code::pixel_data_short);
        status.name = in_->name();
        return status;
    };
    for (;;) {
        const int count = next_byte();
        const int value = count < 0 ? count : next_byte();
        if (value == -2) {
            ended_ = true;
            return {};
        }
        if (value < 0) {
            return short_data();
        }
        if (count > 0) {
            // A run of one index, or of two alternating ones at 4 bits; what passes the end
            // of the row is dropped.
            const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(count),
                                                            width - std::min(x, width));
            if (row != nullptr) {
                for (std::uint32_t k = 0; k < n; ++k) {
                    put(row, x + k, !four ? value : k % 2 == 0 ? value >> 4 : value & 0x0F);
                }
            }
            x += n;
            continue;
        }
        switch (value) {
        case 0: // end of the line
            return {};
        case 1: // end of the picture
            ended_ = true;
            return {};
        case 2: { // delta: right and down, the pixels moved over left at index 0
            const int right = next_byte();
            const int down = right < 0 ? right : next_byte();
            if (down == -2) {
                ended_ = true;
                return {};
            }
            if (down < 0) {
                return short_data();
            }
            x = std::min(x + static_cast<std::uint32_t>(right), width);
            if (down > 0) {
                blank_rows_ = static_cast<std::uint32_t>(down) - 1;
                start_x_ = x;
                return {};
            }
            break;
        }
        default: { // an absolute run of value indices, padded to an even number of bytes
            const int bytes = four ? (value + 1) / 2 : value;
            for (int k = 0; k < bytes + bytes % 2; ++k) {
                const int byte = next_byte();
                if (byte == -2) {
                    ended_ = true;
                    return {};
                }
                if (byte < 0) {
                    return short_data();
                }
                if (k >= bytes || row == nullptr) {
                    continue;
                }
                const int pixels = four ? std::min(2, value - 2 * k) : 1;
                for (int p = 0; p < pixels; ++p) {
                    const std::uint32_t at = x + static_cast<std::uint32_t>(four ? 2 * k + p : k);
                    if (at < width) {
                        put(row, at, !four ? byte : p == 0 ? byte >> 4 : byte & 0x0F);
                    }
                }
            }
            x = std::min(x + static_cast<std::uint32_t>(value), width);
            break;
        }
        }
    }
}

} // namespace vexa
