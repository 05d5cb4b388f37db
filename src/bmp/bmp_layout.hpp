// SPDX-License-Identifier: MIT
// The BMP kinds beyond the plain 40-byte one: every information header in use, bit fields,
// 16- and 32-bit pixels, run-length coding and pixel data away from the colour table. The
// header is read into a layout that the decoders work from.
#pragma once

#include "platform/streams.hpp"

#include "types/vexa_types.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace vexa {

enum class BmpCoding : std::uint8_t {
    plain,  // rows as stored: palette indices, or blue, green, red bytes
    fields, // 16-, 24- or 32-bit pixels whose channels bit masks pick out
    rle8,   // 8-bit indices, run-length coded
    rle4,   // 4-bit indices, run-length coded
};

struct BmpLayout {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    bool top_down = false;
    std::uint16_t bits = 0;
    BmpCoding coding = BmpCoding::plain;
    // Red, green, blue and alpha masks of the fields coding; alpha 0 when the file has none.
    std::array<std::uint32_t, 4> masks{};
    // The channels of the two 16-bit layouts that Pillow reads are scaled by truncation, as it
    // scales them; any other mask by rounding.
    bool truncate = false;
    std::vector<Color> palette; // indexed pictures only, at most 2^bits entries
    std::int64_t data_start = 0;
    std::int64_t data_end = 0; // the size of the file, as far as the picture can reach
};

// The largest picture a run-length coding of bytes bytes may describe. Blank rows cost
// nothing to store, so the size is bounded by the coding's length: 2^22 pixels, and 256 more
// for each byte (runs alone code 127.5 pixels a byte at most), up to 2^28.
constexpr std::uint64_t bmp_rle_max_pixels(std::uint64_t bytes) {
    constexpr std::uint64_t floor = std::uint64_t{1} << 22;
    constexpr std::uint64_t ceiling = std::uint64_t{1} << 28;
    return bytes >= (ceiling - floor) / 256 ? ceiling : floor + 256 * bytes;
}

// The most bytes that a run-length coding of a picture of width x rows can take: every pixel
// moved over by a 4-byte delta, an end of line on every row and the end of the picture. The
// decoder reads no further than this past the start of the pixel data.
std::uint64_t bmp_rle_max_bytes(std::uint32_t width, std::uint32_t rows);

// For a reader that copies a file it cannot read twice: the length past which the decoder
// reads nothing of a run-length coded file, from the file's first size bytes (54 are enough);
// -1 when they do not begin a run-length coded file.
std::int64_t bmp_coded_file_limit(const std::uint8_t* head, std::size_t size);

// Reads the header of a file that the plain reader refused, from the start of the stream.
// Gives false when the file is none of the kinds described above (the caller's refusal then
// stands), or true with status set to the outcome: success with layout filled and the stream
// anywhere, a short file, a read failure.
bool read_bmp_layout(InStream& in, BmpLayout& layout, Status& status);

} // namespace vexa
