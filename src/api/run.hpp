// SPDX-License-Identifier: MIT
// One reduction from its options to the last row, on a context the caller owns.
#pragma once

#include "model/run_context.hpp"

namespace vexa {

// Sets the output depth and palette size from the settings and tells the observer.
Status choose_output_format(RunContext& c);

// Takes the options into the context's settings and palette specification.
Status load_options(RunContext& c, const Options& options);

// Takes the picture's description into the context's input record.
Status load_source(RunContext& c, const SourceInfo& info);

// Whether any pixel of the source is transparent by the context's threshold; the source is
// left rewound.
Expected<bool> any_transparent(const RunContext& c, RowSource& source);

// Output format, palette, buckets, conversion: the run after its settings and input.
Status run_reduction(RunContext& c, RowSource& source, IndexSink& sink);

} // namespace vexa
