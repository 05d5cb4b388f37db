// SPDX-License-Identifier: MIT
#include "support/bmp_builder.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace vexa::test {

namespace {

// Appends the low 16 bits of x, low byte first; higher bits are dropped without notice, and put32
// relies on this layout for both of its halves.
void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Reads four bytes, low byte first, with no bounds check, so the caller must already know that at
// + 3 lies inside v. Each byte is widened before its shift, which keeps the shift by 24 out of
// signed arithmetic.
std::uint32_t get32(const std::vector<std::uint8_t>& v, size_t at) {
    return static_cast<std::uint32_t>(v[at]) | static_cast<std::uint32_t>(v[at + 1]) << 8 |
           static_cast<std::uint32_t>(v[at + 2]) << 16 |
           static_cast<std::uint32_t>(v[at + 3]) << 24;
}

} // namespace

// Rounds the row's bits up to whole bytes: 5 pixels at 4 bits are 20 bits, and (20 + 7) / 8 gives
// 3 bytes. A negative width counts as zero.
std::size_t bmp_row_bytes(std::int32_t width, int bits) {
    const auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
    return (w * static_cast<std::size_t>(bits) + 7) / 8;
}

std::size_t bmp_stride(std::int32_t width, int bits) {
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 9 bytes (3 pixels at 24
    // bits) become 12, while 12 stay 12.
    return (bmp_row_bytes(width, bits) + 3) & ~std::size_t{3};
}

// Writes the 54 header bytes, the colour table and then the rows in the order of spec.pixels. The
// overrides change only the header fields they belong to: the bytes that follow are laid out from
// the palette, the size and the depth, whatever the header claims.
std::vector<std::uint8_t> build_bmp(const BmpSpec& spec) {
    const int bits = spec.bit_count;
    // Widened to 64 bits before the sign is turned, because the lowest 32-bit height has no
    // positive counterpart in 32 bits.
    const std::size_t rows = static_cast<std::size_t>(
        spec.height < 0 ? -static_cast<std::int64_t>(spec.height) : spec.height);
    const std::size_t width = static_cast<std::size_t>(spec.width < 0 ? 0 : spec.width);
    // Depths other than 1, 4, 8 and 24 have no packing here. Their stride of 0 makes both size
    // fields leave out pixel data and ends the file after the colour table.
    const std::size_t stride =
        (bits == 1 || bits == 4 || bits == 8 || bits == 24) ? bmp_stride(spec.width, bits) : 0;
    const auto palette_bytes = static_cast<std::uint32_t>(4 * spec.palette.size());
    std::vector<std::uint8_t> v;
    // A signature shorter than two characters is filled up with zero bytes, so the later fields
    // keep their offsets.
    v.push_back(static_cast<std::uint8_t>(spec.signature.size() > 0 ? spec.signature[0] : 0));
    v.push_back(static_cast<std::uint8_t>(spec.signature.size() > 1 ? spec.signature[1] : 0));
    put32(v, static_cast<std::uint32_t>(54 + palette_bytes + stride * rows));
    put32(v, 0);
    // Any value from 0 up replaces the default offset, so 0 itself can be written; only a negative
    // one means unset. With 16 palette entries the default is 54 + 64 = 118.
    put32(v, spec.off_bits >= 0 ? static_cast<std::uint32_t>(spec.off_bits) : 54 + palette_bytes);
    put32(v, spec.header_size);
    put32(v, static_cast<std::uint32_t>(spec.width));
    put32(v, static_cast<std::uint32_t>(spec.height));
    put16(v, 1);
    put16(v, spec.bit_count);
    put32(v, spec.compression);
    put32(v, static_cast<std::uint32_t>(stride * rows));
    put32(v, 0);
    put32(v, 0);
    put32(v, spec.clr_used >= 0 ? static_cast<std::uint32_t>(spec.clr_used)
                                : static_cast<std::uint32_t>(spec.palette.size()));
    put32(v, 0);
    for (const Rgb& c : spec.palette) {
        v.push_back(c.b);
        v.push_back(c.g);
        v.push_back(c.r);
        v.push_back(0);
    }
    // Also taken for a width of zero or less, where the rows would hold no bytes.
    if (stride == 0) {
        return v;
    }
    for (std::size_t row = 0; row < rows; ++row) {
        // The line starts out as padding bytes and its pixel part is then cleared. The clearing
        // matters at 4 and 1 bits, where pixels are ORed in and would otherwise mix with the
        // padding value.
        std::vector<std::uint8_t> line(stride, spec.padding_byte);
        std::fill(line.begin(),
                  line.begin() + static_cast<std::ptrdiff_t>(bmp_row_bytes(spec.width, bits)), 0);
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t k = row * width + x;
            // Pixels missing from the end of the list are written as 0, so a spec may give only
            // the first few, or none.
            const std::uint32_t value = k < spec.pixels.size() ? spec.pixels[k] : 0;
            switch (bits) {
            case 24:
                // The value is 0xRRGGBB, so its low byte, blue, comes first in the file.
                line[3 * x] = static_cast<std::uint8_t>(value);
                line[3 * x + 1] = static_cast<std::uint8_t>(value >> 8);
                line[3 * x + 2] = static_cast<std::uint8_t>(value >> 16);
                break;
            case 8:
                line[x] = static_cast<std::uint8_t>(value);
                break;
            case 4:
                // The left pixel of a pair takes the high four bits: x = 4 goes to the top half of
                // byte 2 and x = 5 to its bottom half. Bits of value above the low four are masked
                // off so that they cannot spill into the neighbour.
                line[x / 2] =
                    static_cast<std::uint8_t>(line[x / 2] | ((value & 15) << (x % 2 == 0 ? 4 : 0)));
                break;
            case 1:
                // The leftmost pixel takes bit 7: x = 10 lands in byte 1 at bit 7 - 2 = 5.
                line[x / 8] = static_cast<std::uint8_t>(line[x / 8] | ((value & 1) << (7 - x % 8)));
                break;
            default:
                break;
            }
        }
        v.insert(v.end(), line.begin(), line.end());
    }
    return v;
}

// Checks each length before reading the part it covers, and sets ok only at the end. After an
// error, the fields read up to that point stay filled in, so callers must look at ok first.
DecodedBmp decode_bmp(const std::vector<std::uint8_t>& bytes) {
    DecodedBmp d;
    // With 54 bytes present, all the fixed header fields read below are in range.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
        d.error = "no BMP header";
        return d;
    }
    d.file_size = get32(bytes, 2);
    d.off_bits = get32(bytes, 10);
    d.width = static_cast<std::int32_t>(get32(bytes, 18));
    d.height = static_cast<std::int32_t>(get32(bytes, 22));
    d.bit_count = static_cast<std::uint16_t>(bytes[28] | bytes[29] << 8);
    d.image_size = get32(bytes, 34);
    d.clr_used = get32(bytes, 46);
    // The table's length comes from clr_used alone; a count of 0 gives an empty palette and is not
    // taken as the full table for the depth.
    if (bytes.size() < 54 + 4 * static_cast<std::size_t>(d.clr_used)) {
        d.error = "short palette";
        return d;
    }
    for (std::uint32_t i = 0; i < d.clr_used; ++i) {
        const std::size_t at = 54 + 4 * i;
        d.palette.push_back(Rgb{bytes[at + 2], bytes[at + 1], bytes[at]});
    }
    const int bits = d.bit_count;
    const std::size_t rows =
        static_cast<std::size_t>(d.height < 0 ? -static_cast<std::int64_t>(d.height) : d.height);
    const std::size_t stride = bmp_stride(d.width, bits);
    if (bytes.size() < d.off_bits + stride * rows) {
        d.error = "short pixel data";
        return d;
    }
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t base = d.off_bits + row * stride;
        for (std::int32_t x = 0; x < d.width; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            // Depths other than 8, 4 and 1 leave 0 for each pixel.
            int index = 0;
            if (bits == 8) {
                index = bytes[base + ux];
            } else if (bits == 4) {
                index = (bytes[base + ux / 2] >> (ux % 2 == 0 ? 4 : 0)) & 15;
            } else if (bits == 1) {
                index = (bytes[base + ux / 8] >> (7 - ux % 8)) & 1;
            }
            d.indices.push_back(index);
        }
    }
    d.ok = true;
    return d;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
    struct stat info {};
    // True for whatever stat can find at the path, a directory included.
    return stat(path.c_str(), &info) == 0;
}

BmpSpec gradient_picture(int bits, std::int32_t width, std::int32_t height, std::mt19937& rng,
                         const std::function<std::uint32_t(std::int32_t, std::mt19937&)>& blue) {
    BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bit_count = static_cast<std::uint16_t>(bits);
    for (int i = 0; bits != 24 && i < (1 << bits); ++i) {
        // Braced initialisers are evaluated left to right, so red, green and blue take their draws
        // in that order and a seeded rng gives the same table again.
        spec.palette.push_back(Rgb{static_cast<std::uint8_t>(rng()),
                                   static_cast<std::uint8_t>(rng()),
                                   static_cast<std::uint8_t>(rng())});
    }
    const std::int32_t rows = height < 0 ? -height : height;
    for (std::int32_t y = 0; y < rows; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            if (bits != 24) {
                spec.pixels.push_back(static_cast<std::uint32_t>(rng() % (1u << bits)));
                continue;
            }
            // Scaled by width, not width - 1, so 255 is not reached: a width of 4 gives 0, 63, 127
            // and 191.
            const auto r = static_cast<std::uint32_t>(x * 255 / width);
            const auto g = static_cast<std::uint32_t>(y * 255 / rows);
            // The blue value is ORed in unmasked and must stay within 0 to 255, or it would change
            // green. Below 24 bits the function is not called.
            spec.pixels.push_back(r << 16 | g << 8 | blue(x, rng));
        }
    }
    return spec;
}

} // namespace vexa::test
