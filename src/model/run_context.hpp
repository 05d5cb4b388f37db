// SPDX-License-Identifier: MIT
// Everything one run works on: the option values, the palette specification, the input and
// output image records and where progress goes. The caller owns it; nothing is shared between
// runs.
#pragma once

#include "model/color_model.hpp"

#include "types/vexa_types.hpp"

#include <cerrno>
#include <cstdint>

namespace vexa {

struct RunSettings {
    std::int16_t bit = -1;  // -1: not given
    std::int16_t psiz = -1; // -1: not given
    std::int16_t sysc = 0;
    std::int16_t pal_spec_count = 0;
    std::int16_t pal_x_count = 0;
    std::int16_t y = 6;
    std::int16_t r = 4;
    std::int16_t b = 4;
    std::int16_t f = 1;
    std::int16_t l = -1; // -1: not given
    std::int16_t s = 9;
    std::int16_t quality = 0; // -q: the quality palette build
    Dither dither = Dither::fs;

    Weights weights() const { return Weights{y, r, b}; }
};

// The largest palette the tool makes (-psiz 64, -bit 8).
inline constexpr int max_pal_size = 64;

inline constexpr std::uint32_t SPEC_FREE = 0x10000000;
inline constexpr std::uint32_t SPEC_RESERVED = 0x20000000;
inline constexpr std::uint32_t SPEC_MOVABLE = 0x40000000;

struct ColorSum;

struct RunContext {
    RunSettings settings;
    // One word per output palette slot: a pinned colour 0x00RRGGBB, SPEC_FREE or SPEC_RESERVED.
    std::uint32_t pal_spec[256] = {};
    ImageDesc in_image;
    PixelFormat in_format = PixelFormat::bgr8;
    ImageDesc out_image;
    // The slot of the transparent pixels (-1: the picture has none); added_slot when no x of
    // -pal gave it and it was reserved for them.
    std::int16_t transparent_slot = -1;
    bool added_slot = false;
    Observer* observer = nullptr; // null: nobody listens
    unsigned threads = 0;         // 0: automatic
    unsigned threads_beside = 0;  // the caller's threads beside this run, not other work
    // When set, the optimised palette is built from these fine-cell sums (32768 of them, see
    // Census) instead of the picture's own census.
    const ColorSum* shared_census = nullptr;

    void phase(Phase p) const {
        if (observer != nullptr) {
            observer->phase(p);
        }
    }
    bool cancelled() const { return observer != nullptr && observer->cancelled(); }
    void line(const PaletteLine& l) const {
        if (observer != nullptr) {
            observer->palette_line(l);
        }
    }
};

// Fills pal_spec and the two counts from the -pal entries, as the text parser would; false when
// the entries cannot be placed (a slot pinned twice, no free slot left).
bool load_pal_spec(const std::vector<PalEntry>& entries, std::uint32_t pal_spec[256],
                   RunSettings& settings);

inline Status out_of_memory() {
    Status status;
    status.code = Code::out_of_memory;
    status.name = "malloc";
    status.system_error = ENOMEM;
    return status;
}

inline Status failure(Code code, std::string detail = {}) {
    Status status;
    status.code = code;
    status.detail = std::move(detail);
    return status;
}

inline Status system_failure(const std::string& name, int error_number) {
    Status status;
    status.code = Code::system_error;
    status.name = name;
    status.system_error = error_number;
    return status;
}

} // namespace vexa
