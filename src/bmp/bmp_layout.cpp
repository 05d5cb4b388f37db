// SPDX-License-Identifier: MIT
#include "bmp/bmp_layout.hpp"

#include "model/run_context.hpp"

#include <algorithm>

namespace vexa {

namespace {

// Above this the picture is refused as a header no picture has.
constexpr std::uint32_t max_width = 1u << 20;
constexpr std::uint32_t max_rows = 1u << 24;

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Reads count bytes; false when the file ends first.
bool fetch_bytes(InStream& in, std::uint8_t* to, std::size_t count) {
    return in.read(to, count) == count;
}

bool masks_fit(const std::array<std::uint32_t, 4>& masks, std::uint16_t bits) {
    if (bits < 32) {
        for (const std::uint32_t mask : masks) {
            if (mask >> bits != 0) {
                return false;
            }
        }
    }
    return (masks[0] | masks[1] | masks[2]) != 0;
}

} // namespace

std::uint64_t bmp_rle_max_bytes(std::uint32_t width, std::uint32_t rows) {
    return 4 * std::uint64_t{width} * rows + 2 * std::uint64_t{rows} + 2;
}

std::int64_t bmp_coded_file_limit(const std::uint8_t* head, std::size_t size) {
    if (size < 54 || head[0] != 'B' || head[1] != 'M') {
        return -1;
    }
    const std::uint32_t header_size = le32(head + 14);
    const std::uint32_t compression = le32(head + 30);
    const auto width = static_cast<std::int32_t>(le32(head + 18));
    const auto height = static_cast<std::int32_t>(le32(head + 22));
    const bool known = header_size == 40 || header_size == 52 || header_size == 56 ||
                       header_size == 64 || header_size == 108 || header_size == 124;
    if (!known || (compression != 1 && compression != 2) || width < 1 || height < 1 ||
        static_cast<std::uint32_t>(width) > max_width ||
        static_cast<std::uint32_t>(height) > max_rows) {
        return -1;
    }
    return static_cast<std::int64_t>(le32(head + 10)) +
           static_cast<std::int64_t>(bmp_rle_max_bytes(static_cast<std::uint32_t>(width),
                                                       static_cast<std::uint32_t>(height)));
}

bool read_bmp_layout(InStream& in, BmpLayout& layout, Status& status) {
    status = {};
    if (!in.seek(0)) {
        status = system_failure(in.name(), in.error());
        return true;
    }
    // The file header, the information header's size and, for every size but the OS/2 one,
    // the 40 bytes that all the longer headers begin with, then the masks that may follow.
    std::uint8_t head[70] = {};
    if (!fetch_bytes(in, head, 18)) {
        return false;
    }
    const std::uint32_t header_size = le32(head + 14);
    const std::uint32_t data_offset = le32(head + 10);
    const bool os2 = header_size == 12;
    if (!os2 && header_size != 40 && header_size != 52 && header_size != 56 && header_size != 64 &&
        header_size != 108 && header_size != 124) {
        return false;
    }
    if (!fetch_bytes(in, head + 18, os2 ? 8 : 36)) {
        return false;
    }
    std::uint32_t compression = 0;
    std::uint32_t colours = 0;
    std::int32_t height = 0;
    if (os2) {
        layout.width = le16(head + 18);
        height = le16(head + 20);
        layout.bits = le16(head + 24);
    } else {
        const auto width = static_cast<std::int32_t>(le32(head + 18));
        if (width < 1) {
            return false;
        }
        layout.width = static_cast<std::uint32_t>(width);
        height = static_cast<std::int32_t>(le32(head + 22));
        layout.bits = le16(head + 28);
        compression = le32(head + 30);
        colours = le32(head + 46);
    }
    layout.top_down = height < 0;
    layout.rows =
        height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
    if (layout.width < 1 || layout.width > max_width || layout.rows < 1 || layout.rows > max_rows) {
        return false;
    }
    const std::uint16_t bits = layout.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return false;
    }
    if (os2 && bits > 8 && bits != 24) {
        return false;
    }
    // Where the masks or the colour table begin: after the header, and after the masks that a
    // 40-byte (or 52-byte) header leaves to the bytes that follow it.
    std::int64_t table_start = 14 + std::int64_t{header_size};
    // The OS/2 2 header gives codes 3 and 4 to its own codings, which are not read.
    const bool os2_v2 = header_size == 64;
    layout.truncate = false;
    layout.masks = {};
    switch (compression) {
    case 0:
        layout.coding = BmpCoding::plain;
        if (bits == 16) {
            layout.coding = BmpCoding::fields;
            layout.masks = {0x7C00, 0x03E0, 0x001F, 0};
            layout.truncate = true;
        } else if (bits == 32) {
            // The fourth byte of a plain 32-bit pixel is not alpha.
            layout.coding = BmpCoding::fields;
            layout.masks = {0xFF0000, 0x00FF00, 0x0000FF, 0};
        }
        break;
    case 1:
    case 2:
        if (bits != (compression == 1 ? 8 : 4) || layout.top_down) {
            return false;
        }
        layout.coding = compression == 1 ? BmpCoding::rle8 : BmpCoding::rle4;
        break;
    case 3:
    case 6: {
        if (os2_v2 || bits < 16) {
            return false;
        }
        const bool alpha = compression == 6 || header_size >= 56;
        const std::size_t mask_bytes = alpha ? 16 : 12;
        // The masks stand right after the 40 bytes, in the header or past its end.
        if (!fetch_bytes(in, head + 54, mask_bytes)) {
            return false;
        }
        table_start = std::max(table_start, 54 + static_cast<std::int64_t>(mask_bytes));
        for (std::size_t k = 0; k < mask_bytes / 4; ++k) {
            layout.masks[k] = le32(head + 54 + 4 * k);
        }
        if (!masks_fit(layout.masks, bits)) {
            return false;
        }
        const std::array<std::uint32_t, 3> rgb{layout.masks[0], layout.masks[1], layout.masks[2]};
        layout.truncate =
            bits == 16 && (rgb == std::array<std::uint32_t, 3>{0xF800, 0x07E0, 0x001F} ||
                           rgb == std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F});
        layout.coding = BmpCoding::fields;
        break;
    }
    default:
        return false;
    }
    // The colour table: 3-byte entries after an OS/2 header, 4-byte ones otherwise; indexed
    // pictures without a count have 2^bits colours.
    const std::int64_t entry = os2 ? 3 : 4;
    std::int64_t count = colours;
    if (bits <= 8 && (os2 || count == 0)) {
        count = std::int64_t{1} << bits;
    }
    if (bits <= 8 && count > std::int64_t{1} << bits) {
        return false;
    }
    const std::int64_t table_end = table_start + entry * count;
    if (std::int64_t{data_offset} < table_end) {
        return false;
    }
    // An offset past the end of the file is a broken header rather than short pixel data.
    // The size is asked only as far as the picture can reach (a pipe is copied no further):
    // the longest coding, or every row's pixels and the padding of all rows but the last.
    const bool coded = layout.coding == BmpCoding::rle8 || layout.coding == BmpCoding::rle4;
    const std::int64_t row = (std::int64_t{layout.width} * bits + 7) / 8;
    const std::int64_t reach =
        coded ? static_cast<std::int64_t>(bmp_rle_max_bytes(layout.width, layout.rows))
              : row + (row + 3) / 4 * 4 * (std::int64_t{layout.rows} - 1);
    const std::int64_t file_size = in.size_up_to(std::int64_t{data_offset} + reach);
    if (file_size < 0) {
        status = system_failure(in.name(), in.error());
        return true;
    }
    if (std::int64_t{data_offset} > file_size) {
        return false;
    }
    if (coded && std::uint64_t{layout.width} * layout.rows >
                     bmp_rle_max_pixels(static_cast<std::uint64_t>(file_size - data_offset))) {
        return false;
    }
    layout.palette.clear();
    if (bits <= 8) {
        if (!in.seek(table_start)) {
            status = system_failure(in.name(), in.error());
            return true;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            std::uint8_t bgr[4];
            if (!fetch_bytes(in, bgr, static_cast<std::size_t>(entry))) {
                status = in.error() != 0 ? system_failure(in.name(), in.error())
                                         : failure(Code::pixel_data_short);
                status.name = in.name();
                return true;
            }
            layout.palette.push_back(Color{bgr[2], bgr[1], bgr[0]});
        }
    }
    layout.data_start = data_offset;
    layout.data_end = file_size;
    return true;
}

} // namespace vexa
