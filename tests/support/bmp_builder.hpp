// SPDX-License-Identifier: MIT
// Builds BMP files in memory for the tests: a valid file by default, with every header field
// open to change so that malformed files are as easy to make.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vexa::test {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct BmpSpec {
    std::int32_t width = 1;
    std::int32_t height = 1; // negative: rows stored top down
    std::uint16_t bit_count = 24;
    std::vector<Rgb> palette;          // colour table (written as B, G, R, 0)
    std::vector<std::uint32_t> pixels; // per pixel in stored order: index, or 0xRRGGBB at 24 bits

    // Overrides (used when set) for building malformed files.
    std::int64_t off_bits = -1; // default 54 + 4 * palette size
    std::int64_t clr_used = -1; // default palette size
    std::uint32_t header_size = 40;
    std::uint32_t compression = 0;
    std::string signature = "BM";
    std::uint8_t padding_byte = 0; // value of row padding bytes
};

// A picture for the threaded passes, drawn from rng: below 24 bits a random colour table and
// random indices; at 24 bits red rising across, green rising down, and the blue that
// blue(x, rng) gives. A negative height stores the rows top down.
BmpSpec gradient_picture(int bits, std::int32_t width, std::int32_t height, std::mt19937& rng,
                         const std::function<std::uint32_t(std::int32_t, std::mt19937&)>& blue);

// Encodes the file; rows are packed at bit_count and padded to 4 bytes.
std::vector<std::uint8_t> build_bmp(const BmpSpec& spec);

// Stored row length in bytes (pixels only, and with padding).
std::size_t bmp_row_bytes(std::int32_t width, int bits);
std::size_t bmp_stride(std::int32_t width, int bits);

// A decoded output file of the tool (1, 4 or 8 bits).
struct DecodedBmp {
    bool ok = false;
    std::string error;
    std::uint32_t file_size = 0, off_bits = 0, image_size = 0, clr_used = 0;
    std::int32_t width = 0, height = 0;
    std::uint16_t bit_count = 0;
    std::vector<Rgb> palette;
    std::vector<int> indices; // in stored order, width per row
};
DecodedBmp decode_bmp(const std::vector<std::uint8_t>& bytes);

std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool file_exists(const std::string& path);

} // namespace vexa::test
