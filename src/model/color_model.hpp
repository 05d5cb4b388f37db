// SPDX-License-Identifier: MIT
// The image records and the Ycc colour space in which every distance and the whole error
// diffusion are computed.
#pragma once

#include <cstdint>

namespace vexa {

struct ImageDesc {
    std::int32_t width = 0;
    std::int32_t height = 0; // as stored: negative for rows stored top down
    std::int16_t bit_type = 0;
    std::int16_t pal_size = 0;
    // Pixels of a format with alpha whose alpha is below it are transparent.
    std::int16_t alpha_threshold = 128;
    std::uint8_t pal_r[256] = {};
    std::uint8_t pal_g[256] = {};
    std::uint8_t pal_b[256] = {};
    std::int16_t pal_y[256] = {};
    std::int16_t pal_cr[256] = {};
    std::int16_t pal_cb[256] = {};
};

// The weights of the colour distance.
struct Weights {
    std::int32_t y = 6;
    std::int32_t r = 4;
    std::int32_t b = 4;
};

// y = 3R + 6G + B, cr = 5(R - G), cb = 5(2B - R - G) / 2 (truncated toward zero).
inline void rgb_to_ycc(std::int16_t r, std::int16_t g, std::int16_t b, std::int16_t* y,
                       std::int16_t* cr, std::int16_t* cb) {
    *y = static_cast<std::int16_t>(3 * r + 6 * g + b);
    *cr = static_cast<std::int16_t>(5 * (r - g));
    const auto t = static_cast<std::int16_t>(5 * (2 * b - r - g));
    *cb = static_cast<std::int16_t>(t / 2);
}

// Weighted distance of (y, cr, cb) to entry i: differences in 16 bits, the rest in 32.
inline std::int32_t ycc_distance(const Weights& w, std::int16_t y, std::int16_t cr, std::int16_t cb,
                                 const ImageDesc& image, int i) {
    const std::int32_t dy = static_cast<std::int16_t>(y - image.pal_y[i]);
    const std::int32_t dcr = static_cast<std::int16_t>(cr - image.pal_cr[i]);
    const std::int32_t dcb = static_cast<std::int16_t>(cb - image.pal_cb[i]);
    return w.y * dy * dy + w.r * dcr * dcr + w.b * dcb * dcb;
}

// Stores the colour at index *count (RGB and Ycc) and advances *count.
void pal_add(std::int16_t r, std::int16_t g, std::int16_t b, ImageDesc* image, std::int16_t* count);

// Distance to the nearest of the first count entries, leaving out index skip (-1: none);
// 2,147,483,647 when no entry is considered.
std::int32_t pal_min_dist(const Weights& w, std::int16_t r, std::int16_t g, std::int16_t b,
                          const ImageDesc& image, std::int16_t count, std::int16_t skip);

// Recomputes the Ycc planes of entry i from its RGB bytes.
void refresh_ycc(ImageDesc* image, int i);

} // namespace vexa
