// SPDX-License-Identifier: MIT
#include "palette/color_model.hpp"

#include "cli/run_settings.hpp"

namespace vexa {

// Keeps a palette entry in step in RGB and Ycc and measures colours against entries by weighted
// squared distance. Distances read only the Ycc columns, so code that writes an entry's RGB
// directly must call refresh_ycc before measuring; pal_add does both. The weights come from the
// shared settings.
ImageDesc in_image;
ImageDesc out_image;

void reset_images() {
    in_image = ImageDesc{};
    out_image = ImageDesc{};
}

std::int32_t ycc_distance(std::int16_t y, std::int16_t cr, std::int16_t cb, const ImageDesc& image,
                          int i) {
    // Differences in 16 bits, squares, weights and sum in 32 bits.
    const std::int32_t dy = static_cast<std::int16_t>(y - image.pal_y[i]);
    const std::int32_t dcr = static_cast<std::int16_t>(cr - image.pal_cr[i]);
    const std::int32_t dcb = static_cast<std::int16_t>(cb - image.pal_cb[i]);
    // With weights 3, 2, 1 and differences 2, -1, 4 this gives 12 + 2 + 16 = 30.
    return settings.y * dy * dy + settings.r * dcr * dcr + settings.b * dcb * dcb;
}

void pal_add(std::int16_t r, std::int16_t g, std::int16_t b, ImageDesc* image,
             std::int16_t* count) {
    const int i = *count;
    image->pal_r[i] = static_cast<std::uint8_t>(r);
    image->pal_g[i] = static_cast<std::uint8_t>(g);
    image->pal_b[i] = static_cast<std::uint8_t>(b);
    rgb_to_ycc(r, g, b, &image->pal_y[i], &image->pal_cr[i], &image->pal_cb[i]);
    *count = static_cast<std::int16_t>(i + 1);
}

// A skip of -1 leaves no entry out. With distances 40, 9, 25, skip 1 gives 25; with nothing to
// measure the result stays 0x7FFFFFFF.
std::int32_t pal_min_dist(std::int16_t r, std::int16_t g, std::int16_t b, const ImageDesc& image,
                          std::int16_t count, std::int16_t skip) {
    std::int16_t y = 0;
    std::int16_t cr = 0;
    std::int16_t cb = 0;
    rgb_to_ycc(r, g, b, &y, &cr, &cb);
    std::int32_t best = 0x7FFFFFFF;
    for (int i = 0; i < count; ++i) {
        if (i == skip) {
            continue;
        }
        const std::int32_t d = ycc_distance(y, cr, cb, image, i);
        if (d < best) {
            best = d;
        }
    }
    return best;
}

void refresh_ycc(ImageDesc* image, int i) {
    rgb_to_ycc(image->pal_r[i], image->pal_g[i], image->pal_b[i], &image->pal_y[i],
               &image->pal_cr[i], &image->pal_cb[i]);
}

} // namespace vexa
