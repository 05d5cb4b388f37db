// SPDX-License-Identifier: MIT
#include "reduce/no_dither.hpp"

#include "reduce/pointwise_rows.hpp"

namespace vexa {

namespace {

class Nearest final : public PointwiseRows {
  public:
    explicit Nearest(const DiffusionTables& tables) : tables_(tables) {}
    void convert_row(const Ycc4* pixels, std::uint8_t* index, std::size_t width,
                     std::uint32_t) const override {
        for (std::size_t x = 0; x < width; ++x) {
            const Ycc4& p = pixels[x];
            // Decoded pixels lie inside the searched range: no clamp is needed.
            index[x] = p.v[3] != 0 ? tables_.transparent_slot
                                   : static_cast<std::uint8_t>(
                                         nearest_in_cells(tables_.cells, p.v[0], p.v[1], p.v[2]));
        }
    }

  private:
    const DiffusionTables& tables_;
};

} // namespace

Status convert_undithered(const DiffusionTables& tables, const RowShape& shape,
                          std::uint32_t helpers, RowTraffic& traffic) {
    const Nearest rows(tables);
    return convert_pointwise(rows, shape, helpers, traffic);
}

} // namespace vexa
