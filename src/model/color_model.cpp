// SPDX-License-Identifier: MIT
#include "model/color_model.hpp"

namespace vexa {

// Appends colours to a palette, keeps its Ycc planes in step with the RGB bytes and finds the
// distance to the nearest entry; *count must be below 256 when pal_add is called.
void pal_add(std::int16_t r, std::int16_t g, std::int16_t b, ImageDesc* image,
             std::int16_t* count) {
    const int i = *count;
    image->pal_r[i] = static_cast<std::uint8_t>(r);
    image->pal_g[i] = static_cast<std::uint8_t>(g);
    image->pal_b[i] = static_cast<std::uint8_t>(b);
    rgb_to_ycc(r, g, b, &image->pal_y[i], &image->pal_cr[i], &image->pal_cb[i]);
    *count = static_cast<std::int16_t>(i + 1);
}

std::int32_t pal_min_dist(const Weights& w, std::int16_t r, std::int16_t g, std::int16_t b,
                          const ImageDesc& image, std::int16_t count, std::int16_t skip) {
    std::int16_t y = 0;
    std::int16_t cr = 0;
    std::int16_t cb = 0;
    rgb_to_ycc(r, g, b, &y, &cr, &cb);
    std::int32_t best = 0x7FFFFFFF;
    for (int i = 0; i < count; ++i) {
        // Leaving out an entry lets its own colour be measured against the others instead of
        // finding itself at distance 0.
        if (i == skip) {
            continue;
        }
        const std::int32_t d = ycc_distance(w, y, cr, cb, image, i);
        if (d < best) {
            best = d;
        }
    }
    return best;
}

// Needed after an entry's RGB bytes change, since ycc_distance reads only the Ycc planes.
void refresh_ycc(ImageDesc* image, int i) {
    rgb_to_ycc(image->pal_r[i], image->pal_g[i], image->pal_b[i], &image->pal_y[i],
               &image->pal_cr[i], &image->pal_cb[i]);
}

} // namespace vexa
