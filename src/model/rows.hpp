// SPDX-License-Identifier: MIT
// The one row unpacker: a stored row's bytes to R, G, B or to Ycc, by the input's format. Every
// row starts on a byte, so any row can be decoded apart from the others, by any thread.
#pragma once

#include "model/color_model.hpp"

#include "types/vexa_types.hpp"

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <utility>

namespace vexa {

// Decodes count pixels of one row, starting at pixel first (a multiple of 8), into c1[], c2[],
// c3[]: R, G, B or y, cr, cb. Indexed pixels take their colours from the image's palette.
// A transparent pixel (alpha below the image's threshold) has c1 = transparent_mark, a value
// no colour reaches, and c2 = c3 = 0.
using RowDecoder = void (*)(const ImageDesc& image, const std::uint8_t* row, std::uint32_t first,
                            std::uint32_t count, std::int16_t* c1, std::int16_t* c2,
                            std::int16_t* c3);

RowDecoder select_row_decoder(PixelFormat format, bool want_ycc);

inline constexpr std::int16_t transparent_mark = INT16_MIN;

// Whether a format carries alpha, so that its pixels may be transparent.
inline bool has_alpha(PixelFormat format) {
    return format == PixelFormat::rgba8;
}

// Pixels decoded per run: small enough for the stack, large enough that the per-run work does
// not show.
inline constexpr std::uint32_t pixel_run_length = 1024;

// A source that can also hand out any of its rows to several threads at once, beside the
// RowSource calls (which stay with the thread that reduces): the threaded passes then let each
// thread read the rows it works on.
class RowsAnywhere {
  public:
    // Rows first to first + count - 1, as read_row gives them, one after another at to, each
    // row_size(format, width) bytes.
    virtual Status read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* to) const = 0;
    // False for a source that can give its rows only in turn after all (a coded file).
    virtual bool reads_anywhere() const { return true; }

  protected:
    ~RowsAnywhere() = default;
};

inline const RowsAnywhere* rows_anywhere(const RowSource& source) {
    const auto* rows = dynamic_cast<const RowsAnywhere*>(&source);
    return rows != nullptr && rows->reads_anywhere() ? rows : nullptr;
}

// Of the reads that fail on threads reading rows side by side, the one of the piece of work
// with the lowest number: the failure that a reading in turn would have met first.
class FirstFailure {
  public:
    // Keeps status when piece n comes before the piece kept so far.
    void keep(std::uint64_t n, Status status) {
        const std::lock_guard<std::mutex> held(lock_);
        if (n < at_.load(std::memory_order_relaxed)) {
            status_ = std::move(status);
            at_.store(n, std::memory_order_release);
        }
    }
    // The number of the piece kept, or UINT64_MAX while none failed.
    std::uint64_t at() const { return at_.load(std::memory_order_acquire); }
    // The failure kept, or success.
    Status status() const {
        const std::lock_guard<std::mutex> held(lock_);
        return status_;
    }

  private:
    std::atomic<std::uint64_t> at_{UINT64_MAX};
    mutable std::mutex lock_;
    Status status_;
};

// The depth a format stands for in the image records.
std::int16_t format_bits(PixelFormat format);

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

// Every row of a source, read once into an image whose rows run from the top down.
Expected<Image> read_whole(RowSource& source);

} // namespace vexa
