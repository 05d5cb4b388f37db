// SPDX-License-Identifier: MIT
// The finished palette indexed by luminance, and the nearest-colour search over it.
#pragma once

#include "model/run_context.hpp"
#include "reduce/ycc_limits.hpp"

#include <cstdint>
#include <memory>

namespace vexa {

struct LumBucket {
    std::unique_ptr<std::uint8_t[]> list; // palette indices, ascending; null when empty
    std::int16_t count = 0;
};

// Bucket k holds the usable entries whose y lies in 80k..80k+79 (bucket_width 80).
struct LumBuckets {
    LumBucket bucket[bucket_count];

    LumBucket& operator[](int k) { return bucket[k]; }
    const LumBucket& operator[](int k) const { return bucket[k]; }
    LumBucket* begin() { return bucket; }
    LumBucket* end() { return bucket + bucket_count; }
};

// Reserved slots are left out.
Status build_lum_buckets(const RunContext& c, LumBuckets& lum_buckets);
void free_lum_buckets(LumBuckets& lum_buckets);

// The usable entry nearest to (y, cr, cb), the first visited among equals; -1 when none.
std::int16_t nearest_color(const RunContext& c, const LumBuckets& lum_buckets, std::int16_t y,
                           std::int16_t cr, std::int16_t cb);

} // namespace vexa
