// SPDX-License-Identifier: MIT
// Floyd-Steinberg error diffusion with every other row run right to left, which breaks up the
// diagonal streaks that a scan in one direction leaves. Each row needs the whole row before it,
// so the rows are converted in this thread, one after another.
#pragma once

#include "reduce/diffusion_rows.hpp"

namespace vexa {

Status convert_serpentine(const DiffusionTables& tables, const RowShape& shape,
                          RowTraffic& traffic);

} // namespace vexa
