// SPDX-License-Identifier: MIT
#include "reduce/no_dither.hpp"

namespace vexa {

// The diffusion at strength 0 passes no error on, so each pixel is searched as it is: its
// kernel, the fastest search there is, gives exactly the nearest usable entry.
Status convert_undithered(const DiffusionTables& tables, const RowShape& shape,
                          std::uint32_t helpers, RowTraffic& traffic) {
    DiffusionTables nearest = tables;
    nearest.strength = 0;
    return convert_rows(nearest, shape, helpers, traffic);
}

} // namespace vexa
