// SPDX-License-Identifier: MIT
// One census for many pictures: their pixels counted together, exactly, so that the palette
// built from it is the one a single picture holding all of them would get.
#pragma once

#include "palette/build_tables.hpp"

#include "types/vexa_types.hpp"

#include <vector>

namespace vexa {

class SharedCensus {
  public:
    SharedCensus() : sums_(32 * 32 * 32) {}
    // Counts every pixel of the picture in; the options are checked as a reduction checks them.
    Status add(RowSource& source, const Options& options);
    // Adds another census's counts: in any order, the sums come out the same.
    void merge(const SharedCensus& other);
    const ColorSum* sums() const { return sums_.data(); }
    // Whether a picture counted in has transparent pixels.
    bool transparent() const { return transparent_; }

  private:
    std::vector<ColorSum> sums_; // exact, per fine cell; saturated only when a palette is built
    bool transparent_ = false;
};

// A reduction whose optimised palette comes from the shared census rather than the picture's.
Status reduce_with_census(RowSource& source, const Options& options, const SharedCensus& census,
                          IndexSink& sink, Observer* observer);

} // namespace vexa
