// SPDX-License-Identifier: MIT
// The conversion without dithering: every pixel its nearest usable entry, as the error
// diffusion gives it at strength 0.
#pragma once

#include "reduce/diffusion_rows.hpp"

namespace vexa {

Status convert_undithered(const DiffusionTables& tables, const RowShape& shape,
                          std::uint32_t helpers, RowTraffic& traffic);

} // namespace vexa
