// SPDX-License-Identifier: MIT
// One census for many pictures: their pixels counted together, exactly, so that the palette
// built from it is the one a single picture holding all of them would get. Censuses counted
// apart (on other threads, processes or machines) merge into one, and travel as bytes.
#pragma once

#include "palette/build_tables.hpp"

#include "types/vexa_types.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa {

class Census {
  public:
    // The fine cells: 32 levels of each component.
    static constexpr std::size_t cells = 32 * 32 * 32;

    Census() : sums_(cells) {}

    // Counts every pixel of the picture in; the options are checked as a reduction checks them.
    // A census counts with one alpha threshold: a picture added with another is refused
    // (census_mismatch). On failure the census is as it was.
    Status add(RowSource& source, const Options& options);
    // Adds another census's counts: in any order, the sums come out the same. Refused, leaving
    // this one as it was, for another alpha threshold (census_mismatch) or more than 2^56 pixels
    // in all (too_many_pixels).
    Status merge(const Census& other);

    // The bytes of the census (format in docs/census.md): the same census gives the same bytes
    // on every machine.
    std::vector<std::uint8_t> serialise() const;
    // A census from its bytes; bad_census (detail: why) for bytes that are no census this
    // library reads: foreign, of another version, cut short, damaged or inconsistent.
    static Expected<Census> deserialise(const std::uint8_t* data, std::size_t size);

    // The palette a reduction with these options builds for a picture holding every pixel
    // counted: with the system palette, that palette. In slot order, each entry marked
    // reserved where the slot is reserved (by -pal, or for the transparent pixels); pinned in
    // that order as Options::pal, they give every picture that palette.
    Expected<std::vector<PalEntry>> palette(const Options& options) const;

    const ColorSum* sums() const { return sums_.data(); }
    // The threshold the pixels were counted with, or 0 while nothing has been added.
    std::int16_t alpha_threshold() const { return alpha_; }
    // Pixels below the threshold, which count in no cell.
    std::uint64_t transparent_pixels() const { return transparent_; }
    // Every pixel counted, the transparent ones included.
    std::uint64_t pixels() const;

    friend bool operator==(const Census& a, const Census& b);

  private:
    std::vector<ColorSum> sums_; // exact, per fine cell; saturated only when a palette is built
    std::int16_t alpha_ = 0;
    std::uint64_t transparent_ = 0;
};

} // namespace vexa
