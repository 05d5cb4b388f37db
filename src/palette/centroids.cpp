#include "bmp/pixel_readers.hpp"
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/build_tables.hpp"
#include "palette/color_model.hpp"
#include "platform/console.hpp"

namespace vexa {

void refine_centroids(BuildTables& t, InStream& in, std::int16_t first, int shift,
                      bool keep_empty) {
    if (settings.messages != 0) {
        out_write(keep_empty ? msg::head_dispersed_centroids : msg::head_frequent_centroids);
    }
    const int last = t.pal_count;
    for (int k = first; k < last; ++k) {
        t.centroid_sums[k] = CentroidSum{};
    }
    const std::int64_t start = in.tell();
    for_each_pixel(in, 0, [&](std::int16_t r, std::int16_t g, std::int16_t b) {
        const int rs = r >> shift;
        const int gs = g >> shift;
        const int bs = b >> shift;
        // The first entry whose cell holds the pixel takes it.
        for (int k = first; k < last; ++k) {
            if (rs == out_image.pal_r[k] >> shift && gs == out_image.pal_g[k] >> shift &&
                bs == out_image.pal_b[k] >> shift) {
                CentroidSum& sum = t.centroid_sums[k];
                ++sum.pixels;
                sum.sum_r += static_cast<std::uint64_t>(r);
                sum.sum_g += static_cast<std::uint64_t>(g);
                sum.sum_b += static_cast<std::uint64_t>(b);
                break;
            }
        }
    });
    in.seek(start);
    for (int k = first; k < last; ++k) {
        const CentroidSum& sum = t.centroid_sums[k];
        // Frequent entries always own pixels; an empty one (dispersed) keeps its colour.
        if (sum.pixels != 0) {
            out_image.pal_r[k] = static_cast<std::uint8_t>(sum.sum_r / sum.pixels);
            out_image.pal_g[k] = static_cast<std::uint8_t>(sum.sum_g / sum.pixels);
            out_image.pal_b[k] = static_cast<std::uint8_t>(sum.sum_b / sum.pixels);
        }
        refresh_ycc(&out_image, k);
        if (settings.messages != 0) {
            out_printf(msg::entry_line, k, out_image.pal_r[k], out_image.pal_g[k],
                       out_image.pal_b[k]);
        }
    }
}

} // namespace vexa
