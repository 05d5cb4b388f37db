// SPDX-License-Identifier: MIT
#include "bmp/bmp_fields.hpp"

#include <bit>

namespace vexa {

// Splits packed pixels of 2 to 4 bytes into channels of 8 bits. The constructor derives a shift, a
// maximum and, for channels of up to 256 values, a lookup table from each mask; the unpacking
// methods then only mask, shift and look up, and compute the wider channels pixel by pixel.
FieldUnpacker::FieldUnpacker(const BmpLayout& layout) : bytes_(layout.bits / 8) {
    for (std::size_t k = 0; k < channels_.size(); ++k) {
        init(channels_[k], layout.masks[k], layout.truncate);
    }
    init(alpha_, layout.masks[3], layout.truncate);
}

void FieldUnpacker::init(Channel& c, std::uint32_t mask, bool truncate) {
    c.mask = mask;
    // countr_zero gives 32 for an empty mask, and shifting a 32-bit value by 32 is undefined. A
    // mask of 0xF800 gives shift 11 and max 31.
    c.shift = c.mask == 0 ? 0 : std::countr_zero(c.mask);
    c.max = c.mask >> c.shift;
    c.wide = c.max > 255;
    c.truncate = truncate;
    // max and truncate must be set by now, as scale reads them. An empty mask has max 0 and fills
    // only table[0], with 0.
    if (!c.wide) {
        for (std::uint32_t v = 0; v <= c.max; ++v) {
            c.table[v] = scale(c, v);
        }
    }
}

// A channel of v out of max (the mask shifted down; a mask with gaps gives values up to it)
// becomes round(v x 255 / max), or v x 255 / max truncated for the layouts read so elsewhere;
// a channel without a mask is 0.
std::uint8_t FieldUnpacker::scale(const Channel& c, std::uint32_t value) {
    if (c.max == 0) {
        return 0;
    }
    // 64 bits, because a mask of 32 bits times 510 passes 32. For 16 out of 31, truncation gives
    // 4080 / 31 = 131 and rounding gives 8191 / 62 = 132.
    const std::uint64_t v = value;
    const std::uint64_t max = c.max;
    if (c.truncate) {
        return static_cast<std::uint8_t>(v * 255 / max);
    }
    return static_cast<std::uint8_t>((2 * v * 255 + max) / (2 * max));
}

std::uint32_t FieldUnpacker::pixel(const std::uint8_t* p) const {
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
    // The third and fourth bytes are read only if the pixel has them, so the last pixel of a row
    // never reads beyond it.
    if (bytes_ > 2) {
        v |= static_cast<std::uint32_t>(p[2]) << 16;
    }
    if (bytes_ > 3) {
        v |= static_cast<std::uint32_t>(p[3]) << 24;
    }
    return v;
}

void FieldUnpacker::unpack(const std::uint8_t* in, std::uint32_t count, std::uint8_t* bgr) const {
    const Channel& r = channels_[0];
    const Channel& g = channels_[1];
    const Channel& b = channels_[2];
    // Decided once per call, so that rows without wide channels need only table lookups.
    const bool wide = r.wide || g.wide || b.wide;
    for (std::uint32_t k = 0; k < count; ++k, in += bytes_, bgr += 3) {
        const std::uint32_t p = pixel(in);
        const std::uint32_t rv = (p & r.mask) >> r.shift;
        const std::uint32_t gv = (p & g.mask) >> g.shift;
        const std::uint32_t bv = (p & b.mask) >> b.shift;
        if (!wide) {
            bgr[0] = b.table[bv];
            bgr[1] = g.table[gv];
            bgr[2] = r.table[rv];
        } else {
            bgr[0] = b.wide ? scale(b, bv) : b.table[bv];
            bgr[1] = g.wide ? scale(g, gv) : g.table[gv];
            bgr[2] = r.wide ? scale(r, rv) : r.table[rv];
        }
    }
}

std::uint8_t FieldUnpacker::value(const Channel& c, std::uint32_t pixel) {
    const std::uint32_t v = (pixel & c.mask) >> c.shift;
    return c.wide ? scale(c, v) : c.table[v];
}

void FieldUnpacker::unpack_rgba(const std::uint8_t* in, std::uint32_t count,
                                std::uint8_t* rgba) const {
    for (std::uint32_t k = 0; k < count; ++k, in += bytes_, rgba += 4) {
        const std::uint32_t p = pixel(in);
        rgba[0] = value(channels_[0], p);
        rgba[1] = value(channels_[1], p);
        rgba[2] = value(channels_[2], p);
        // Without an alpha mask this is 0, not 255, so has_alpha() must be asked before the byte
        // is taken as opacity.
        rgba[3] = value(alpha_, p);
    }
}

// The flags are only ever raised, so a caller starts them at false and can pass row after row.
// Without an alpha mask neither is raised.
void FieldUnpacker::note_alpha(const std::uint8_t* in, std::uint32_t count, bool& not_opaque,
                               bool& some_alpha) const {
    for (std::uint32_t k = 0; k < count; ++k, in += bytes_) {
        const std::uint32_t a = pixel(in) & alpha_.mask;
        not_opaque = not_opaque || a != alpha_.mask;
        some_alpha = some_alpha || a != 0;
    }
}

} // namespace vexa
