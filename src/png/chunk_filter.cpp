// SPDX-License-Identifier: MIT
#include "png/chunk_filter.hpp"

#include "png/interlace.hpp"
#include "png/png_source.hpp"

#include <spng.h>

#include <new>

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

// Reads a big-endian number, the byte order of PNG's lengths and checksums: 00 00 01 00 gives 256.
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

} // namespace

// The decoder's IDAT chunks are of this size (the last one shorter); their checksums are not
// checked by the decoder, the filter having checked the file's.
constexpr std::uint32_t stream_chunk_bytes = std::uint32_t{1} << 20;
// A stored deflate block gives its length in 16 bits, so this is the most one can hold.
constexpr std::uint32_t stored_block_bytes = 65535;
constexpr std::uint32_t small_chunk_limit = 1024; // IHDR, PLTE, tRNS and IEND are held whole

// Keeps the first fault, which lies nearest the cause, and returns the code that makes the decoder
// stop. The detail travels in fault_, as the decoder only sees an I/O error.
int ChunkFilter::refuse(const char* detail) {
    if (fault_.ok()) {
        fault_ = png_status(Code::bad_png, name_, detail);
    }
    return SPNG_IO_ERROR;
}

// Replaces a fault already noted, unlike refuse().
void ChunkFilter::out_of_memory() {
    fault_ = png_status(Code::out_of_memory, name_);
}

// Called after a short read to tell a failed read from a file that simply stops.
int ChunkFilter::end_of_data() const {
    return in_.error != 0 ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

// Fills dest completely or returns a nonzero code. Bytes come first from pending_, then from the
// rebuilt picture stream while streaming_ is set; when both are dry the next chunk is fetched. The
// helpers may only stage bytes in pending_ and deliver none, so the loop asks again until length
// is met.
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
            // The signature is passed on as it stands; judging it is left to the decoder.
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
        // Checked only after pending_ is empty, so the IEND chunk itself is still delivered.
        // Whatever follows it in the file is not read.
        if (iend_) {
            return SPNG_IO_EOF;
        }
        if (const int result = next_chunk(); result != 0) {
            return result;
        }
    }
    return 0;
}

// Returns 0 either with one whole chunk in pending_ or with the picture stream set up. Dropped
// chunks are passed over inside the loop, so the decoder never learns of them.
int ChunkFilter::next_chunk() {
    for (;;) {
        std::uint8_t header[8];
        // refill() had to read one header too far to see that the picture data was over; that
        // header is taken up here before the file is read again.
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
        // Bit 0x20 of the first letter is PNG's mark for a chunk that may be skipped: 'I' (0x49)
        // lacks it, 't' (0x74) has it.
        const bool critical = (type[0] & 0x20) == 0;
        if (is("IDAT")) {
            // refill() joins IDAT chunks that follow each other, so a second one arriving here
            // must have had another chunk in between.
            if (seen_idat_) {
                return refuse("picture data split by other chunks");
            }
            return start_picture_data(header);
        }
        if (is("tRNS")) {
            // A second tRNS, or one after the picture data, is refused. Together with the PLTE
            // test below this holds the order PLTE, tRNS, IDAT.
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
        // Bounds the allocation below to 1036 bytes. A full palette takes 256 * 3 = 768, so it
        // fits.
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
        // The checksum covers the type and the data but not the length. For a chunk of 13 bytes
        // that is 17 bytes from offset 4, with the stored value at offset 8 + 13 = 21.
        const uLong crc = crc32(0L, pending_.data() + 4, 4 + length);
        if (be32(pending_.data() + 8 + length) != static_cast<std::uint32_t>(crc)) {
            return refuse("a bad checksum on a chunk");
        }
        // Kept for start_picture_data(). A header of another length is passed on but not kept, and
        // the picture data is then refused.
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
    // Counted and tested before any data is read, so an oversized chunk costs no more than its
    // header.
    side_bytes_ += length;
    if (length > side_chunk_limit || side_bytes_ > side_chunks_limit) {
        return refuse("side chunks larger than this tool takes");
    }
    // The inflate input buffer doubles as scratch space. That works because chunks are dropped
    // only before the picture data starts or after it has been finished, when z_ has no input left
    // in it.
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
        // Data is checked in pieces of at most 64 KiB and then forgotten, so memory use does not
        // grow with the chunk.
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
static std::uint64_t picture_data_bytes(const std::uint8_t* ihdr) {
    const std::uint32_t width = be32(ihdr);
    const std::uint32_t height = be32(ihdr + 4);
    const unsigned depth = ihdr[8];
    const unsigned colour = ihdr[9];
    // Colour types 2, 4 and 6 have 3, 2 and 4 samples a pixel; grey and palette pictures have 1.
    const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const std::uint64_t bits = std::uint64_t{channels} * depth;
    const bool interlaced = ihdr[12] != 0;
    std::uint64_t bytes = 0;
    // A picture that is not interlaced goes through the loop once, as a single pass with start 0
    // and step 1.
    for (int p = interlaced ? 0 : 6; p < 7; ++p) {
        const std::uint32_t first_column = interlaced ? adam7_first_column[p] : 0;
        const std::uint32_t first_row = interlaced ? adam7_first_row[p] : 0;
        const std::uint32_t column_step = interlaced ? adam7_column_step[p] : 1;
        const std::uint32_t row_step = interlaced ? adam7_row_step[p] : 1;
        // Rounds up to count the columns the pass touches: with width 10, first column 4 and step
        // 8 it is (6 + 7) / 8 = 1. The comparison keeps the unsigned subtraction from wrapping in
        // narrow pictures.
        const std::uint64_t w =
            width > first_column ? (width - first_column + column_step - 1) / column_step : 0;
        const std::uint64_t h =
            height > first_row ? (height - first_row + row_step - 1) / row_step : 0;
        // A pass without pixels has no rows in the data, so not even filter bytes are counted.
        // Otherwise a row of 10 one-bit pixels takes 1 + 17 / 8 = 3 bytes.
        if (w != 0 && h != 0) {
            bytes += h * (1 + (w * bits + 7) / 8);
        }
    }
    return bytes;
}

// Prepares two sides: inflating the file's IDAT data, and handing the decoder a new zlib stream of
// stored blocks with the same picture bytes. No picture data is read yet; stream_bytes() does the
// work on demand.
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
        fault_ = png_status(Code::out_of_memory, name_);
        return SPNG_IO_ERROR;
    }
    // Notes that z_ holds memory which inflateEnd must release.
    inflating_ = true;
    compressed_.resize(std::size_t{1} << 16);
    idat_left_ = be32(header);
    idat_crc_ = crc32(0L, header + 4, 4);
    picture_left_ = picture_data_bytes(ihdr_);
    const std::uint64_t blocks =
        std::max<std::uint64_t>(1, (picture_left_ + stored_block_bytes - 1) / stored_block_bytes);
    // The exact length of the new stream: 2 bytes of zlib header, 5 for each block's header, the
    // picture, and 4 of Adler-32. For 70000 picture bytes there are 2 blocks, giving 2 + 10 +
    // 70000 + 4 = 70016. An empty picture still needs one final block, hence the minimum of 1.
    stream_left_ = 2 + blocks * 5 + picture_left_ + 4;
    adler_ = adler32(0L, nullptr, 0);
    // The zlib header: deflate with a 32 KiB window, no dictionary.
    small_[0] = 0x78;
    small_[1] = 0x01;
    small_size_ = 2;
    small_at_ = 0;
    streaming_ = true;
    // With nothing left in the chunk and no checksum due, the first call of stream_bytes() begins
    // with an IDAT header.
    chunk_left_ = 0;
    chunk_crc_due_ = false;
    return 0;
}

// Takes one step of the rebuilt stream and sets made to the bytes put in dest. A result of 0 with
// made at 0 means that bytes were only staged in pending_ or small_, and the caller must ask
// again.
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
        // Reached once the last chunk's checksum has gone out. The file's own data is checked to
        // its end before any later chunk is passed on.
        if (stream_left_ == 0) {
            streaming_ = false;
            return finish_picture_data();
        }
        // The length can be announced up front because stream_left_ is exact: 2500000 bytes become
        // chunks of 1048576, 1048576 and 402848.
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
    // Limited by the chunk as well as by the caller, so a block, or even its 5-byte header, may be
    // split between two IDAT chunks.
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
        // The zlib trailer needs the Adler-32 of the inflated bytes, in the order they are
        // delivered.
        adler_ = adler32(adler_, dest, static_cast<uInt>(n));
        block_left_ -= static_cast<std::uint32_t>(n);
    } else if (picture_left_ > 0 || (stream_left_ > 4 && !adler_done_)) {
        // A stored block's header: final or not, its length and the length's complement.
        const auto length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(picture_left_, stored_block_bytes));
        // From here picture_left_ counts the bytes not yet given to a block, while block_left_
        // counts those still to deliver. When it reaches 0, this block is marked final.
        picture_left_ -= length;
        small_[0] = picture_left_ == 0 ? 1 : 0;
        // Lengths are little-endian here, unlike PNG's: 30100 (0x7594) is written as 94 75 and its
        // complement as 6B 8A.
        small_[1] = static_cast<std::uint8_t>(length);
        small_[2] = static_cast<std::uint8_t>(length >> 8);
        small_[3] = static_cast<std::uint8_t>(~length);
        small_[4] = static_cast<std::uint8_t>(~length >> 8);
        small_size_ = 5;
        small_at_ = 0;
        block_left_ = length;
        return 0;
    } else if (!adler_done_) {
        // Set so that the trailer is staged once only. It is big-endian, as zlib requires.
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
    // Only bytes of the zlib stream count here; the chunk headers and checksums sent through
    // pending_ do not.
    chunk_left_ -= static_cast<std::uint32_t>(n);
    stream_left_ -= n;
    made = n;
    return 0;
}

// Gives inflate its next input, treating consecutive IDAT chunks as one run of data. Call it only
// when z_.avail_in is 0, since it overwrites the input buffer. It sets more to false once another
// kind of chunk has been met, and keeps doing so on later calls.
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
        // The chunk's data is used up, so its checksum is due. An empty IDAT chunk comes straight
        // here and is passed over by the loop.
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
            // These 8 bytes cannot be put back into the input, so they are held for next_chunk().
            std::memcpy(held_, header, sizeof header);
            holding_ = true;
            idat_over_ = true;
            continue;
        }
        idat_left_ = be32(header);
        if (idat_left_ > chunk_length_limit) {
            return refuse("a chunk longer than the format allows");
        }
        // Each chunk has a checksum of its own, started again with its type.
        idat_crc_ = crc32(0L, header + 4, 4);
    }
}

// Inflates straight into dest and succeeds only with exactly size bytes. Input left over stays in
// z_ for the next call.
int ChunkFilter::picture_bytes(std::uint8_t* dest, std::size_t size) {
    z_.next_out = dest;
    z_.avail_out = static_cast<uInt>(size);
    while (z_.avail_out > 0) {
        // Tested at the top of the loop, so a stream that ends together with the last byte wanted
        // is accepted.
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
        // Z_BUF_ERROR with no input left only means that inflate needs more, so the next turn
        // refills; with input still there it counts as broken data.
        const int result = inflate(&z_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            stream_ended_ = true;
        } else if (result == Z_MEM_ERROR) {
            fault_ = png_status(Code::out_of_memory, name_);
            return SPNG_IO_ERROR;
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && z_.avail_in == 0)) {
            return refuse("the compressed picture data are broken");
        }
    }
    return 0;
}

// Runs after the picture has all its bytes. inflate may not yet have read the stream's end and
// checksum, so it is driven on until it reports Z_STREAM_END.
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
        // Gives inflate room to show surplus data: a single byte written here means the stream
        // holds more than the picture needs.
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
    // Going on until refill() has no more also checks the last IDAT chunk's checksum and leaves
    // the following header in held_ for next_chunk().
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

// The decoder's read callback, with user pointing to the ChunkFilter. It returns 0 only when all
// length bytes were delivered.
int read_filtered(void* /*ctx*/, void* user, void* dest, std::size_t length) {
    ChunkFilter& filter = *static_cast<ChunkFilter*>(user);
    // No exception may cross the decoder, which is C.
    try {
        return filter.read(static_cast<std::uint8_t*>(dest), length);
    } catch (const std::bad_alloc&) {
        filter.out_of_memory();
        return SPNG_IO_ERROR;
    }
}

} // namespace vexa
