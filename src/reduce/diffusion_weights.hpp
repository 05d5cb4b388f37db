// SPDX-License-Identifier: MIT
// How a pixel's error is shared among the pixels not yet converted, in sixteenths: the kernels
// and the plain diffusion take the shares from a table rather than from literals, so that a
// diffusion of another shape or direction can reuse them.
#pragma once

#include "reduce/ycc_limits.hpp"

namespace vexa {

// The shares of one pixel's error, for a row converted left to right: to the next pixel of the
// row, and to the next row's pixels one column back, in the same column and one column on. A
// row converted right to left takes them mirrored (right becomes the pixel to its left, and
// below_left and below_right change places).
struct DiffusionWeights {
    int right = 0;
    int below_left = 0;
    int below = 0;
    int below_right = 0;

    constexpr int total() const { return right + below_left + below + below_right; }
};

inline constexpr DiffusionWeights floyd_steinberg{7, 3, 5, 1};
static_assert(floyd_steinberg.total() == 1 << error_shift, "the shares make the whole error");

} // namespace vexa
