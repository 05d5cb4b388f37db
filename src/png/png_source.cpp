// SPDX-License-Identifier: MIT
#include "png/png_source.hpp"

#include "platform/streams.hpp"
#include "png/chunk_filter.hpp"
#include "png/interlace.hpp"
#include "png/scratch_file.hpp"

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace vexa {

namespace {

// The longest chunk the format allows.
constexpr std::uint32_t chunk_length_limit = 0x7FFFFFFFu;

// Decodes a whole PNG into a scratch file of 8-bit RGB rows and hands back a source that reads
// them from the bottom up. Each open_png_source() wraps its input and calls decode(), which puts
// the ChunkFilter between that input and the libspng context and lets PngDecode do the work.
// PngDecode reads the header, checks the size, lays out the passes, stores the rows and reads on
// to the end of the file. Damage and transparency are therefore reported before a source exists,
// and the source no longer needs the input.
class Decoder {
  public:
    Decoder() : ctx_(spng_ctx_new(0)) {}
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { spng_ctx_free(ctx_); }
    spng_ctx* get() const { return ctx_; }

  private:
    spng_ctx* ctx_;
};

// Owns the decoded rows and serves them through a PassReader.
class PngSource final : public RowSource {
  public:
    // The layout is copied, because the caller's is a local of PngDecode::run(), while the reader
    // keeps a reference for as long as the source lives.
    PngSource(SourceInfo info, ScratchFile rows, const PassLayout& layout)
        : info_(std::move(info)), rows_(std::move(rows)), layout_(layout),
          reader_(rows_, layout_, info_.width, info_.height) {}

    const SourceInfo& info() const override { return info_; }
    // Only the reader's position is reset; the picture is not decoded again.
    Status rewind() override {
        reader_.restart();
        return {};
    }
    Status read_row(std::uint8_t* row) override { return reader_.next(row); }

  private:
    SourceInfo info_;
    ScratchFile rows_;
    PassLayout layout_;
    // Refers to rows_ and layout_, so it must be declared after them, and the object must stay
    // where it was built.
    PassReader reader_;
};

// One decoding run. It borrows the context, the name and the filter, which decode() keeps alive
// until run() returns.
class PngDecode {
  public:
    PngDecode(spng_ctx* ctx, const std::string& name, const ChunkFilter& filter,
              std::uint64_t max_pixels)
        : ctx_(ctx), name_(name), filter_(filter), max_pixels_(max_pixels) {}

    // Must be called after the context has been given its stream, as the first header query
    // already reads from it. A null context is reported as out_of_memory.
    Expected<std::unique_ptr<RowSource>> run();

  private:
    // The status of a failure the decoder reported.
    Status failure(int error) const;
    Status decode_rows(ScratchFile& rows, const PassLayout& layout);

    spng_ctx* ctx_;
    const std::string& name_;
    const ChunkFilter& filter_;
    std::uint64_t max_pixels_;
    spng_ihdr ihdr_{};
};

// Looks for the cause from the most exact source to the least: the filter's own refusal, then the
// system's read error, then the decoder's code. The decoder sees the first two only as a failed
// read, so its code would hide them.
Status PngDecode::failure(int error) const {
    if (!filter_.fault().ok()) {
        return filter_.fault();
    }
    if (filter_.system_error() != 0) {
        Status status = png_status(Code::system_error, name_);
        status.system_error = filter_.system_error();
        return status;
    }
    switch (error) {
    case SPNG_ESIGNATURE:
        return png_status(Code::not_png, name_);
    case SPNG_EMEM:
        return png_status(Code::out_of_memory, name_);
    // decode_rows() also passes SPNG_EOF itself, when the filter has not reached IEND.
    case SPNG_IO_EOF:
    case SPNG_EOF:
        return png_status(Code::bad_png, name_, "the file ends before the picture does");
    case SPNG_ECHUNK_LIMITS:
        return png_status(Code::bad_png, name_,
                          "its text or other side chunks are larger than this tool takes");
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
        return png_status(Code::bad_png, name_,
                          "the picture is larger than " + std::to_string(png_max_width) + " x " +
                              std::to_string(png_max_height) + " pixels");
    default:
        break;
    }
    const char* text = spng_strerror(error);
    return png_status(Code::bad_png, name_, text != nullptr ? text : "undecodable");
}

Expected<std::unique_ptr<RowSource>> PngDecode::run() {
    if (ctx_ == nullptr) {
        return png_status(Code::out_of_memory, name_);
    }
    // The limits have to be in place before spng_get_ihdr, which does the first reading.
    spng_set_image_limits(ctx_, png_max_width, png_max_height);
    // The filter bounds the side chunks and checks every checksum; the decoder's IDAT chunks
    // are its own, without checksums.
    spng_set_chunk_limits(ctx_, chunk_length_limit, std::size_t{1} << 30);
    spng_set_crc_action(ctx_, SPNG_CRC_USE, SPNG_CRC_USE);
    if (const int error = spng_get_ihdr(ctx_, &ihdr_); error != 0) {
        return failure(error);
    }
    // Comes before any space is claimed for the rows. The check does not know the file, so the
    // name is added to its status here.
    if (Status status = check_pixel_count(ihdr_.width, ihdr_.height, max_pixels_); !status) {
        status.name = name_;
        return status;
    }
    // The passes of an interlaced file divide the same pixels among them, so layout.bytes is width
    // x height x 3 either way.
    const PassLayout layout(ihdr_.width, ihdr_.height,
                            ihdr_.interlace_method != SPNG_INTERLACE_NONE);
    ScratchFile rows;
    if (Status status = rows.open(std::size_t{ihdr_.width} * 3); !status) {
        return status;
    }
    if (Status status = rows.check_space(layout.bytes, name_); !status) {
        return status;
    }
    if (Status status = decode_rows(rows, layout); !status) {
        return status;
    }
    SourceInfo info;
    info.width = ihdr_.width;
    info.height = ihdr_.height;
    info.format = PixelFormat::rgb8;
    // PassReader counts down from the last row, so the source has to announce this order.
    info.order = RowOrder::bottom_up;
    // The scratch file moves into the source, which from here on owns the rows.
    return std::unique_ptr<RowSource>(new PngSource(std::move(info), std::move(rows), layout));
}

// Every row is decoded to RGBA (16 bits a channel for a 16-bit file, so that only an alpha of
// 65535 counts as opaque), checked for transparency and stored as 8-bit RGB at its place in
// the scratch file: an interlaced file's rows are stored pass by pass, each as it comes.
Status PngDecode::decode_rows(ScratchFile& rows, const PassLayout& layout) {
    // Without an alpha channel or a tRNS chunk every pixel is opaque: 8-bit files then decode
    // straight to RGB. 16-bit ones always go through RGBA16, for the high byte of each value.
    bool opaque = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                  ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
                  ihdr_.color_type == SPNG_COLOR_TYPE_INDEXED;
    // A file with its own alpha channel skips this, and its pixels are checked one by one below.
    if (opaque) {
        spng_trns trns{};
        const int error = spng_get_trns(ctx_, &trns);
        // SPNG_ECHUNKAVAIL means that the file has no tRNS chunk, which is the ordinary case and
        // not a failure.
        if (error != 0 && error != SPNG_ECHUNKAVAIL) {
            return failure(error);
        }
        opaque = error == SPNG_ECHUNKAVAIL;
        // A colour key is compared on all its 16 bits: a key beyond the file's depth matches no
        // pixel, where the decoder would compare its low bits only.
        if (!opaque && ihdr_.color_type != SPNG_COLOR_TYPE_INDEXED && ihdr_.bit_depth < 16) {
            // At depth 4 the top value is 15. A grey key of 18 is beyond it, though its low four
            // bits would match pixels of value 2.
            const unsigned top = (1u << ihdr_.bit_depth) - 1;
            const bool beyond = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE
                                    ? trns.gray > top
                                    : trns.red > top || trns.green > top || trns.blue > top;
            opaque = beyond;
        }
    }
    const bool deep = ihdr_.bit_depth == 16;
    const bool direct = opaque && !deep;
    const int format = direct ? SPNG_FMT_RGB8 : deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    // SPNG_DECODE_TRNS is left out of the direct path, so a key found to be out of range has no
    // effect on the pixels.
    const int flags = direct ? SPNG_DECODE_PROGRESSIVE : SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE;
    if (const int error = spng_decode_image(ctx_, nullptr, 0, format, flags); error != 0) {
        return failure(error);
    }
    // Must agree with format above: 3 bytes for RGB8, 8 for RGBA16, 4 for RGBA8.
    const std::size_t pixel_bytes = direct ? 3 : deep ? 8 : 4;
    const std::uint32_t width = ihdr_.width;
    // Sized for a row of full width, which is enough for the shorter rows of the interlace passes
    // too.
    std::vector<std::uint8_t> decoded(std::size_t{width} * pixel_bytes);
    std::vector<std::uint8_t> rgb(std::size_t{width} * 3);
    const bool interlaced = layout.passes == 7;
    for (;;) {
        spng_row_info row_info{};
        // Asked before the row is decoded, since it describes the row that comes next.
        if (const int error = spng_get_row_info(ctx_, &row_info); error != 0) {
            return failure(error);
        }
        const int result = spng_decode_scanline(ctx_, decoded.data(), decoded.size());
        // SPNG_EOI comes together with the last row, so that row is still converted and stored
        // before the loop ends.
        if (result != 0 && result != SPNG_EOI) {
            return failure(result);
        }
        const int pass = interlaced ? row_info.pass : 0;
        // The row's place in the scratch file is worked out from these numbers, so a row that does
        // not belong to its pass is stopped here. The test against first_row comes before the
        // subtraction, which is unsigned.
        if (pass < 0 || pass >= layout.passes || row_info.row_num >= ihdr_.height ||
            row_info.row_num < layout.first_row[pass] ||
            (row_info.row_num - layout.first_row[pass]) % layout.row_step[pass] != 0) {
            return png_status(Code::internal_error, name_, "a decoded row out of the picture");
        }
        // From picture row to row within the pass: in the third pass, with first row 4 and step 8,
        // picture row 12 becomes (12 - 4) / 8 = 1.
        const std::uint32_t row =
            (row_info.row_num - layout.first_row[pass]) / layout.row_step[pass];
        const std::uint32_t pixels = layout.width[pass];
        const std::uint8_t* from = decoded.data();
        if (!direct) {
            std::uint8_t* to = rgb.data();
            for (std::uint32_t k = 0; k < pixels; ++k, from += pixel_bytes, to += 3) {
                if (deep) {
                    std::uint16_t channel[4];
                    // Copied out because the byte buffer may not be read as 16-bit values
                    // directly. The decoder delivers them in the machine's byte order, so they
                    // compare and shift as plain numbers.
                    std::memcpy(channel, from, sizeof channel);
                    // One pixel that is not fully opaque refuses the file: an alpha of 65534 is
                    // enough.
                    if (channel[3] != 0xFFFF) {
                        return png_status(Code::transparent_png, name_);
                    }
                    // The high byte, as the common readers reduce 16 bits to 8.
                    to[0] = static_cast<std::uint8_t>(channel[0] >> 8);
                    to[1] = static_cast<std::uint8_t>(channel[1] >> 8);
                    to[2] = static_cast<std::uint8_t>(channel[2] >> 8);
                } else {
                    if (from[3] != 0xFF) {
                        return png_status(Code::transparent_png, name_);
                    }
                    to[0] = from[0];
                    to[1] = from[1];
                    to[2] = from[2];
                }
            }
        }
        // A row decoded straight to RGB is stored as it is.
        if (Status status =
                rows.write_at(layout.row_offset(pass, row), direct ? decoded.data() : rgb.data(),
                              std::size_t{pixels} * 3);
            !status) {
            return status;
        }
        if (result == SPNG_EOI) {
            break;
        }
    }
    // The chunks after the pixels: a file cut short or damaged there is refused as well.
    if (const int error = spng_decode_chunks(ctx_); error != 0) {
        return failure(error);
    }
    // The decoder being content is not enough: the filter must have passed IEND itself. If it had
    // refused something, failure() reports that instead.
    if (!filter_.complete()) {
        return failure(SPNG_EOF);
    }
    return {};
}

// Sets up the chain for one picture and takes it down again on return. An allocation that throws
// anywhere below ends here as a status.
Expected<std::unique_ptr<RowSource>> decode(PngInput& input, const std::string& name,
                                            std::uint64_t max_pixels) {
    try {
        Decoder decoder;
        ChunkFilter filter(input, name);
        // A missing context is not reported here but passed on to run(), which does so.
        if (decoder.get() != nullptr) {
            spng_set_png_stream(
                decoder.get(),
                [](spng_ctx* ctx, void* user, void* dest, std::size_t length) {
                    // The lambda has the exact callback type that libspng asks for, while
                    // read_filtered takes the context as a plain void pointer.
                    return read_filtered(ctx, user, dest, length);
                },
                &filter);
        }
        return PngDecode(decoder.get(), name, filter, max_pixels).run();
    } catch (const std::bad_alloc&) {
        return png_status(Code::out_of_memory, name);
    }
}

} // namespace

bool has_png_signature(const std::uint8_t* data, std::size_t size) {
    // The size is tested first, so that data shorter than the signature, or none at all, are never
    // read.
    return size >= sizeof png_signature &&
           std::memcmp(data, png_signature, sizeof png_signature) == 0;
}

// Reads from the file's current position and leaves the closing to the caller.
Expected<std::unique_ptr<RowSource>> open_png_source(std::FILE* file, const std::string& name,
                                                     std::uint64_t max_pixels) {
    PngFileInput input(file);
    return decode(input, name, max_pixels);
}

Expected<std::unique_ptr<RowSource>> open_png_source(const std::uint8_t* data, std::size_t size,
                                                     const std::string& name,
                                                     std::uint64_t max_pixels) {
    // Empty or foreign data are turned away before a decoder is made; the other overloads learn
    // this from the decoder's SPNG_ESIGNATURE.
    if (!has_png_signature(data, size)) {
        return png_status(Code::not_png, name);
    }
    PngMemoryInput input(data, size);
    return decode(input, name, max_pixels);
}

Expected<std::unique_ptr<RowSource>> open_png_source(const std::string& path,
                                                     std::uint64_t max_pixels) {
    // Cleared so that a value left by an earlier call is not taken for this one's; if fopen sets
    // none, EIO stands in.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Status status = png_status(Code::system_error, path);
        status.system_error = errno != 0 ? errno : EIO;
        return status;
    }
    Expected<std::unique_ptr<RowSource>> source = open_png_source(file, path, max_pixels);
    // Can be closed at once, even on success, because the source reads from its scratch file.
    std::fclose(file);
    return source;
}

// The stream is used only during this call, and its own name goes into the statuses.
Expected<std::unique_ptr<RowSource>> open_png_source(InStream& in, std::uint64_t max_pixels) {
    PngStreamInput input(in);
    return decode(input, in.name(), max_pixels);
}

} // namespace vexa
