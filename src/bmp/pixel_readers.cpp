#include "bmp/pixel_readers.hpp"

#include "cli/messages.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"

namespace vexa {

namespace {

// Unpacker states, shared by the RGB and Ycc readers of one depth.
std::int16_t nibble_phase = 0;
std::int16_t nibble_held = 0;
std::int16_t bit_count = 0;
std::int16_t bit_held = 0;

int read_nibble(InStream& in) {
    if (nibble_phase == 0) {
        nibble_held = in.fetch_data();
        nibble_phase = 1;
        return nibble_held >> 4;
    }
    nibble_phase = 0;
    return nibble_held & 0x0F;
}

int read_bit(InStream& in) {
    if (bit_count == 0) {
        bit_held = in.fetch_data();
    }
    const int bit = (bit_held & 0x80) != 0 ? 1 : 0;
    bit_held = static_cast<std::int16_t>((bit_held << 1) & 0xFF);
    bit_count = static_cast<std::int16_t>((bit_count + 1) & 7);
    return bit;
}

void store_rgb(int index, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    *c1 = in_image.pal_r[index];
    *c2 = in_image.pal_g[index];
    *c3 = in_image.pal_b[index];
}

void store_ycc(int index, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    *c1 = in_image.pal_y[index];
    *c2 = in_image.pal_cr[index];
    *c3 = in_image.pal_cb[index];
}

void read_rgb24(InStream& in, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    if (c1 == nullptr) {
        return;
    }
    *c3 = in.fetch_data();
    *c2 = in.fetch_data();
    *c1 = in.fetch_data();
}

void read_ycc24(InStream& in, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    if (c1 == nullptr) {
        return;
    }
    const std::int16_t b = in.fetch_data();
    const std::int16_t g = in.fetch_data();
    const std::int16_t r = in.fetch_data();
    rgb_to_ycc(r, g, b, c1, c2, c3);
}

void read_rgb8(InStream& in, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    if (c1 != nullptr) {
        store_rgb(in.fetch_data(), c1, c2, c3);
    }
}

void read_ycc8(InStream& in, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    if (c1 != nullptr) {
        store_ycc(in.fetch_data(), c1, c2, c3);
    }
}

void read_rgb4(InStream& in, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    if (c1 == nullptr) {
        nibble_phase = 0;
        return;
    }
    store_rgb(read_nibble(in), c1, c2, c3);
}

void read_ycc4(InStream& in, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    if (c1 == nullptr) {
        nibble_phase = 0;
        return;
    }
    store_ycc(read_nibble(in), c1, c2, c3);
}

void read_rgb1(InStream& in, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    if (c1 == nullptr) {
        bit_count = 0;
        return;
    }
    store_rgb(read_bit(in), c1, c2, c3);
}

void read_ycc1(InStream& in, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    if (c1 == nullptr) {
        bit_count = 0;
        return;
    }
    store_ycc(read_bit(in), c1, c2, c3);
}

} // namespace

std::int64_t row_bytes(std::int16_t bit_type, std::int32_t width) {
    const std::int64_t w = width;
    switch (bit_type) {
    case 1:
        return (w + 7) / 8;
    case 4:
        return (w + 1) / 2;
    case 8:
        return w;
    case 24:
        return 3 * w;
    default:
        return 0;
    }
}

void select_pixel_reader(std::int16_t want_ycc, PixelReader* reader, std::int16_t* padding) {
    const bool ycc = want_ycc != 0;
    switch (in_image.bit_type) {
    case 1:
        *reader = ycc ? read_ycc1 : read_rgb1;
        break;
    case 4:
        *reader = ycc ? read_ycc4 : read_rgb4;
        break;
    case 8:
        *reader = ycc ? read_ycc8 : read_rgb8;
        break;
    case 24:
        *reader = ycc ? read_ycc24 : read_rgb24;
        break;
    default:
        err_write(msg::internal_error);
        end_run(1);
    }
    *padding = row_padding(row_bytes(in_image.bit_type, in_image.width));
}

void reset_pixel_readers() {
    nibble_phase = nibble_held = bit_count = bit_held = 0;
}

} // namespace vexa
