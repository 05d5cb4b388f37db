// SPDX-License-Identifier: MIT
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

// Delivers up to count pixels into c1[], c2[], c3[] exactly as count pixel calls would, but takes
// only bytes the stream already holds: it returns how many pixels it delivered, 0 when the next
// one needs the file. A pass then makes one pixel call, which fetches (and meets the end of the
// data or a read error just where the pixel calls alone would), and carries on with runs.
using PixelRunReader = std::uint32_t (*)(InStream& in, std::uint32_t count, std::int16_t* c1,
                                         std::int16_t* c2, std::int16_t* c3);

// Both routines of the input depth, chosen once per pass.
void select_pixel_readers(std::int16_t want_ycc, PixelReader* reader, PixelRunReader* run,
                          std::int16_t* padding);

// Decodes count pixels of one stored row from its bytes, starting at pixel first (a multiple of
// 8), into c1[], c2[], c3[], as the pixel calls would deliver them: every row starts on a byte
// with the unpackers at rest, so a row's bytes can be decoded apart from the stream, by any
// thread. The row's bytes come from the stream with read_data.
using RowDecoder = void (*)(const std::uint8_t* row, std::uint32_t first, std::uint32_t count,
                            std::int16_t* c1, std::int16_t* c2, std::int16_t* c3);

void select_row_decoder(std::int16_t want_ycc, RowDecoder* decoder, std::int16_t* padding);

// Pixels a pass handles per run: small enough for the stack, large enough that the per-run
// work does not show.
inline constexpr std::uint32_t pixel_run_length = 1024;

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

// Skips a stored row's padding. The last row's padding may be missing from the file (the input
// check allows that), so there it is skipped only as far as the file goes.
inline void skip_row_padding(InStream& in, std::int16_t padding, bool last_row) {
    if (!last_row) {
        in.skip_data(padding);
        return;
    }
    for (int k = 0; k < padding && in.fetch() >= 0; ++k) {
    }
}

// Reads every pixel of the image once, row by row, handing them over in runs:
// visit(c1, c2, c3, count) with count pixels in each array; runs do not cross rows.
template <typename Visit>
void for_each_pixel_run(InStream& in, std::int16_t want_ycc, Visit visit) {
    PixelReader reader = nullptr;
    PixelRunReader run = nullptr;
    std::int16_t padding = 0;
    select_pixel_readers(want_ycc, &reader, &run, &padding);
    const std::uint32_t rows = stored_rows(in_image.height);
    const auto columns = static_cast<std::uint32_t>(in_image.width < 0 ? 0 : in_image.width);
    std::int16_t c1[pixel_run_length];
    std::int16_t c2[pixel_run_length];
    std::int16_t c3[pixel_run_length];
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns;) {
            const std::uint32_t wanted =
                columns - column < pixel_run_length ? columns - column : pixel_run_length;
            std::uint32_t got = run(in, wanted, c1, c2, c3);
            if (got == 0) {
                reader(in, &c1[0], &c2[0], &c3[0]);
                got = 1;
            }
            visit(static_cast<const std::int16_t*>(c1), static_cast<const std::int16_t*>(c2),
                  static_cast<const std::int16_t*>(c3), got);
            column += got;
        }
        reader(in, nullptr, nullptr, nullptr);
        skip_row_padding(in, padding, row + 1 == rows);
    }
}

// Reads every pixel of the image once, row by row, calling visit(c1, c2, c3).
template <typename Visit> void for_each_pixel(InStream& in, std::int16_t want_ycc, Visit visit) {
    for_each_pixel_run(in, want_ycc,
                       [&visit](const std::int16_t* c1, const std::int16_t* c2,
                                const std::int16_t* c3, std::uint32_t count) {
                           for (std::uint32_t k = 0; k < count; ++k) {
                               visit(c1[k], c2[k], c3[k]);
                           }
                       });
}

void reset_pixel_readers();

} // namespace vexa
