// SPDX-License-Identifier: MIT
#include "bmp/pixel_readers.hpp"

#include "cli/messages.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"

namespace vexa {

namespace {

// Unpacker states, shared by the RGB and Ycc readers of one depth.
std::int16_t nibble_phase = 0;
std::int16_t nibble_held = 0;
// Bits already taken from bit_held, 0 to 7; at 0 the next pixel needs a new byte.
std::int16_t bit_count = 0;
std::int16_t bit_held = 0;

// High nibble first: a byte 0xA3 gives 10 and sets the phase to 1, then the next call gives 3
// without touching the stream.
int read_nibble(InStream& in) {
    if (nibble_phase == 0) {
        nibble_held = in.fetch_data();
        nibble_phase = 1;
        return nibble_held >> 4;
    }
    nibble_phase = 0;
    return nibble_held & 0x0F;
}

// Leftmost bit first: 0xA0 gives 1, 0, 1 and then five zeros, with one fetch for the eight calls.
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
    // Whole bytes leave no state to reset, but the end-of-row call must return before the fetches,
    // or it would eat three bytes of the padding or the next row.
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
    // Stored order is blue, green, red. Separate statements fix that order; fetches written as
    // arguments of rgb_to_ycc could be evaluated in any order.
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
        // Drops the low nibble left over by an odd width: at width 3 the second byte holds one
        // pixel, and without this the next row would begin with its unused half.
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
        // At width 10, six bits of the second byte are unused, and a count left at 2 would feed
        // them to the next row.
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

// The run readers: the pixel readers' loops with the byte fetch limited to the buffer.

std::uint32_t run_rgb24(InStream& in, std::uint32_t count, std::int16_t* c1, std::int16_t* c2,
                        std::int16_t* c3) {
    // Only whole pixels count: 8 buffered bytes give 2 pixels and leave 2 bytes in place, so the
    // caller's single pixel call can join them with the byte it fetches next.
    const std::size_t whole = in.buffered() / 3;
    const auto n = static_cast<std::uint32_t>(whole < count ? whole : count);
    const std::uint8_t* p = in.buffered_bytes();
    for (std::uint32_t k = 0; k < n; ++k, p += 3) {
        c3[k] = p[0];
        c2[k] = p[1];
        c1[k] = p[2];
    }
    // The loop read through p without moving the stream, so the bytes used are taken here, after
    // the last read of them.
    in.take_buffered(3 * std::size_t{n});
    return n;
}

std::uint32_t run_ycc24(InStream& in, std::uint32_t count, std::int16_t* c1, std::int16_t* c2,
                        std::int16_t* c3) {
    const std::size_t whole = in.buffered() / 3;
    const auto n = static_cast<std::uint32_t>(whole < count ? whole : count);
    const std::uint8_t* p = in.buffered_bytes();
    for (std::uint32_t k = 0; k < n; ++k, p += 3) {
        rgb_to_ycc(p[2], p[1], p[0], &c1[k], &c2[k], &c3[k]);
    }
    in.take_buffered(3 * std::size_t{n});
    return n;
}

template <bool ycc>
std::uint32_t run_indexed8(InStream& in, std::uint32_t count, std::int16_t* c1, std::int16_t* c2,
                           std::int16_t* c3) {
    const std::size_t held = in.buffered();
    const auto n = static_cast<std::uint32_t>(held < count ? held : count);
    const std::uint8_t* p = in.buffered_bytes();
    for (std::uint32_t k = 0; k < n; ++k) {
        if constexpr (ycc) {
            store_ycc(p[k], &c1[k], &c2[k], &c3[k]);
        } else {
            store_rgb(p[k], &c1[k], &c2[k], &c3[k]);
        }
    }
    in.take_buffered(n);
    return n;
}

// Works on the same nibble_phase and nibble_held as read_nibble, so runs and single pixel calls
// can alternate in mid byte: after one pixel call on 0xA3, the run starts with 3.
template <bool ycc>
std::uint32_t run_indexed4(InStream& in, std::uint32_t count, std::int16_t* c1, std::int16_t* c2,
                           std::int16_t* c3) {
    const std::uint8_t* p = in.buffered_bytes();
    std::size_t held = in.buffered();
    std::uint32_t k = 0;
    for (; k < count; ++k) {
        int index = 0;
        if (nibble_phase == 0) {
            // Tested before the phase changes, so the pixel call that follows still fetches. A
            // pending low nibble needs no byte and is delivered even from an empty buffer.
            if (held == 0) {
                break;
            }
            nibble_held = *p++;
            --held;
            nibble_phase = 1;
            index = nibble_held >> 4;
        } else {
            nibble_phase = 0;
            index = nibble_held & 0x0F;
        }
        if constexpr (ycc) {
            store_ycc(index, &c1[k], &c2[k], &c3[k]);
        } else {
            store_rgb(index, &c1[k], &c2[k], &c3[k]);
        }
    }
    // held now counts the bytes left over, so the difference is what p passed. A byte with only
    // its high nibble used counts as taken, since nibble_held keeps the rest.
    in.take_buffered(in.buffered() - held);
    return k;
}

template <bool ycc>
std::uint32_t run_indexed1(InStream& in, std::uint32_t count, std::int16_t* c1, std::int16_t* c2,
                           std::int16_t* c3) {
    const std::uint8_t* p = in.buffered_bytes();
    std::size_t held = in.buffered();
    std::uint32_t k = 0;
    for (; k < count; ++k) {
        // Up to seven pixels can come from bit_held alone; a byte is needed only at count 0, and
        // with none buffered the loop stops with the state unchanged.
        if (bit_count == 0) {
            if (held == 0) {
                break;
            }
            bit_held = *p++;
            --held;
        }
        const int index = (bit_held & 0x80) != 0 ? 1 : 0;
        bit_held = static_cast<std::int16_t>((bit_held << 1) & 0xFF);
        bit_count = static_cast<std::int16_t>((bit_count + 1) & 7);
        if constexpr (ycc) {
            store_ycc(index, &c1[k], &c2[k], &c3[k]);
        } else {
            store_rgb(index, &c1[k], &c2[k], &c3[k]);
        }
    }
    in.take_buffered(in.buffered() - held);
    return k;
}

// The row decoders: the pixel readers' unpacking on a row's bytes.

template <bool ycc>
void decode24(const std::uint8_t* row, std::uint32_t first, std::uint32_t count, std::int16_t* c1,
              std::int16_t* c2, std::int16_t* c3) {
    // Widened before the multiplication, so that the offset of a far pixel does not wrap at 32
    // bits where size_t is 64 bits.
    const std::uint8_t* p = row + 3 * std::size_t{first};
    for (std::uint32_t k = 0; k < count; ++k, p += 3) {
        if constexpr (ycc) {
            rgb_to_ycc(p[2], p[1], p[0], &c1[k], &c2[k], &c3[k]);
        } else {
            c3[k] = p[0];
            c2[k] = p[1];
            c1[k] = p[2];
        }
    }
}

template <bool ycc>
inline void store_index(int index, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    if constexpr (ycc) {
        store_ycc(index, c1, c2, c3);
    } else {
        store_rgb(index, c1, c2, c3);
    }
}

template <bool ycc>
void decode8(const std::uint8_t* row, std::uint32_t first, std::uint32_t count, std::int16_t* c1,
             std::int16_t* c2, std::int16_t* c3) {
    for (std::uint32_t k = 0; k < count; ++k) {
        store_index<ycc>(row[first + k], &c1[k], &c2[k], &c3[k]);
    }
}

template <bool ycc>
void decode4(const std::uint8_t* row, std::uint32_t first, std::uint32_t count, std::int16_t* c1,
             std::int16_t* c2, std::int16_t* c3) {
    for (std::uint32_t k = 0; k < count; ++k) {
        // Position in the row rather than in the run decides byte and nibble, so nothing carries
        // over between calls: x = 5 reads row[2] and takes its low nibble.
        const std::uint32_t x = first + k;
        const int byte = row[x / 2];
        store_index<ycc>(x % 2 == 0 ? byte >> 4 : byte & 0x0F, &c1[k], &c2[k], &c3[k]);
    }
}

template <bool ycc>
void decode1(const std::uint8_t* row, std::uint32_t first, std::uint32_t count, std::int16_t* c1,
             std::int16_t* c2, std::int16_t* c3) {
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t x = first + k;
        // x = 10 reads row[1] and shifts it right by 5, which brings the third bit from the left
        // down to bit 0.
        store_index<ycc>((row[x / 8] >> (7 - x % 8)) & 1, &c1[k], &c2[k], &c3[k]);
    }
}

} // namespace

std::int64_t row_bytes(std::int16_t bit_type, std::int32_t width) {
    // Widened first, since 3 * width can pass the 32-bit range.
    const std::int64_t w = width;
    switch (bit_type) {
    case 1:
        // Rounds up to whole bytes: 10 pixels give 17 / 8 = 2.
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

// Depth and width come from in_image, so both must be filled in beforehand. With 24 bits and width
// 5, a row has 15 bytes and the padding is 1.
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
        err_write(texts().internal_error);
        end_run(1);
    }
    *padding = row_padding(row_bytes(in_image.bit_type, in_image.width));
}

void select_pixel_readers(std::int16_t want_ycc, PixelReader* reader, PixelRunReader* run,
                          std::int16_t* padding) {
    // Sends a depth other than 1, 4, 8 or 24 to end_run, which leaves the default below to the
    // 24-bit case.
    select_pixel_reader(want_ycc, reader, padding);
    const bool ycc = want_ycc != 0;
    switch (in_image.bit_type) {
    case 1:
        *run = ycc ? run_indexed1<true> : run_indexed1<false>;
        break;
    case 4:
        *run = ycc ? run_indexed4<true> : run_indexed4<false>;
        break;
    case 8:
        *run = ycc ? run_indexed8<true> : run_indexed8<false>;
        break;
    default:
        *run = ycc ? run_ycc24 : run_rgb24;
        break;
    }
}

void select_row_decoder(std::int16_t want_ycc, RowDecoder* decoder, std::int16_t* padding) {
    // Not handed out: the call is made for its depth check and the padding.
    PixelReader reader = nullptr;
    select_pixel_reader(want_ycc, &reader, padding);
    const bool ycc = want_ycc != 0;
    switch (in_image.bit_type) {
    case 1:
        *decoder = ycc ? decode1<true> : decode1<false>;
        break;
    case 4:
        *decoder = ycc ? decode4<true> : decode4<false>;
        break;
    case 8:
        *decoder = ycc ? decode8<true> : decode8<false>;
        break;
    default:
        *decoder = ycc ? decode24<true> : decode24<false>;
        break;
    }
}

// The unpacker states outlive a pass. One abandoned in mid row would otherwise leave a phase or
// count that makes the next image start on old bits.
void reset_pixel_readers() {
    nibble_phase = nibble_held = bit_count = bit_held = 0;
}

} // namespace vexa
