// SPDX-License-Identifier: MIT
// PNG input: a RowSource that serves a PNG's pixels as 8-bit RGB rows, bottom row first, so that
// the picture is reduced exactly as the usual bottom-up 24-bit BMP of the same pixels would be.
#pragma once

#include "types/vexa_types.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace vexa {

class InStream;

inline constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Whether data begins with the 8-byte PNG signature.
bool has_png_signature(const std::uint8_t* data, std::size_t size);

// The largest width and height taken. A row costs a few bytes a pixel in memory while it is
// decoded, so the width bounds the memory; the height only bounds the scratch file.
inline constexpr std::uint32_t png_max_width = 1u << 20;
inline constexpr std::uint32_t png_max_height = 1u << 24;

// Decodes the whole PNG at once, row by row, into an anonymous scratch file of RGB rows, so that
// every failure (a damaged file: bad_png; no PNG signature: not_png) comes back here, before
// any output exists. The source then serves the rows from the scratch file; memory stays
// independent of the picture's height.
// A picture of more than max_pixels pixels (0: no limit) is refused (too_many_pixels) before
// anything is decoded, and one whose scratch file would not fit in the free space where it
// goes (scratch_space) before a byte of it is written.
// name is only used in statuses.
Expected<std::unique_ptr<RowSource>> open_png_source(std::FILE* file, const std::string& name,
                                                     std::uint64_t max_pixels = default_max_pixels);
Expected<std::unique_ptr<RowSource>> open_png_source(const std::uint8_t* data, std::size_t size,
                                                     const std::string& name,
                                                     std::uint64_t max_pixels = default_max_pixels);
Expected<std::unique_ptr<RowSource>> open_png_source(const std::string& path,
                                                     std::uint64_t max_pixels = default_max_pixels);
// From the stream's position on; the stream's name is the one in statuses.
Expected<std::unique_ptr<RowSource>> open_png_source(InStream& in,
                                                     std::uint64_t max_pixels = default_max_pixels);

} // namespace vexa
