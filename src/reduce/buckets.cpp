// SPDX-License-Identifier: MIT
#include "reduce/buckets.hpp"

#include <new>

namespace vexa {

namespace {

bool is_reserved(const RunContext& c, int i) {
    return (c.pal_spec[i] & SPEC_RESERVED) != 0;
}

// y must not be negative and must lie below the end of the last bucket, as the result is used as
// an index unchecked. 79 gives 0, 80 gives 1.
int bucket_of(std::int16_t y) {
    return y / bucket_width;
}

} // namespace

// Two passes over the palette: the first counts each bucket's entries so that its list can be
// allocated at exact size, the second fills the lists. After a failure the buckets are half built
// and must not be searched.
Status build_lum_buckets(const RunContext& c, LumBuckets& lum_buckets) {
    const ImageDesc& out_image = c.out_image;
    for (LumBucket& bucket : lum_buckets) {
        bucket.count = 0;
    }
    for (int i = 0; i < out_image.pal_size; ++i) {
        if (!is_reserved(c, i)) {
            ++lum_buckets[bucket_of(out_image.pal_y[i])].count;
        }
    }
    for (LumBucket& bucket : lum_buckets) {
        if (bucket.count > 0) {
            bucket.list.reset(new (std::nothrow) std::uint8_t[static_cast<size_t>(bucket.count)]);
            if (!bucket.list) {
                return out_of_memory();
            }
        } else {
            bucket.list.reset();
        }
        // From here on the count is the fill position of the second pass, which brings it back to
        // the full number.
        bucket.count = 0;
    }
    for (int i = 0; i < out_image.pal_size; ++i) {
        if (!is_reserved(c, i)) {
            LumBucket& bucket = lum_buckets[bucket_of(out_image.pal_y[i])];
            bucket.list[static_cast<size_t>(bucket.count++)] = static_cast<std::uint8_t>(i);
        }
    }
    return {};
}

void free_lum_buckets(LumBuckets& lum_buckets) {
    for (LumBucket& bucket : lum_buckets) {
        bucket.list.reset();
        bucket.count = 0;
    }
}

std::int16_t nearest_color(const RunContext& c, const LumBuckets& lum_buckets, std::int16_t y,
                           std::int16_t cr, std::int16_t cb) {
    std::int32_t best = 0x7FFFFFFF;
    std::int16_t result = -1;
    const Weights w = c.settings.weights();
    const std::int32_t wy = w.y;
    // For y = 200 the search starts with bucket 2 (160..239) below and bucket 3 (240..319) above,
    // then widens by one on each side.
    int lo = y / bucket_width;
    int hi = lo + 1;
    if (lo > last_bucket) {
        lo = last_bucket;
    }
    if (hi < 0) {
        hi = 0;
    }
    auto visit = [&](const LumBucket& bucket) {
        for (int k = 0; k < bucket.count; ++k) {
            const int i = bucket.list[static_cast<size_t>(k)];
            const std::int32_t d = ycc_distance(w, y, cr, cb, c.out_image, i);
            // Strictly less, so the first visited entry wins a tie. That is also why the loop may
            // stop when best merely equals a bound.
            if (d < best) {
                best = d;
                result = static_cast<std::int16_t>(i);
            }
        }
    };
    for (;;) {
        // Every entry in an unvisited bucket lies at least this far away in y alone.
        const std::int32_t down = (y - (bucket_width * lo + bucket_width - 1)) * wy;
        const std::int32_t up = (bucket_width * hi - y) * wy;
        // With y = 200, once buckets 2 and 3 are done the bounds are 41 * wy down and 80 + 40 =
        // 120 * wy up; a best of 41 * wy or less ends the search. With no entries at all, best
        // stays at its maximum until both sides run out, and -1 is returned.
        if (!((best > down || best > up) && (lo >= 0 || hi <= last_bucket))) {
            return result;
        }
        if (lo >= 0) {
            visit(lum_buckets[lo]);
            --lo;
        }
        if (hi <= last_bucket) {
            visit(lum_buckets[hi]);
            ++hi;
        }
    }
}

} // namespace vexa
