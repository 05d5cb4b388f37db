// SPDX-License-Identifier: MIT
#include "model/rows.hpp"

#include "model/run_context.hpp"

#include <new>
#include <stdexcept>

namespace vexa {

namespace {

// Unpacks stored pixel rows into three 16-bit planes, either R, G, B or Ycc, and separately loads
// a whole picture into memory. select_row_decoder settles the format and colour space once and
// hands back a matching template instance, so the pixel loops never test either again. Indexed
// formats go through store_index, which copies from the palette planes of the ImageDesc, so its
// Ycc planes must already agree with its RGB bytes when Ycc is wanted. The decoders keep no state
// between calls. read_whole uses none of them: it stores the source's rows undecoded.
template <bool ycc>
inline void store_index(const ImageDesc& image, int index, std::int16_t* c1, std::int16_t* c2,
                        std::int16_t* c3) {
    if constexpr (ycc) {
        *c1 = image.pal_y[index];
        *c2 = image.pal_cr[index];
        *c3 = image.pal_cb[index];
    } else {
        *c1 = image.pal_r[index];
        *c2 = image.pal_g[index];
        *c3 = image.pal_b[index];
    }
}

// red_at: where red stands in a pixel's three bytes (2 for blue, green, red).
template <bool ycc, int red_at>
void decode24(const ImageDesc&, const std::uint8_t* row, std::uint32_t first, std::uint32_t count,
              std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    // Widening first before the multiplication lets the byte offset exceed 32 bits where size_t is
    // wider.
    const std::uint8_t* p = row + 3 * std::size_t{first};
    for (std::uint32_t k = 0; k < count; ++k, p += 3) {
        const std::int16_t r = p[red_at];
        const std::int16_t g = p[1];
        // Green is the middle byte in both orders, so blue mirrors red: red_at 0 puts blue at 2,
        // red_at 2 puts it at 0.
        const std::int16_t b = p[2 - red_at];
        if constexpr (ycc) {
            rgb_to_ycc(r, g, b, &c1[k], &c2[k], &c3[k]);
        } else {
            c1[k] = r;
            c2[k] = g;
            c3[k] = b;
        }
    }
}

template <bool ycc>
void decode32(const ImageDesc& image, const std::uint8_t* row, std::uint32_t first,
              std::uint32_t count, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    const std::uint8_t* p = row + 4 * std::size_t{first};
    for (std::uint32_t k = 0; k < count; ++k, p += 4) {
        // The comparison is strict: with a threshold of 128, alpha 127 is transparent and 128 is
        // opaque; a threshold of 0 makes no pixel transparent.
        if (p[3] < image.alpha_threshold) {
            c1[k] = transparent_mark;
            c2[k] = 0;
            c3[k] = 0;
        } else if constexpr (ycc) {
            rgb_to_ycc(p[0], p[1], p[2], &c1[k], &c2[k], &c3[k]);
        } else {
            c1[k] = p[0];
            c2[k] = p[1];
            c3[k] = p[2];
        }
    }
}

template <bool ycc>
void decode8(const ImageDesc& image, const std::uint8_t* row, std::uint32_t first,
             std::uint32_t count, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    for (std::uint32_t k = 0; k < count; ++k) {
        // A byte index cannot pass 255 and the palette planes have 256 entries, so no range check
        // is needed.
        store_index<ycc>(image, row[first + k], &c1[k], &c2[k], &c3[k]);
    }
}

template <bool ycc>
void decode4(const ImageDesc& image, const std::uint8_t* row, std::uint32_t first,
             std::uint32_t count, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t x = first + k;
        const int byte = row[x / 2];
        // The left pixel sits in the high half: byte 0x3A gives index 3, then 10.
        store_index<ycc>(image, x % 2 == 0 ? byte >> 4 : byte & 0x0F, &c1[k], &c2[k], &c3[k]);
    }
}

template <bool ycc>
void decode1(const ImageDesc& image, const std::uint8_t* row, std::uint32_t first,
             std::uint32_t count, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3) {
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t x = first + k;
        // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
        store_index<ycc>(image, (row[x / 8] >> (7 - x % 8)) & 1, &c1[k], &c2[k], &c3[k]);
    }
}

template <bool ycc> RowDecoder decoder_for(PixelFormat format) {
    switch (format) {
    case PixelFormat::index1:
        return decode1<ycc>;
    case PixelFormat::index4:
        return decode4<ycc>;
    case PixelFormat::index8:
        return decode8<ycc>;
    case PixelFormat::rgb8:
        return decode24<ycc, 0>;
    case PixelFormat::rgba8:
        return decode32<ycc>;
    case PixelFormat::bgr8:
        break;
    }
    return decode24<ycc, 2>;
}

} // namespace

RowDecoder select_row_decoder(PixelFormat format, bool want_ycc) {
    return want_ycc ? decoder_for<true>(format) : decoder_for<false>(format);
}

std::int16_t format_bits(PixelFormat format) {
    switch (format) {
    case PixelFormat::index1:
        return 1;
    case PixelFormat::index4:
        return 4;
    case PixelFormat::index8:
        return 8;
    case PixelFormat::rgba8:
        return 32;
    case PixelFormat::rgb8:
    case PixelFormat::bgr8:
        break;
    }
    return 24;
}

// Partial bytes round up: 10 pixels take 2 bytes at 1 bit, and 5 pixels take 3 at 4 bits. An
// unlisted depth yields 0.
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
    case 32:
        return 4 * w;
    default:
        return 0;
    }
}

// Reading starts wherever the source stands, as nothing here rewinds it; a failed row discards the
// partial image.
Expected<Image> read_whole(RowSource& source) {
    const SourceInfo& info = source.info();
    Image image;
    image.width = info.width;
    image.height = info.height;
    image.format = info.format;
    image.order = info.order;
    image.palette = info.palette;
    const std::size_t bytes = row_size(info.format, info.width);
    try {
        // A size beyond the vector's limit throws length_error, a failed allocation bad_alloc;
        // both become a Status.
        image.pixels.assign(bytes * info.height, 0);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    } catch (const std::length_error&) {
        return out_of_memory();
    }
    for (std::uint32_t k = 0; k < info.height; ++k) {
        // Rows in memory run from the top down; a bottom-up source gives the last one first.
        const std::uint32_t y = info.order == RowOrder::bottom_up ? info.height - 1 - k : k;
        // For height 3, a bottom-up source fills y = 2, 1, 0.
        if (Status status = source.read_row(image.pixels.data() + bytes * y); !status) {
            return status;
        }
    }
    return image;
}

} // namespace vexa
