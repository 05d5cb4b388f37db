// SPDX-License-Identifier: MIT
#include "bmp/bmp_output.hpp"

#include "model/rows.hpp"
#include "model/run_context.hpp"

#include <cstring>
#include <new>

namespace vexa {

namespace {

// Writes an indexed picture as an uncompressed BMP. BmpSink::begin picks the packer for the depth,
// allocates one row buffer and writes header and colour table; it must run before the first
// write_row, which packs its indices into that buffer and writes the buffer whole. Rows go out in
// the order they come, so the sign of the format's height has to match that order.
void put_le32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

void pack8(const std::uint8_t* indices, std::uint32_t width, std::uint8_t* row) {
    std::memcpy(row, indices, width);
}

void pack4(const std::uint8_t* indices, std::uint32_t width, std::uint8_t* row) {
    std::uint32_t k = 0;
    // Stops before an unpaired last pixel, which the tail below puts in the high half: indices 1,
    // 2, 3 give 0x12, 0x30.
    for (; k + 1 < width; k += 2) {
        *row++ = static_cast<std::uint8_t>(indices[k] << 4 | indices[k + 1]);
    }
    if (k < width) {
        *row = static_cast<std::uint8_t>(indices[k] << 4);
    }
}

void pack1(const std::uint8_t* indices, std::uint32_t width, std::uint8_t* row) {
    std::uint32_t k = 0;
    for (; k + 8 <= width; k += 8) {
        int held = 0;
        for (std::uint32_t bit = 0; bit < 8; ++bit) {
            // An index above 1 would spill into the bits of the pixels to its left.
            held = held << 1 | indices[k + bit];
        }
        *row++ = static_cast<std::uint8_t>(held);
    }
    // With a width of 10 two pixels remain. Indices 1 and 0 make held 2, and the shift by 6 gives
    // 0x80.
    if (k < width) {
        int held = 0;
        const std::uint32_t left = width - k;
        for (std::uint32_t bit = 0; bit < left; ++bit) {
            held = held << 1 | indices[k + bit];
        }
        *row = static_cast<std::uint8_t>(held << (8 - left));
    }
}

} // namespace

std::size_t stored_row_size(std::int16_t bit, std::uint32_t width) {
    const std::int64_t bytes = row_bytes(bit, static_cast<std::int32_t>(width));
    return static_cast<std::size_t>(bytes + row_padding(bytes));
}

void bmp_header(const OutputFormat& format, std::uint8_t header[54]) {
    // Fields not set below stay 0, among them the compression field, where 0 means uncompressed.
    std::memset(header, 0, 54);
    header[0] = 'B';
    header[1] = 'M';
    const std::int64_t bytes = row_bytes(format.bit, static_cast<std::int32_t>(format.width));
    // Rounds up to a multiple of 4: 5 bytes become 8.
    const std::int64_t padded = (bytes + 3) & ~std::int64_t{3};
    // Sizes are 32-bit fields; a file beyond 4 GB keeps their low 32 bits.
    const auto image_size = static_cast<std::uint32_t>(padded * stored_rows(format.height));
    // The colour table takes 4 bytes per entry, so 256 colours put the pixels at 1078.
    const auto offset = static_cast<std::uint16_t>(4 * format.pal_size + 54);
    put_le32(header + 2, image_size + offset);
    put_le32(header + 10, offset);
    put_le32(header + 14, 40);
    put_le32(header + 18, format.width);
    // The sign is kept: -2 is written as 0xFFFFFFFE, which marks the rows as top-down.
    put_le32(header + 22, static_cast<std::uint32_t>(format.height));
    // The number of planes, which the BMP format fixes at 1.
    header[26] = 1;
    header[28] = static_cast<std::uint8_t>(format.bit);
    header[29] = static_cast<std::uint8_t>(format.bit >> 8);
    put_le32(header + 34, image_size);
    put_le32(header + 46, static_cast<std::uint32_t>(static_cast<std::int32_t>(format.pal_size)));
}

// Null for other depths lets begin refuse the format before anything is written.
RowPacker select_row_packer(std::int16_t bit) {
    switch (bit) {
    case 1:
        return pack1;
    case 4:
        return pack4;
    case 8:
        return pack8;
    default:
        return nullptr;
    }
}

Status BmpSink::begin(const OutputFormat& format, const std::vector<Color>& palette) {
    pack_ = select_row_packer(format.bit);
    // The header counts pal_size colours: a palette of any other size would contradict it.
    if (pack_ == nullptr || palette.size() != static_cast<std::size_t>(format.pal_size)) {
        return failure(Code::internal_error);
    }
    width_ = format.width;
    try {
        // The zero fill matters for the whole run: packers leave the padding bytes alone, so they
        // go out as 0 with each row. Without rows no buffer is needed.
        row_.assign(format.height == 0 ? 0 : stored_row_size(format.bit, width_), 0);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
    std::uint8_t header[54];
    bmp_header(format, header);
    Status status = out_.write(header, sizeof header);
    // The loop tests status first, so a failed header or entry write ends it and is returned.
    for (std::size_t i = 0; status && i < palette.size(); ++i) {
        const std::uint8_t entry[4] = {palette[i].b, palette[i].g, palette[i].r, 0};
        status = out_.write(entry, sizeof entry);
    }
    return status;
}

Status BmpSink::write_row(const std::uint8_t* indices) {
    // Each row overwrites the whole packed part, so nothing of the previous row remains.
    pack_(indices, width_, row_.data());
    return out_.write(row_.data(), row_.size());
}

} // namespace vexa
