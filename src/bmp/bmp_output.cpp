// SPDX-License-Identifier: MIT
#include "bmp/bmp_output.hpp"

#include "bmp/pixel_readers.hpp"
#include "cli/messages.hpp"
#include "palette/color_model.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"

namespace vexa {

namespace {

// Packer states of the 4-bit and 1-bit writers.
std::int16_t nibble_phase = 0;
std::int16_t nibble_held = 0;
std::int16_t bit_count = 0;
std::int16_t bit_held = 0;

void put_le32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

void write_index8(OutStream& out, std::int16_t index) {
    if (index >= 0) {
        out.put(static_cast<std::uint8_t>(index));
    }
}

void write_index4(OutStream& out, std::int16_t index) {
    if (index < 0) {
        if (nibble_phase == 1) {
            out.put(static_cast<std::uint8_t>(nibble_held));
        }
        nibble_phase = 0;
        return;
    }
    if (nibble_phase == 0) {
        nibble_held = static_cast<std::int16_t>(index << 4);
        nibble_phase = 1;
        return;
    }
    nibble_held = static_cast<std::int16_t>(nibble_held | index);
    out.put(static_cast<std::uint8_t>(nibble_held));
    nibble_phase = 0;
}

void write_index1(OutStream& out, std::int16_t index) {
    if (index < 0) {
        if (bit_count != 0) {
            out.put(static_cast<std::uint8_t>(bit_held << (8 - bit_count)));
        }
        bit_count = 0;
        bit_held = 0;
        return;
    }
    bit_held = static_cast<std::int16_t>(((bit_held << 1) | index) & 0xFF);
    if (++bit_count == 8) {
        out.put(static_cast<std::uint8_t>(bit_held));
        bit_held = 0;
        bit_count = 0;
    }
}

// The run writers: what the pixel writers do for each index, with whole bytes packed at once
// between a partly filled byte at either end. The held value of a packer is read only while a
// byte is partly filled, so the whole bytes need not keep it.
void write_run8(OutStream& out, const std::int16_t* indices, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) {
        write_index8(out, indices[k]);
    }
}

void write_run4(OutStream& out, const std::int16_t* indices, std::uint32_t count) {
    std::uint32_t k = 0;
    if (nibble_phase == 1 && count > 0) {
        write_index4(out, indices[k++]);
    }
    for (; k + 1 < count; k += 2) {
        out.put(static_cast<std::uint8_t>(indices[k] << 4 | indices[k + 1]));
    }
    if (k < count) {
        write_index4(out, indices[k]);
    }
}

void write_run1(OutStream& out, const std::int16_t* indices, std::uint32_t count) {
    std::uint32_t k = 0;
    while (bit_count != 0 && k < count) {
        write_index1(out, indices[k++]);
    }
    for (; k + 8 <= count; k += 8) {
        int held = 0;
        for (std::uint32_t bit = 0; bit < 8; ++bit) {
            held = ((held << 1) | indices[k + bit]) & 0xFF;
        }
        out.put(static_cast<std::uint8_t>(held));
    }
    while (k < count) {
        write_index1(out, indices[k++]);
    }
}

} // namespace

void write_bmp_header(OutStream& out) {
    std::uint8_t header[54] = {'B', 'M'};
    const std::int64_t bytes = row_bytes(out_image.bit_type, out_image.width);
    const std::int64_t padded = (bytes + 3) & ~std::int64_t{3};
    // Sizes are 32-bit fields; a file beyond 4 GB keeps their low 32 bits.
    const auto image_size = static_cast<std::uint32_t>(padded * stored_rows(out_image.height));
    const auto offset = static_cast<std::uint16_t>(4 * out_image.pal_size + 54);
    put_le32(header + 2, image_size + offset);
    put_le32(header + 10, offset);
    put_le32(header + 14, 40);
    put_le32(header + 18, static_cast<std::uint32_t>(out_image.width));
    put_le32(header + 22, static_cast<std::uint32_t>(out_image.height));
    header[26] = 1;
    header[28] = static_cast<std::uint8_t>(out_image.bit_type);
    header[29] = static_cast<std::uint8_t>(out_image.bit_type >> 8);
    put_le32(header + 34, image_size);
    put_le32(header + 46,
             static_cast<std::uint32_t>(static_cast<std::int32_t>(out_image.pal_size)));
    for (const std::uint8_t byte : header) {
        out.put(byte);
    }
}

void write_bmp_palette(OutStream& out) {
    for (int i = 0; i < out_image.pal_size; ++i) {
        out.put(out_image.pal_b[i]);
        out.put(out_image.pal_g[i]);
        out.put(out_image.pal_r[i]);
        out.put(0);
    }
}

void select_pixel_writer(PixelWriter* writer, std::int16_t* padding) {
    switch (out_image.bit_type) {
    case 1:
        *writer = write_index1;
        break;
    case 4:
        *writer = write_index4;
        break;
    case 8:
        *writer = write_index8;
        break;
    default:
        err_write(texts().internal_error);
        end_run(1);
    }
    *padding = row_padding(row_bytes(out_image.bit_type, out_image.width));
}

void select_pixel_writers(PixelWriter* writer, PixelRunWriter* run, std::int16_t* padding) {
    select_pixel_writer(writer, padding);
    switch (out_image.bit_type) {
    case 1:
        *run = write_run1;
        break;
    case 4:
        *run = write_run4;
        break;
    default:
        *run = write_run8;
        break;
    }
}

void reset_pixel_writers() {
    nibble_phase = nibble_held = bit_count = bit_held = 0;
}

} // namespace vexa
