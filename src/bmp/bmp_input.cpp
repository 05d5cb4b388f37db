// SPDX-License-Identifier: MIT
#include "bmp/bmp_input.hpp"

#include "bmp/pixel_readers.hpp"
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/color_model.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"

namespace vexa {

namespace {

[[noreturn]] void refuse(const char* format) {
    err_printf(format, settings.infile);
    end_run(1);
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Bytes missing at the end of the file read as 0xFF, so a short file is judged by them.
std::uint8_t fetch_or_ff(InStream& in) {
    const int byte = in.fetch();
    return byte < 0 ? 0xFF : static_cast<std::uint8_t>(byte);
}

// The file must hold every row's pixel bytes; only the last row's padding may be missing.
void check_pixel_data_present(InStream& in) {
    const std::int64_t rows = stored_rows(in_image.height);
    if (rows == 0) {
        return;
    }
    const std::int64_t bytes = row_bytes(in_image.bit_type, in_image.width);
    const std::int64_t stored_row = bytes + row_padding(bytes);
    const std::int64_t available = in.size() - in.tell();
    // Compared by division: (rows - 1) x stored_row can pass 64 bits for an absurd header.
    if (available < bytes || (rows > 1 && (available - bytes) / (rows - 1) < stored_row)) {
        refuse(texts().pixel_data_short);
    }
}

} // namespace

void report_pixel_data_short(const char* name) {
    err_printf(texts().pixel_data_short, name);
    end_run(1);
}

void read_bmp_header(InStream& in) {
    std::uint8_t header[54];
    for (std::uint8_t& byte : header) {
        byte = fetch_or_ff(in);
    }
    if (header[0] != 'B' || header[1] != 'M') {
        refuse(texts().not_bmp);
    }
    if (le32(header + 14) != 40) {
        refuse(texts().unsupported_bmp);
    }
    if (le32(header + 30) != 0) {
        refuse(texts().compressed_bmp);
    }
    in_image.width = static_cast<std::int32_t>(le32(header + 18));
    in_image.height = static_cast<std::int32_t>(le32(header + 22));
    in_image.bit_type = static_cast<std::int16_t>(le16(header + 28));
    in_image.pal_size = static_cast<std::int16_t>(le16(header + 46));
    if (in_image.pal_size == 0 && in_image.bit_type < 24) {
        // 2 to the power of the depth; a depth that is not 1, 4 or 8 is refused below anyway.
        const int depth = in_image.bit_type;
        in_image.pal_size = static_cast<std::int16_t>(depth >= 0 && depth < 16 ? 1 << depth : 0);
    }
    // The offset check is 16-bit arithmetic, sign-extended: a count of -1 wants 50.
    const auto offset = static_cast<std::int16_t>(54 + 4 * in_image.pal_size);
    if (static_cast<std::uint32_t>(static_cast<std::int32_t>(offset)) != le32(header + 10)) {
        refuse(texts().unsupported_bmp);
    }
}

void read_bmp_palette(InStream& in) {
    const std::int16_t depth = in_image.bit_type;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
        refuse(texts().unsupported_bmp);
    }
    if (in_image.pal_size > 256) {
        refuse(texts().unsupported_bmp);
    }
    for (int i = 0; i < in_image.pal_size; ++i) {
        in_image.pal_b[i] = fetch_or_ff(in);
        in_image.pal_g[i] = fetch_or_ff(in);
        in_image.pal_r[i] = fetch_or_ff(in);
        fetch_or_ff(in);
        refresh_ycc(&in_image, i);
    }
    if (in_image.width < 1) {
        refuse(texts().unsupported_bmp);
    }
    check_pixel_data_present(in);
}

} // namespace vexa
