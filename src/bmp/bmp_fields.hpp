// SPDX-License-Identifier: MIT
// Pixels of 16, 24 or 32 bits whose red, green, blue and alpha bit masks pick out the channels,
// scaled to 8 bits. The alpha channel is scaled as a colour channel of the same mask would be.
#pragma once

#include "bmp/bmp_layout.hpp"

#include <array>
#include <cstdint>

namespace vexa {

class FieldUnpacker {
  public:
    explicit FieldUnpacker(const BmpLayout& layout);

    // count stored pixels to blue, green, red bytes.
    void unpack(const std::uint8_t* in, std::uint32_t count, std::uint8_t* bgr) const;

    // count stored pixels to red, green, blue, alpha bytes.
    void unpack_rgba(const std::uint8_t* in, std::uint32_t count, std::uint8_t* rgba) const;

    bool has_alpha() const { return alpha_.mask != 0; }
    // Notes whether any of count pixels is not fully opaque, and whether any has some alpha.
    void note_alpha(const std::uint8_t* in, std::uint32_t count, bool& not_opaque,
                    bool& some_alpha) const;

  private:
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        std::uint32_t max = 0;
        bool wide = false; // more than 256 values: scaled by arithmetic, not the table
        bool truncate = false;
        std::array<std::uint8_t, 256> table{};
    };
    std::uint32_t pixel(const std::uint8_t* p) const;
    static std::uint8_t scale(const Channel& c, std::uint32_t value);

    static void init(Channel& c, std::uint32_t mask, bool truncate);
    static std::uint8_t value(const Channel& c, std::uint32_t pixel);

    std::array<Channel, 3> channels_; // red, green, blue
    Channel alpha_;
    int bytes_ = 0;
};

} // namespace vexa
