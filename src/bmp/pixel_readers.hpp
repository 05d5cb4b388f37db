// Per-depth pixel input, as R, G, B or as Ycc. A reader is chosen once per pass; each pass
// follows the row protocol: width pixel calls, one end-of-row call (null components), then the
// row's padding bytes skipped by the caller.
#pragma once

#include "palette/color_model.hpp"
#include "platform/streams.hpp"

#include <cstdint>

namespace vexa {

using PixelReader = void (*)(InStream& in, std::int16_t* c1, std::int16_t* c2, std::int16_t* c3);

void select_pixel_reader(std::int16_t want_ycc, PixelReader* reader, std::int16_t* padding);

// Bytes of one stored row's pixels, and the padding that rounds a row up to 4 bytes.
std::int64_t row_bytes(std::int16_t bit_type, std::int32_t width);
inline std::int16_t row_padding(std::int64_t bytes) {
    return static_cast<std::int16_t>((4 - (bytes & 3)) & 3);
}

// Number of stored rows: the height without its sign (negative heights are stored top down).
inline std::uint32_t stored_rows(std::int32_t height) {
    return height < 0 ? 0u - static_cast<std::uint32_t>(height)
                      : static_cast<std::uint32_t>(height);
}

// The last row's padding may be missing from the file (the input check allows that), so it is
// skipped only as far as the file goes.
inline void skip_last_padding(InStream& in, std::int16_t padding) {
    for (int k = 0; k < padding && in.fetch() >= 0; ++k) {
    }
}

// Reads every pixel of the image once through reader, row by row, calling visit(c1, c2, c3).
template <typename Visit> void for_each_pixel(InStream& in, std::int16_t want_ycc, Visit visit) {
    PixelReader reader = nullptr;
    std::int16_t padding = 0;
    select_pixel_reader(want_ycc, &reader, &padding);
    const std::uint32_t rows = stored_rows(in_image.height);
    const auto columns = static_cast<std::uint32_t>(in_image.width < 0 ? 0 : in_image.width);
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns; ++column) {
            std::int16_t c1 = 0;
            std::int16_t c2 = 0;
            std::int16_t c3 = 0;
            reader(in, &c1, &c2, &c3);
            visit(c1, c2, c3);
        }
        reader(in, nullptr, nullptr, nullptr);
        if (row + 1 < rows) {
            in.skip_data(padding);
        } else {
            skip_last_padding(in, padding);
        }
    }
}

void reset_pixel_readers();

} // namespace vexa
