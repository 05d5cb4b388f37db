// SPDX-License-Identifier: MIT
#include "png/png_source.hpp"

#include "platform/streams.hpp"
#include "png/scratch_file.hpp"

#include <spng.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace vexa {

namespace {

// Ancillary chunks (text, profiles, Exif) are kept by the decoder: each is bounded, and so is
// their sum, so that a hostile file cannot make it hold much.
constexpr std::size_t chunk_size_limit = std::size_t{16} << 20;
constexpr std::size_t chunk_cache_limit = std::size_t{64} << 20;

// Where the pixels of each interlace pass stand in a row: the first column and the step.
constexpr std::uint32_t adam7_first_column[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t adam7_column_step[7] = {8, 8, 4, 4, 2, 2, 1};

Status make_status(Code code, const std::string& name, std::string detail = {}) {
    Status status;
    status.code = code;
    status.name = name;
    status.detail = std::move(detail);
    if (code == Code::out_of_memory) {
        status.system_error = ENOMEM;
    }
    return status;
}

// The reader of a FILE*: it keeps the system's error, which the decoder would only call an I/O
// failure.
struct FileReader {
    std::FILE* file = nullptr;
    int error = 0;
};

int read_file(spng_ctx* /*ctx*/, void* user, void* dest, std::size_t length) {
    FileReader& reader = *static_cast<FileReader*>(user);
    errno = 0;
    const std::size_t got = std::fread(dest, 1, length, reader.file);
    if (got == length) {
        return 0;
    }
    if (std::ferror(reader.file) != 0) {
        reader.error = errno != 0 ? errno : EIO;
        return SPNG_IO_ERROR;
    }
    return SPNG_IO_EOF;
}

struct StreamReader {
    InStream* in = nullptr;
    int error = 0;
};

int read_stream(spng_ctx* /*ctx*/, void* user, void* dest, std::size_t length) {
    StreamReader& reader = *static_cast<StreamReader*>(user);
    if (reader.in->read(static_cast<std::uint8_t*>(dest), length) == length) {
        return 0;
    }
    if (reader.in->error() != 0) {
        reader.error = reader.in->error();
        return SPNG_IO_ERROR;
    }
    return SPNG_IO_EOF;
}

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

class PngSource final : public RowSource {
  public:
    PngSource(SourceInfo info, ScratchFile rows)
        : info_(std::move(info)), rows_(std::move(rows)), reader_(rows_, info_.height) {}

    const SourceInfo& info() const override { return info_; }
    Status rewind() override {
        reader_.restart();
        return {};
    }
    Status read_row(std::uint8_t* row) override { return reader_.next(row); }

  private:
    SourceInfo info_;
    ScratchFile rows_;
    BackwardReader reader_;
};

class PngDecode {
  public:
    // read_error: where the reader keeps the system's error of a failed read (may be null).
    PngDecode(spng_ctx* ctx, const std::string& name, const int* read_error)
        : ctx_(ctx), name_(name), read_error_(read_error) {}

    Expected<std::unique_ptr<RowSource>> run();

  private:
    // The status of a failure the decoder reported.
    Status failure(int error) const;
    Status decode_rows(ScratchFile& rows);

    spng_ctx* ctx_;
    const std::string& name_;
    const int* read_error_;
    spng_ihdr ihdr_{};
};

Status PngDecode::failure(int error) const {
    if (read_error_ != nullptr && *read_error_ != 0) {
        Status status = make_status(Code::system_error, name_);
        status.system_error = *read_error_;
        return status;
    }
    switch (error) {
    case SPNG_ESIGNATURE:
        return make_status(Code::not_png, name_);
    case SPNG_EMEM:
        return make_status(Code::out_of_memory, name_);
    case SPNG_IO_EOF:
    case SPNG_EOF:
        return make_status(Code::bad_png, name_, "the file ends before the picture does");
    case SPNG_ECHUNK_LIMITS:
        return make_status(Code::bad_png, name_,
                           "its text or other side chunks are larger than this tool takes");
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
        return make_status(Code::bad_png, name_,
                           "the picture is larger than " + std::to_string(png_max_width) + " x " +
                               std::to_string(png_max_height) + " pixels");
    default:
        break;
    }
    const char* text = spng_strerror(error);
    return make_status(Code::bad_png, name_, text != nullptr ? text : "undecodable");
}

Expected<std::unique_ptr<RowSource>> PngDecode::run() {
    if (ctx_ == nullptr) {
        return make_status(Code::out_of_memory, name_);
    }
    spng_set_image_limits(ctx_, png_max_width, png_max_height);
    spng_set_chunk_limits(ctx_, chunk_size_limit, chunk_cache_limit);
    if (const int error = spng_get_ihdr(ctx_, &ihdr_); error != 0) {
        return failure(error);
    }
    ScratchFile rows;
    if (Status status = rows.open(std::size_t{ihdr_.width} * 3); !status) {
        return status;
    }
    if (Status status = decode_rows(rows); !status) {
        return status;
    }
    SourceInfo info;
    info.width = ihdr_.width;
    info.height = ihdr_.height;
    info.format = PixelFormat::rgb8;
    info.order = RowOrder::bottom_up;
    return std::unique_ptr<RowSource>(new PngSource(std::move(info), std::move(rows)));
}

// Every row is decoded to RGBA (16 bits a channel for a 16-bit file, so that only an alpha of
// 65535 counts as opaque), checked for transparency and stored as 8-bit RGB at its place in the
// scratch file. An interlaced file comes pass by pass: each pass's pixels are put into their
// row as the earlier passes left it in the scratch file.
Status PngDecode::decode_rows(ScratchFile& rows) {
    // Without an alpha channel or a tRNS chunk every pixel is opaque: 8-bit files then decode
    // straight to RGB. 16-bit ones always go through RGBA16, for the high byte of each value.
    bool opaque = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                  ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
                  ihdr_.color_type == SPNG_COLOR_TYPE_INDEXED;
    if (opaque) {
        spng_trns trns{};
        const int error = spng_get_trns(ctx_, &trns);
        if (error != 0 && error != SPNG_ECHUNKAVAIL) {
            return failure(error);
        }
        opaque = error == SPNG_ECHUNKAVAIL;
    }
    const bool deep = ihdr_.bit_depth == 16;
    const bool direct = opaque && !deep;
    const int format = direct ? SPNG_FMT_RGB8 : deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    const int flags = direct ? SPNG_DECODE_PROGRESSIVE : SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE;
    if (const int error = spng_decode_image(ctx_, nullptr, 0, format, flags); error != 0) {
        return failure(error);
    }
    const std::size_t pixel_bytes = direct ? 3 : deep ? 8 : 4;
    const std::uint32_t width = ihdr_.width;
    std::vector<std::uint8_t> decoded(std::size_t{width} * pixel_bytes);
    std::vector<std::uint8_t> rgb(std::size_t{width} * 3);
    const bool interlaced = ihdr_.interlace_method != SPNG_INTERLACE_NONE;
    for (;;) {
        spng_row_info row_info{};
        if (const int error = spng_get_row_info(ctx_, &row_info); error != 0) {
            return failure(error);
        }
        const int result = spng_decode_scanline(ctx_, decoded.data(), decoded.size());
        if (result != 0 && result != SPNG_EOI) {
            return failure(result);
        }
        // Without interlacing every row is whole, like the last pass's rows.
        const int pass = interlaced ? row_info.pass : 6;
        if (pass < 0 || pass > 6 || row_info.row_num >= ihdr_.height) {
            return make_status(Code::internal_error, name_, "a decoded row out of the picture");
        }
        const std::uint32_t first = adam7_first_column[pass];
        const std::uint32_t step = adam7_column_step[pass];
        if (pass < 6) {
            if (Status status = rows.read(row_info.row_num, 1, rgb.data()); !status) {
                return status;
            }
        }
        // A whole row decoded straight to RGB is stored as it is.
        const bool whole_rgb = direct && pass == 6;
        const std::uint8_t* from = decoded.data();
        for (std::uint32_t x = whole_rgb ? width : first; x < width;
             x += step, from += pixel_bytes) {
            std::uint8_t* to = rgb.data() + std::size_t{x} * 3;
            if (deep) {
                std::uint16_t channel[4];
                std::memcpy(channel, from, sizeof channel);
                if (channel[3] != 0xFFFF) {
                    return make_status(Code::transparent_png, name_);
                }
                // The high byte, as the common readers reduce 16 bits to 8.
                to[0] = static_cast<std::uint8_t>(channel[0] >> 8);
                to[1] = static_cast<std::uint8_t>(channel[1] >> 8);
                to[2] = static_cast<std::uint8_t>(channel[2] >> 8);
            } else if (direct) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            } else {
                if (from[3] != 0xFF) {
                    return make_status(Code::transparent_png, name_);
                }
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        }
        if (Status status = rows.write(row_info.row_num, whole_rgb ? decoded.data() : rgb.data());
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
    return {};
}

Expected<std::unique_ptr<RowSource>> decode(spng_ctx* ctx, const std::string& name,
                                            const int* read_error) {
    try {
        return PngDecode(ctx, name, read_error).run();
    } catch (const std::bad_alloc&) {
        return make_status(Code::out_of_memory, name);
    }
}

} // namespace

bool has_png_signature(const std::uint8_t* data, std::size_t size) {
    return size >= sizeof png_signature &&
           std::memcmp(data, png_signature, sizeof png_signature) == 0;
}

Expected<std::unique_ptr<RowSource>> open_png_source(std::FILE* file, const std::string& name) {
    Decoder decoder;
    FileReader reader;
    reader.file = file;
    if (decoder.get() != nullptr) {
        spng_set_png_stream(decoder.get(), read_file, &reader);
    }
    return decode(decoder.get(), name, &reader.error);
}

Expected<std::unique_ptr<RowSource>> open_png_source(const std::uint8_t* data, std::size_t size,
                                                     const std::string& name) {
    if (!has_png_signature(data, size)) {
        return make_status(Code::not_png, name);
    }
    Decoder decoder;
    if (decoder.get() != nullptr) {
        spng_set_png_buffer(decoder.get(), data, size);
    }
    return decode(decoder.get(), name, nullptr);
}

Expected<std::unique_ptr<RowSource>> open_png_source(const std::string& path) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Status status = make_status(Code::system_error, path);
        status.system_error = errno != 0 ? errno : EIO;
        return status;
    }
    Expected<std::unique_ptr<RowSource>> source = open_png_source(file, path);
    std::fclose(file);
    return source;
}

Expected<std::unique_ptr<RowSource>> open_png_source(InStream& in) {
    Decoder decoder;
    StreamReader reader;
    reader.in = &in;
    if (decoder.get() != nullptr) {
        spng_set_png_stream(decoder.get(), read_stream, &reader);
    }
    return decode(decoder.get(), in.name(), &reader.error);
}

} // namespace vexa
