// SPDX-License-Identifier: MIT
// The largest pictures the decoders of the newer formats take: a row costs a few bytes a pixel
// in memory while it is decoded, so the width bounds the memory; the height only bounds the
// scratch file.
#pragma once

#include <cstdint>

namespace vexa {

inline constexpr std::uint32_t picture_max_width = 1u << 20;
inline constexpr std::uint32_t picture_max_height = 1u << 24;

inline bool picture_size_allowed(std::uint32_t width, std::uint32_t height) {
    return width <= picture_max_width && height <= picture_max_height;
}

} // namespace vexa
