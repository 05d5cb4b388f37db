// SPDX-License-Identifier: MIT
#include "png/png_source.hpp"

#include "platform/streams.hpp"
#include "png/scratch_file.hpp"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace vexa {

namespace {

// Side chunks (every chunk but IHDR, PLTE, IDAT and IEND: text, profiles, Exif, tRNS...) are
// checked and, but for tRNS, dropped before the decoder sees them: each may hold at most
// 16 MiB and all of them together 64 MiB, whatever their kind, so that a hostile file costs
// little time and no memory.
constexpr std::uint32_t side_chunk_limit = std::uint32_t{16} << 20;
constexpr std::uint64_t side_chunks_limit = std::uint64_t{64} << 20;
// The longest chunk the format allows.
constexpr std::uint32_t chunk_length_limit = 0x7FFFFFFFu;

// Where the pixels of each interlace pass stand: the first column and row, and their steps.
constexpr std::uint32_t adam7_first_column[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t adam7_column_step[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr std::uint32_t adam7_first_row[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr std::uint32_t adam7_row_step[7] = {8, 8, 8, 4, 4, 2, 2};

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

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// The bytes of the file, from wherever they come; error keeps the system's error of a failed
// read, which the decoder would only call an I/O failure.
class Input {
  public:
    virtual ~Input() = default;
    // Up to size bytes; fewer only at the end of the data or on an error.
    virtual std::size_t read(std::uint8_t* to, std::size_t size) = 0;
    int error = 0;
};

class FileInput final : public Input {
  public:
    explicit FileInput(std::FILE* file) : file_(file) {}
    std::size_t read(std::uint8_t* to, std::size_t size) override {
        errno = 0;
        const std::size_t got = std::fread(to, 1, size, file_);
        if (got < size && std::ferror(file_) != 0) {
            error = errno != 0 ? errno : EIO;
        }
        return got;
    }

  private:
    std::FILE* file_;
};

class StreamInput final : public Input {
  public:
    explicit StreamInput(InStream& in) : in_(in) {}
    std::size_t read(std::uint8_t* to, std::size_t size) override {
        const std::size_t got = in_.read(to, size);
        if (got < size && in_.error() != 0) {
            error = in_.error();
        }
        return got;
    }

  private:
    InStream& in_;
};

class MemoryInput final : public Input {
  public:
    MemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    std::size_t read(std::uint8_t* to, std::size_t size) override {
        const std::size_t n = std::min(size, left_);
        if (n != 0) {
            std::memcpy(to, data_, n);
        }
        data_ += n;
        left_ -= n;
        return n;
    }

  private:
    const std::uint8_t* data_;
    std::size_t left_;
};

// Stands between the file and the decoder, which sees only what it needs and cannot be fooled:
// - every chunk's checksum is checked, critical or not;
// - the side chunks are bounded and dropped (but tRNS, which the decoder needs), and tRNS must
//   stand between PLTE and the picture data;
// - the compressed picture data are inflated here, once, and must hold exactly the picture's
//   bytes, end with their checksum and stop where the last IDAT does; the decoder gets those
//   bytes again as a stream of stored blocks, which costs it a copy;
// - IEND must be whole, checksum included. Anything after it is left unread, as common readers
//   do.
class ChunkFilter {
  public:
    ChunkFilter(Input& in, const std::string& name) : in_(in), name_(name) {}
    ChunkFilter(const ChunkFilter&) = delete;
    ChunkFilter& operator=(const ChunkFilter&) = delete;
    ~ChunkFilter() {
        if (inflating_) {
            inflateEnd(&z_);
        }
    }

    // The decoder's read: length bytes or a failure.
    int read(std::uint8_t* dest, std::size_t length);

    // A refusal found by the filter (ok while none).
    const Status& fault() const { return fault_; }
    int system_error() const { return in_.error; }
    // After the decoder is done: the file has reached IEND, checksum included.
    bool complete() const { return iend_ && pending_at_ == pending_.size(); }

  private:
    int refuse(const char* detail) {
        if (fault_.ok()) {
            fault_ = make_status(Code::bad_png, name_, detail);
        }
        return SPNG_IO_ERROR;
    }
    int end_of_data() const { return in_.error != 0 ? SPNG_IO_ERROR : SPNG_IO_EOF; }
    bool read_exactly(std::uint8_t* to, std::size_t size) { return in_.read(to, size) == size; }
    // Takes the next chunk of the file: kept whole in pending_, dropped, or the start of the
    // picture data.
    int next_chunk();
    int drop_chunk(const std::uint8_t* header, std::uint32_t length);
    int start_picture_data(const std::uint8_t* header);
    // The decoder's stream: up to size bytes of it (at least one).
    int stream_bytes(std::uint8_t* dest, std::size_t size, std::size_t& made);
    // Inflated picture bytes, exactly size of them.
    int picture_bytes(std::uint8_t* dest, std::size_t size);
    // More compressed bytes from the file's IDAT chunks; false once they are over.
    int refill(bool& more);
    // Once the decoder has all its bytes: the file's stream must end here.
    int finish_picture_data();

    Input& in_;
    const std::string& name_;
    Status fault_;
    std::vector<std::uint8_t> pending_; // bytes for the decoder, as they are
    std::size_t pending_at_ = 0;
    bool signature_done_ = false;
    bool seen_trns_ = false;
    bool seen_idat_ = false;
    bool iend_ = false;
    std::uint64_t side_bytes_ = 0;
    std::uint8_t ihdr_[13] = {};
    bool have_ihdr_ = false;
    // The file's header that ended the IDAT chunks, taken up once the picture data are done.
    std::uint8_t held_[8] = {};
    bool holding_ = false;

    // The file's picture data.
    z_stream z_{};
    bool inflating_ = false;
    bool stream_ended_ = false;
    bool idat_over_ = false;
    std::uint32_t idat_left_ = 0; // data bytes of the current IDAT chunk still unread
    uLong idat_crc_ = 0;
    std::vector<std::uint8_t> compressed_;

    // The decoder's stream: a zlib header, stored blocks, the checksum, in IDAT chunks.
    bool streaming_ = false;
    std::uint64_t stream_left_ = 0;  // bytes of the stream still to make
    std::uint32_t chunk_left_ = 0;   // of the current IDAT chunk
    bool chunk_crc_due_ = false;     // its (unchecked) checksum comes next
    std::uint64_t picture_left_ = 0; // picture bytes not yet in a block
    std::uint32_t block_left_ = 0;   // picture bytes of the current block still to come
    std::uint8_t small_[8] = {};     // a header or the checksum on its way
    std::size_t small_size_ = 0;
    std::size_t small_at_ = 0;
    bool adler_done_ = false;
    uLong adler_ = 0;
};

// The decoder's IDAT chunks are of this size (the last one shorter); their checksums are not
// checked by the decoder, the filter having checked the file's.
constexpr std::uint32_t stream_chunk_bytes = std::uint32_t{1} << 20;
constexpr std::uint32_t stored_block_bytes = 65535;
constexpr std::uint32_t small_chunk_limit = 1024; // IHDR, PLTE, tRNS and IEND are held whole

int ChunkFilter::read(std::uint8_t* dest, std::size_t length) {
    while (length > 0) {
        if (!fault_.ok()) {
            return SPNG_IO_ERROR;
        }
        if (pending_at_ < pending_.size()) {
            const std::size_t n = std::min(length, pending_.size() - pending_at_);
            std::memcpy(dest, pending_.data() + pending_at_, n);
            pending_at_ += n;
            dest += n;
            length -= n;
            continue;
        }
        if (!signature_done_) {
            signature_done_ = true;
            pending_.resize(8);
            pending_at_ = 0;
            if (!read_exactly(pending_.data(), 8)) {
                return end_of_data();
            }
            continue;
        }
        if (streaming_) {
            std::size_t made = 0;
            if (const int result = stream_bytes(dest, length, made); result != 0) {
                return result;
            }
            dest += made;
            length -= made;
            continue;
        }
        if (iend_) {
            return SPNG_IO_EOF;
        }
        if (const int result = next_chunk(); result != 0) {
            return result;
        }
    }
    return 0;
}

int ChunkFilter::next_chunk() {
    for (;;) {
        std::uint8_t header[8];
        if (holding_) {
            std::memcpy(header, held_, sizeof header);
            holding_ = false;
        } else if (!read_exactly(header, sizeof header)) {
            return end_of_data();
        }
        const std::uint32_t length = be32(header);
        if (length > chunk_length_limit) {
            return refuse("a chunk longer than the format allows");
        }
        const std::uint8_t* type = header + 4;
        const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
        const bool critical = (type[0] & 0x20) == 0;
        if (is("IDAT")) {
            if (seen_idat_) {
                return refuse("picture data split by other chunks");
            }
            return start_picture_data(header);
        }
        if (is("tRNS")) {
            if (seen_trns_ || seen_idat_) {
                return refuse("a tRNS chunk out of place");
            }
            seen_trns_ = true;
        } else if (is("PLTE")) {
            if (seen_trns_) {
                return refuse("a tRNS chunk before PLTE");
            }
        } else if (!critical) {
            if (const int result = drop_chunk(header, length); result != 0) {
                return result;
            }
            continue;
        } else if (!is("IHDR") && !is("IEND")) {
            return refuse("an unknown critical chunk");
        }
        if (!critical) {
            // tRNS counts among the side chunks, as every chunk but the four critical ones.
            side_bytes_ += length;
            if (length > side_chunk_limit || side_bytes_ > side_chunks_limit) {
                return refuse("side chunks larger than this tool takes");
            }
        }
        if (length > small_chunk_limit) {
            return refuse("a chunk longer than its kind may be");
        }
        // Held whole and checked here: the decoder stops at IEND's type, before its checksum.
        pending_.resize(12 + std::size_t{length});
        pending_at_ = 0;
        std::memcpy(pending_.data(), header, sizeof header);
        if (!read_exactly(pending_.data() + 8, std::size_t{length} + 4)) {
            return end_of_data();
        }
        const uLong crc = crc32(0L, pending_.data() + 4, 4 + length);
        if (be32(pending_.data() + 8 + length) != static_cast<std::uint32_t>(crc)) {
            return refuse("a bad checksum on a chunk");
        }
        if (is("IHDR") && length == sizeof ihdr_) {
            std::memcpy(ihdr_, pending_.data() + 8, sizeof ihdr_);
            have_ihdr_ = true;
        }
        if (is("IEND")) {
            if (length != 0) {
                return refuse("an IEND chunk with data");
            }
            iend_ = true;
        }
        return 0;
    }
}

int ChunkFilter::drop_chunk(const std::uint8_t* header, std::uint32_t length) {
    side_bytes_ += length;
    if (length > side_chunk_limit || side_bytes_ > side_chunks_limit) {
        return refuse("side chunks larger than this tool takes");
    }
    if (compressed_.empty()) {
        compressed_.resize(std::size_t{1} << 16);
    }
    uLong crc = crc32(0L, header + 4, 4);
    std::uint32_t left = length;
    while (left > 0) {
        const std::size_t n = std::min<std::size_t>(left, compressed_.size());
        if (!read_exactly(compressed_.data(), n)) {
            return end_of_data();
        }
        crc = crc32(crc, compressed_.data(), static_cast<uInt>(n));
        left -= static_cast<std::uint32_t>(n);
    }
    std::uint8_t stored[4];
    if (!read_exactly(stored, sizeof stored)) {
        return end_of_data();
    }
    if (be32(stored) != static_cast<std::uint32_t>(crc)) {
        return refuse("a bad checksum on a side chunk");
    }
    return 0;
}

// The bytes the picture's rows take once inflated: a filter byte and the packed pixels of each
// row of each pass.
std::uint64_t picture_data_bytes(const std::uint8_t* ihdr) {
    const std::uint32_t width = be32(ihdr);
    const std::uint32_t height = be32(ihdr + 4);
    const unsigned depth = ihdr[8];
    const unsigned colour = ihdr[9];
    const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const std::uint64_t bits = std::uint64_t{channels} * depth;
    const bool interlaced = ihdr[12] != 0;
    std::uint64_t bytes = 0;
    for (int p = interlaced ? 0 : 6; p < 7; ++p) {
        const std::uint32_t first_column = interlaced ? adam7_first_column[p] : 0;
        const std::uint32_t first_row = interlaced ? adam7_first_row[p] : 0;
        const std::uint32_t column_step = interlaced ? adam7_column_step[p] : 1;
        const std::uint32_t row_step = interlaced ? adam7_row_step[p] : 1;
        const std::uint64_t w =
            width > first_column ? (width - first_column + column_step - 1) / column_step : 0;
        const std::uint64_t h =
            height > first_row ? (height - first_row + row_step - 1) / row_step : 0;
        if (w != 0 && h != 0) {
            bytes += h * (1 + (w * bits + 7) / 8);
        }
    }
    return bytes;
}

int ChunkFilter::start_picture_data(const std::uint8_t* header) {
    seen_idat_ = true;
    if (!have_ihdr_) {
        return refuse("picture data before the header");
    }
    if (be32(ihdr_) > png_max_width || be32(ihdr_ + 4) > png_max_height) {
        return refuse("a picture larger than this tool takes");
    }
    z_ = z_stream{};
    if (inflateInit(&z_) != Z_OK) {
        fault_ = make_status(Code::out_of_memory, name_);
        return SPNG_IO_ERROR;
    }
    inflating_ = true;
    compressed_.resize(std::size_t{1} << 16);
    idat_left_ = be32(header);
    idat_crc_ = crc32(0L, header + 4, 4);
    picture_left_ = picture_data_bytes(ihdr_);
    const std::uint64_t blocks =
        std::max<std::uint64_t>(1, (picture_left_ + stored_block_bytes - 1) / stored_block_bytes);
    stream_left_ = 2 + blocks * 5 + picture_left_ + 4;
    adler_ = adler32(0L, nullptr, 0);
    // The zlib header: deflate with a 32 KiB window, no dictionary.
    small_[0] = 0x78;
    small_[1] = 0x01;
    small_size_ = 2;
    small_at_ = 0;
    streaming_ = true;
    chunk_left_ = 0;
    chunk_crc_due_ = false;
    return 0;
}

int ChunkFilter::stream_bytes(std::uint8_t* dest, std::size_t size, std::size_t& made) {
    made = 0;
    if (chunk_left_ == 0) {
        std::uint8_t header[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
        if (chunk_crc_due_) {
            // The decoder does not check it: zero.
            chunk_crc_due_ = false;
            pending_.assign(4, 0);
            pending_at_ = 0;
            return 0;
        }
        if (stream_left_ == 0) {
            streaming_ = false;
            return finish_picture_data();
        }
        chunk_left_ =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(stream_left_, stream_chunk_bytes));
        header[0] = static_cast<std::uint8_t>(chunk_left_ >> 24);
        header[1] = static_cast<std::uint8_t>(chunk_left_ >> 16);
        header[2] = static_cast<std::uint8_t>(chunk_left_ >> 8);
        header[3] = static_cast<std::uint8_t>(chunk_left_);
        pending_.assign(header, header + 8);
        pending_at_ = 0;
        chunk_crc_due_ = true;
        return 0;
    }
    std::size_t n = std::min<std::size_t>(size, chunk_left_);
    if (small_at_ < small_size_) {
        n = std::min(n, small_size_ - small_at_);
        std::memcpy(dest, small_ + small_at_, n);
        small_at_ += n;
    } else if (block_left_ > 0) {
        n = std::min<std::size_t>(n, block_left_);
        if (const int result = picture_bytes(dest, n); result != 0) {
            return result;
        }
        adler_ = adler32(adler_, dest, static_cast<uInt>(n));
        block_left_ -= static_cast<std::uint32_t>(n);
    } else if (picture_left_ > 0 || (stream_left_ > 4 && !adler_done_)) {
        // A stored block's header: final or not, its length and the length's complement.
        const auto length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(picture_left_, stored_block_bytes));
        picture_left_ -= length;
        small_[0] = picture_left_ == 0 ? 1 : 0;
        small_[1] = static_cast<std::uint8_t>(length);
        small_[2] = static_cast<std::uint8_t>(length >> 8);
        small_[3] = static_cast<std::uint8_t>(~length);
        small_[4] = static_cast<std::uint8_t>(~length >> 8);
        small_size_ = 5;
        small_at_ = 0;
        block_left_ = length;
        return 0;
    } else if (!adler_done_) {
        adler_done_ = true;
        small_[0] = static_cast<std::uint8_t>(adler_ >> 24);
        small_[1] = static_cast<std::uint8_t>(adler_ >> 16);
        small_[2] = static_cast<std::uint8_t>(adler_ >> 8);
        small_[3] = static_cast<std::uint8_t>(adler_);
        small_size_ = 4;
        small_at_ = 0;
        return 0;
    } else {
        return refuse("an internal check of the picture data failed");
    }
    chunk_left_ -= static_cast<std::uint32_t>(n);
    stream_left_ -= n;
    made = n;
    return 0;
}

int ChunkFilter::refill(bool& more) {
    for (;;) {
        if (idat_over_) {
            more = false;
            return 0;
        }
        if (idat_left_ > 0) {
            const std::size_t n = std::min<std::size_t>(idat_left_, compressed_.size());
            const std::size_t got = in_.read(compressed_.data(), n);
            if (got < n) {
                return end_of_data();
            }
            idat_crc_ = crc32(idat_crc_, compressed_.data(), static_cast<uInt>(n));
            idat_left_ -= static_cast<std::uint32_t>(n);
            z_.next_in = compressed_.data();
            z_.avail_in = static_cast<uInt>(n);
            more = true;
            return 0;
        }
        std::uint8_t stored[4];
        if (!read_exactly(stored, sizeof stored)) {
            return end_of_data();
        }
        if (be32(stored) != static_cast<std::uint32_t>(idat_crc_)) {
            return refuse("a bad checksum on a chunk");
        }
        std::uint8_t header[8];
        if (!read_exactly(header, sizeof header)) {
            return end_of_data();
        }
        if (std::memcmp(header + 4, "IDAT", 4) != 0) {
            std::memcpy(held_, header, sizeof header);
            holding_ = true;
            idat_over_ = true;
            continue;
        }
        idat_left_ = be32(header);
        if (idat_left_ > chunk_length_limit) {
            return refuse("a chunk longer than the format allows");
        }
        idat_crc_ = crc32(0L, header + 4, 4);
    }
}

int ChunkFilter::picture_bytes(std::uint8_t* dest, std::size_t size) {
    z_.next_out = dest;
    z_.avail_out = static_cast<uInt>(size);
    while (z_.avail_out > 0) {
        if (stream_ended_) {
            return refuse("the compressed picture data end before the picture does");
        }
        if (z_.avail_in == 0) {
            bool more = false;
            if (const int result = refill(more); result != 0) {
                return result;
            }
            if (!more) {
                return refuse("the compressed picture data end before the picture does");
            }
        }
        const int result = inflate(&z_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            stream_ended_ = true;
        } else if (result == Z_MEM_ERROR) {
            fault_ = make_status(Code::out_of_memory, name_);
            return SPNG_IO_ERROR;
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && z_.avail_in == 0)) {
            return refuse("the compressed picture data are broken");
        }
    }
    return 0;
}

int ChunkFilter::finish_picture_data() {
    std::uint8_t spare[64];
    while (!stream_ended_) {
        if (z_.avail_in == 0) {
            bool more = false;
            if (const int result = refill(more); result != 0) {
                return result;
            }
            if (!more) {
                return refuse("the compressed picture data lack their end or checksum");
            }
        }
        z_.next_out = spare;
        z_.avail_out = sizeof spare;
        const int result = inflate(&z_, Z_NO_FLUSH);
        if (z_.avail_out != sizeof spare) {
            return refuse("more compressed picture data than the picture holds");
        }
        if (result == Z_STREAM_END) {
            stream_ended_ = true;
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && z_.avail_in == 0)) {
            return refuse("the compressed picture data are broken");
        }
    }
    // Nothing may follow the stream but the end of its last IDAT chunk (empty IDAT chunks
    // after it are harmless).
    if (z_.avail_in > 0) {
        return refuse("data after the end of the compressed picture data");
    }
    for (;;) {
        bool more = false;
        if (const int result = refill(more); result != 0) {
            return result;
        }
        if (!more) {
            break;
        }
        if (z_.avail_in > 0) {
            return refuse("data after the end of the compressed picture data");
        }
    }
    inflateEnd(&z_);
    inflating_ = false;
    return 0;
}

int read_filtered(spng_ctx* /*ctx*/, void* user, void* dest, std::size_t length) {
    return static_cast<ChunkFilter*>(user)->read(static_cast<std::uint8_t*>(dest), length);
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

// Where each pass's pixels lie in the scratch file: one after the other, each pass's rows
// holding only its own pixels, so that a pass writes no more than it brings. A picture that
// is not interlaced is one pass of whole rows.
struct PassLayout {
    int passes = 1;
    std::uint32_t first_column[7] = {};
    std::uint32_t column_step[7] = {};
    std::uint32_t first_row[7] = {};
    std::uint32_t row_step[7] = {};
    std::uint32_t width[7] = {};  // pixels in each of its rows
    std::uint32_t height[7] = {}; // its rows
    std::uint64_t offset[7] = {}; // of its first row
    std::uint64_t bytes = 0;      // the whole file's

    PassLayout(std::uint32_t picture_width, std::uint32_t picture_height, bool interlaced) {
        passes = interlaced ? 7 : 1;
        for (int p = 0; p < passes; ++p) {
            const int adam = interlaced ? p : 6;
            first_column[p] = adam7_first_column[adam];
            column_step[p] = adam7_column_step[adam];
            first_row[p] = interlaced ? adam7_first_row[adam] : 0;
            row_step[p] = interlaced ? adam7_row_step[adam] : 1;
            width[p] = count(picture_width, first_column[p], column_step[p]);
            height[p] = count(picture_height, first_row[p], row_step[p]);
            offset[p] = bytes;
            bytes += std::uint64_t{width[p]} * height[p] * 3;
        }
    }
    std::uint64_t row_offset(int pass, std::uint32_t row) const {
        return offset[pass] + std::uint64_t{row} * width[pass] * 3;
    }

  private:
    static std::uint32_t count(std::uint32_t size, std::uint32_t first, std::uint32_t step) {
        return size > first ? (size - first + step - 1) / step : 0;
    }
};

// Serves the picture's rows from the last one back to the first, a block of rows at a time:
// each pass's rows for the block come in one read and are spread into their columns.
class PassReader {
  public:
    PassReader(ScratchFile& file, const PassLayout& layout, std::uint32_t width,
               std::uint32_t height)
        : file_(file), layout_(layout), row_bytes_(std::size_t{width} * 3), height_(height),
          next_(height) {
        rows_per_block_ = static_cast<std::uint32_t>(std::max<std::size_t>(
            1, (std::size_t{1} << 20) / std::max<std::size_t>(1, row_bytes_)));
    }

    void restart() { next_ = height_; }
    Status next(std::uint8_t* row);

  private:
    Status load(std::uint32_t low, std::uint32_t high);

    ScratchFile& file_;
    const PassLayout& layout_;
    std::size_t row_bytes_;
    std::uint32_t height_;
    std::uint32_t next_;
    std::uint32_t rows_per_block_ = 1;
    std::uint32_t low_ = 0; // the block holds rows [low_, high_)
    std::uint32_t high_ = 0;
    std::vector<std::uint8_t> rows_;
    std::vector<std::uint8_t> pass_rows_;
};

Status PassReader::next(std::uint8_t* row) {
    if (next_ == 0) {
        Status status;
        status.code = Code::internal_error;
        status.detail = "a row was read beyond the picture";
        return status;
    }
    const std::uint32_t y = --next_;
    if (y < low_ || y >= high_) {
        const std::uint32_t count = std::min(rows_per_block_, y + 1);
        if (Status status = load(y + 1 - count, y + 1); !status) {
            low_ = high_ = 0;
            return status;
        }
    }
    std::memcpy(row, rows_.data() + (y - low_) * row_bytes_, row_bytes_);
    return {};
}

Status PassReader::load(std::uint32_t low, std::uint32_t high) {
    const std::size_t rows = high - low;
    try {
        rows_.resize(rows * row_bytes_);
        pass_rows_.resize(rows * row_bytes_);
    } catch (const std::bad_alloc&) {
        Status status;
        status.code = Code::out_of_memory;
        status.system_error = ENOMEM;
        return status;
    }
    const PassLayout& l = layout_;
    // The rows j of pass p that fall in [low, high): r0 + j x step.
    const auto first_in = [&l](int p, std::uint32_t y) -> std::uint32_t {
        if (y <= l.first_row[p]) {
            return 0;
        }
        return std::min(l.height[p], (y - l.first_row[p] + l.row_step[p] - 1) / l.row_step[p]);
    };
    std::size_t at = 0;
    for (int p = 0; p < l.passes; ++p) {
        const std::uint32_t j0 = first_in(p, low);
        const std::uint32_t j1 = first_in(p, high);
        if (j1 <= j0 || l.width[p] == 0) {
            continue;
        }
        const std::size_t bytes = std::size_t{j1 - j0} * l.width[p] * 3;
        if (Status status = file_.read_at(l.row_offset(p, j0), bytes, pass_rows_.data() + at);
            !status) {
            return status;
        }
        for (std::uint32_t j = j0; j < j1; ++j) {
            const std::uint32_t y = l.first_row[p] + j * l.row_step[p];
            const std::uint8_t* from =
                pass_rows_.data() + at + std::size_t{j - j0} * l.width[p] * 3;
            std::uint8_t* to = rows_.data() + (y - low) * row_bytes_;
            if (l.column_step[p] == 1) {
                std::memcpy(to, from, row_bytes_);
                continue;
            }
            std::uint8_t* pixel = to + std::size_t{l.first_column[p]} * 3;
            const std::size_t step = std::size_t{l.column_step[p]} * 3;
            for (std::uint32_t k = 0; k < l.width[p]; ++k, from += 3, pixel += step) {
                pixel[0] = from[0];
                pixel[1] = from[1];
                pixel[2] = from[2];
            }
        }
        at += bytes;
    }
    low_ = low;
    high_ = high;
    return {};
}

class PngSource final : public RowSource {
  public:
    PngSource(SourceInfo info, ScratchFile rows, const PassLayout& layout)
        : info_(std::move(info)), rows_(std::move(rows)), layout_(layout),
          reader_(rows_, layout_, info_.width, info_.height) {}

    const SourceInfo& info() const override { return info_; }
    Status rewind() override {
        reader_.restart();
        return {};
    }
    Status read_row(std::uint8_t* row) override { return reader_.next(row); }

  private:
    SourceInfo info_;
    ScratchFile rows_;
    PassLayout layout_;
    PassReader reader_;
};

class PngDecode {
  public:
    PngDecode(spng_ctx* ctx, const std::string& name, const ChunkFilter& filter,
              std::uint64_t max_pixels)
        : ctx_(ctx), name_(name), filter_(filter), max_pixels_(max_pixels) {}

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

Status PngDecode::failure(int error) const {
    if (!filter_.fault().ok()) {
        return filter_.fault();
    }
    if (filter_.system_error() != 0) {
        Status status = make_status(Code::system_error, name_);
        status.system_error = filter_.system_error();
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
    // The filter bounds the side chunks and checks every checksum; the decoder's IDAT chunks
    // are its own, without checksums.
    spng_set_chunk_limits(ctx_, chunk_length_limit, std::size_t{1} << 30);
    spng_set_crc_action(ctx_, SPNG_CRC_USE, SPNG_CRC_USE);
    if (const int error = spng_get_ihdr(ctx_, &ihdr_); error != 0) {
        return failure(error);
    }
    if (Status status = check_pixel_count(ihdr_.width, ihdr_.height, max_pixels_); !status) {
        status.name = name_;
        return status;
    }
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
    info.order = RowOrder::bottom_up;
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
    if (opaque) {
        spng_trns trns{};
        const int error = spng_get_trns(ctx_, &trns);
        if (error != 0 && error != SPNG_ECHUNKAVAIL) {
            return failure(error);
        }
        opaque = error == SPNG_ECHUNKAVAIL;
        // A colour key is compared on all its 16 bits: a key beyond the file's depth matches no
        // pixel, where the decoder would compare its low bits only.
        if (!opaque && ihdr_.color_type != SPNG_COLOR_TYPE_INDEXED && ihdr_.bit_depth < 16) {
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
    const int flags = direct ? SPNG_DECODE_PROGRESSIVE : SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE;
    if (const int error = spng_decode_image(ctx_, nullptr, 0, format, flags); error != 0) {
        return failure(error);
    }
    const std::size_t pixel_bytes = direct ? 3 : deep ? 8 : 4;
    const std::uint32_t width = ihdr_.width;
    std::vector<std::uint8_t> decoded(std::size_t{width} * pixel_bytes);
    std::vector<std::uint8_t> rgb(std::size_t{width} * 3);
    const bool interlaced = layout.passes == 7;
    for (;;) {
        spng_row_info row_info{};
        if (const int error = spng_get_row_info(ctx_, &row_info); error != 0) {
            return failure(error);
        }
        const int result = spng_decode_scanline(ctx_, decoded.data(), decoded.size());
        if (result != 0 && result != SPNG_EOI) {
            return failure(result);
        }
        const int pass = interlaced ? row_info.pass : 0;
        if (pass < 0 || pass >= layout.passes || row_info.row_num >= ihdr_.height ||
            row_info.row_num < layout.first_row[pass] ||
            (row_info.row_num - layout.first_row[pass]) % layout.row_step[pass] != 0) {
            return make_status(Code::internal_error, name_, "a decoded row out of the picture");
        }
        const std::uint32_t row =
            (row_info.row_num - layout.first_row[pass]) / layout.row_step[pass];
        const std::uint32_t pixels = layout.width[pass];
        const std::uint8_t* from = decoded.data();
        if (!direct) {
            std::uint8_t* to = rgb.data();
            for (std::uint32_t k = 0; k < pixels; ++k, from += pixel_bytes, to += 3) {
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
                } else {
                    if (from[3] != 0xFF) {
                        return make_status(Code::transparent_png, name_);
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
    if (!filter_.complete()) {
        return failure(SPNG_EOF);
    }
    return {};
}

Expected<std::unique_ptr<RowSource>> decode(Input& input, const std::string& name,
                                            std::uint64_t max_pixels) {
    try {
        Decoder decoder;
        ChunkFilter filter(input, name);
        if (decoder.get() != nullptr) {
            spng_set_png_stream(decoder.get(), read_filtered, &filter);
        }
        return PngDecode(decoder.get(), name, filter, max_pixels).run();
    } catch (const std::bad_alloc&) {
        return make_status(Code::out_of_memory, name);
    }
}

} // namespace

bool has_png_signature(const std::uint8_t* data, std::size_t size) {
    return size >= sizeof png_signature &&
           std::memcmp(data, png_signature, sizeof png_signature) == 0;
}

Expected<std::unique_ptr<RowSource>> open_png_source(std::FILE* file, const std::string& name,
                                                     std::uint64_t max_pixels) {
    FileInput input(file);
    return decode(input, name, max_pixels);
}

Expected<std::unique_ptr<RowSource>> open_png_source(const std::uint8_t* data, std::size_t size,
                                                     const std::string& name,
                                                     std::uint64_t max_pixels) {
    if (!has_png_signature(data, size)) {
        return make_status(Code::not_png, name);
    }
    MemoryInput input(data, size);
    return decode(input, name, max_pixels);
}

Expected<std::unique_ptr<RowSource>> open_png_source(const std::string& path,
                                                     std::uint64_t max_pixels) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Status status = make_status(Code::system_error, path);
        status.system_error = errno != 0 ? errno : EIO;
        return status;
    }
    Expected<std::unique_ptr<RowSource>> source = open_png_source(file, path, max_pixels);
    std::fclose(file);
    return source;
}

Expected<std::unique_ptr<RowSource>> open_png_source(InStream& in, std::uint64_t max_pixels) {
    StreamInput input(in);
    return decode(input, in.name(), max_pixels);
}

} // namespace vexa
