// SPDX-License-Identifier: MIT
// The bytes of a PNG file on their way to the decoder, chunk by chunk, checked and trimmed.
#pragma once

#include "platform/streams.hpp"

#include "types/vexa_types.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

// A PNG reader's status about the file `name`; an allocation failure carries ENOMEM, as the
// other statuses of the library do.
inline Status png_status(Code code, const std::string& name, std::string detail = {}) {
    Status status;
    status.code = code;
    status.name = name;
    status.detail = std::move(detail);
    if (code == Code::out_of_memory) {
        status.system_error = ENOMEM;
    }
    return status;
}

// The bytes of the file, from wherever they come; error keeps the system's error of a failed
// read, which the decoder would only call an I/O failure.
class PngInput {
  public:
    virtual ~PngInput() = default;
    // Up to size bytes; fewer only at the end of the data or on an error.
    virtual std::size_t read(std::uint8_t* to, std::size_t size) = 0;
    int error = 0;
};

class PngFileInput final : public PngInput {
  public:
    explicit PngFileInput(std::FILE* file) : file_(file) {}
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

class PngStreamInput final : public PngInput {
  public:
    explicit PngStreamInput(InStream& in) : in_(in) {}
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

class PngMemoryInput final : public PngInput {
  public:
    PngMemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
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
    ChunkFilter(PngInput& in, const std::string& name) : in_(in), name_(name) {}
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
    // An allocation failed while reading.
    void out_of_memory();
    // After the decoder is done: the file has reached IEND, whose checksum is checked as it is
    // read.
    bool complete() const { return iend_; }

  private:
    // Keeps the first refusal (bad_png, with detail) and fails the read.
    int refuse(const char* detail);
    // The decoder's code for data that end, or fail to be read.
    int end_of_data() const;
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

    PngInput& in_;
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

// The decoder's read callback over a ChunkFilter (user).
int read_filtered(void* ctx, void* user, void* dest, std::size_t length);

} // namespace vexa
