// SPDX-License-Identifier: MIT
#include "png/png_sink.hpp"

#include "png/scratch_file.hpp"

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

namespace {

// Packs rows of palette indices into 1, 4 or 8 bits and encodes them as an indexed PNG. The calls
// must come in order: begin() once, write_row() once for each row, then finish(). Rows that come
// top down pass straight to the encoder, which begin() has started; rows that come bottom up wait
// in the scratch file until finish() starts the encoder and feeds them in reverse. The encoder's
// output reaches the ByteSink through a callback, whose failure is kept aside and reported in
// place of the encoder's own code.
Status sink_status(Code code, std::string detail = {}) {
    Status status;
    status.code = code;
    status.detail = std::move(detail);
    if (code == Code::out_of_memory) {
        status.system_error = ENOMEM;
    }
    return status;
}

// The encoder holds a pointer to this object and the object owns the encoder's context, so it can
// be neither copied nor assigned. The ByteSink is only referred to and must outlive it.
class PngSink final : public IndexSink {
  public:
    PngSink(ByteSink& out, std::string name) : out_(out), name_(std::move(name)) {}
    PngSink(const PngSink&) = delete;
    PngSink& operator=(const PngSink&) = delete;
    // ctx_ is still null if the encoder was never started; spng_ctx_free accepts that.
    ~PngSink() override { spng_ctx_free(ctx_); }

    Status begin(const OutputFormat& format, const std::vector<Color>& palette) override;
    Status write_row(const std::uint8_t* indices) override;
    Status finish() override;

  private:
    static int write_bytes(spng_ctx* ctx, void* user, void* data, std::size_t length);
    Status start_encoder();
    Status encode(const std::uint8_t* packed);
    Status failure(int error) const;

    ByteSink& out_;
    std::string name_;
    Status write_status_; // the ByteSink's failure, which the encoder only sees as an I/O error
    spng_ctx* ctx_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool bottom_up_ = true;
    int bit_ = 8;
    std::vector<Color> palette_;
    std::vector<std::uint8_t> packed_;
    std::uint32_t rows_in_ = 0;
    ScratchFile spool_;
};

// The encoder's write callback: user is the PngSink given to spng_set_png_stream. The full status
// is stored before the bare error code goes back through the encoder.
int PngSink::write_bytes(spng_ctx* /*ctx*/, void* user, void* data, std::size_t length) {
    PngSink& sink = *static_cast<PngSink*>(user);
    Status status = sink.out_.write(static_cast<const std::uint8_t*>(data), length);
    if (!status) {
        sink.write_status_ = std::move(status);
        return SPNG_IO_ERROR;
    }
    return 0;
}

// The stored write failure comes first, because error then says no more than that some write
// failed.
Status PngSink::failure(int error) const {
    if (!write_status_) {
        return write_status_;
    }
    if (error == SPNG_EMEM) {
        return sink_status(Code::out_of_memory);
    }
    const char* text = spng_strerror(error);
    return sink_status(Code::internal_error,
                       std::string("PNG encoder: ") + (text != nullptr ? text : "failed"));
}

Status PngSink::begin(const OutputFormat& format, const std::vector<Color>& palette) {
    // Comes before the palette test below, which shifts by this depth.
    if (format.bit != 1 && format.bit != 4 && format.bit != 8) {
        return sink_status(Code::internal_error, "PNG output of an unknown depth");
    }
    if (Status status = png_sink_takes(format.height == 0 ? 0 : 1, name_); !status) {
        return status;
    }
    // The palette must fit the depth: 17 colours at 4 bits are refused, since 1 << 4 is 16.
    if (format.width == 0 || palette.empty() || palette.size() > 256 ||
        palette.size() > (std::size_t{1} << format.bit)) {
        return sink_status(Code::internal_error, "PNG output of an impossible format");
    }
    width_ = format.width;
    bottom_up_ = format.height > 0;
    // Widened to 64 bits first, so that negating the lowest 32-bit value cannot overflow.
    height_ = static_cast<std::uint32_t>(std::abs(std::int64_t{format.height}));
    bit_ = format.bit;
    try {
        palette_ = palette;
        // One packed row, rounded up to whole bytes: 5 pixels at 4 bits take (20 + 7) / 8 = 3.
        packed_.assign((std::size_t{width_} * static_cast<std::size_t>(bit_) + 7) / 8, 0);
    } catch (const std::bad_alloc&) {
        return sink_status(Code::out_of_memory);
    }
    if (bottom_up_) {
        if (Status status = spool_.open(packed_.size()); !status) {
            return status;
        }
        // The full need is known from the format, so a lack of room can be reported before any row
        // arrives.
        return spool_.check_space(std::uint64_t{height_} * packed_.size(), name_);
    }
    return start_encoder();
}

// Runs once per picture, from begin() or from finish(). Each setup step runs only if those before
// it succeeded, so the first error is the one reported.
Status PngSink::start_encoder() {
    ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx_ == nullptr) {
        return sink_status(Code::out_of_memory);
    }
    spng_ihdr ihdr{};
    ihdr.width = width_;
    ihdr.height = height_;
    ihdr.bit_depth = static_cast<std::uint8_t>(bit_);
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(palette_.size());
    // begin() has limited the palette to 256 colours, the capacity of plte.entries.
    for (std::size_t i = 0; i < palette_.size(); ++i) {
        plte.entries[i].red = palette_[i].r;
        plte.entries[i].green = palette_[i].g;
        plte.entries[i].blue = palette_[i].b;
    }
    int error = spng_set_png_stream(ctx_, write_bytes, this);
    if (error == 0) {
        error = spng_set_ihdr(ctx_, &ihdr);
    }
    if (error == 0) {
        error = spng_set_plte(ctx_, &plte);
    }
    // Filters seldom shrink indexed rows; the format's authors advise none for them.
    if (error == 0) {
        error = spng_set_option(ctx_, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    }
    if (error == 0) {
        // No image is passed, because the rows follow one by one through encode().
        // SPNG_ENCODE_FINALIZE makes the encoder complete the file with the last row, so no
        // closing call is needed later.
        error = spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG,
                                  SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    }
    return error == 0 ? Status{} : failure(error);
}

Status PngSink::encode(const std::uint8_t* packed) {
    const int error = spng_encode_row(ctx_, packed, packed_.size());
    // SPNG_EOI is how the encoder answers the last row; it is a success.
    return error == 0 || error == SPNG_EOI ? Status{} : failure(error);
}

Status PngSink::write_row(const std::uint8_t* indices) {
    if (rows_in_ >= height_) {
        return sink_status(Code::internal_error, "more rows than the picture has");
    }
    // Packed as the PNG holds them: the leftmost pixel in the high bits.
    if (bit_ == 8) {
        std::copy(indices, indices + width_, packed_.begin());
    } else {
        // The pixels are merged in with |=, so bits of the previous row must go first. This also
        // leaves the padding bits at zero.
        std::fill(packed_.begin(), packed_.end(), std::uint8_t{0});
        const unsigned per_byte = 8u / static_cast<unsigned>(bit_);
        const unsigned mask = (1u << bit_) - 1;
        for (std::uint32_t x = 0; x < width_; ++x) {
            // At 4 bits pixel 0 shifts by 4 and pixel 1 by 0; at 1 bit pixel 0 shifts by 7 and
            // pixel 7 by 0. The mask keeps an oversized index out of its neighbours' bits.
            const unsigned shift = (per_byte - 1 - x % per_byte) * static_cast<unsigned>(bit_);
            packed_[x / per_byte] |= static_cast<std::uint8_t>((indices[x] & mask) << shift);
        }
    }
    // Rows are numbered as they arrive, so in the scratch file row 0 is the bottom of a bottom-up
    // picture.
    const std::uint32_t row = rows_in_++;
    if (bottom_up_) {
        return spool_.write(row, packed_.data());
    }
    return encode(packed_.data());
}

Status PngSink::finish() {
    // Tested before the encoder starts, so a bottom-up picture that is short of rows writes
    // nothing to the ByteSink.
    if (rows_in_ != height_) {
        return sink_status(Code::internal_error, "fewer rows than the picture has");
    }
    if (bottom_up_) {
        // The last row in came first in the diffusion: it is the top row.
        if (Status status = start_encoder(); !status) {
            return status;
        }
        // packed_ serves again as the row buffer, since no further row will be packed.
        BackwardReader rows(spool_, height_);
        for (std::uint32_t y = 0; y < height_; ++y) {
            if (Status status = rows.next(packed_.data()); !status) {
                return status;
            }
            if (Status status = encode(packed_.data()); !status) {
                return status;
            }
        }
    }
    return {};
}

} // namespace

// Only zero matters here, which is why begin() can pass 0 or 1 in place of a signed height.
Status png_sink_takes(std::uint32_t height, const std::string& name) {
    if (height == 0) {
        Status status;
        status.code = Code::png_without_rows;
        status.name = name;
        return status;
    }
    return {};
}

std::unique_ptr<IndexSink> png_sink(ByteSink& out, const std::string& name) {
    return std::make_unique<PngSink>(out, name);
}

} // namespace vexa
