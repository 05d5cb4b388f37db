// SPDX-License-Identifier: MIT
// Error-diffusion conversion: every pixel to its nearest usable entry, Floyd-Steinberg in Ycc.
#pragma once

#include "reduce/buckets.hpp"

#include <cstdint>

namespace vexa {

// Reads every row of the source again and hands each row's indices to the sink. Everything the
// conversion needs is allocated before the sink begins, so a failure to allocate leaves the
// output untouched. Large pictures are converted with helper threads when processors are free,
// with the same output.
Status convert_image(const RunContext& run, const LumBuckets& lum_buckets, RowSource& source,
                     IndexSink& sink);

// The same with a given number of helper threads; 0 converts in this thread alone.
Status convert_image_with(const RunContext& run, const LumBuckets& lum_buckets, RowSource& source,
                          IndexSink& sink, std::uint32_t workers);

// The same through the plain diffusion and the bucket search, in this thread: slow, the rules
// as they are written, for checking the fast paths against.
Status convert_image_plainly(const RunContext& run, const LumBuckets& lum_buckets,
                             RowSource& source, IndexSink& sink);

} // namespace vexa
