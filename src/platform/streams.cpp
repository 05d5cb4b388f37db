// SPDX-License-Identifier: MIT
#include "platform/streams.hpp"

#include "platform/input_file.hpp"

#include <cerrno>
#include <cstdint>

#if defined(_WIN32)
// Offsets are 64-bit on both branches: long has 32 bits on Windows, so plain fseek and ftell could
// not reach past 2 GiB there.
#define vexa_seek _fseeki64
#define vexa_tell _ftelli64
#else
#define vexa_seek fseeko
#define vexa_tell ftello
#endif

namespace vexa {

InStream::~InStream() {
    close();
}

// The old input is closed before the new one is tried, so a failed open leaves the stream closed,
// not on its earlier data.
bool InStream::open(const char* name) {
    close();
    std::FILE* file = open_input_file(name);
    if (file == nullptr) {
        return false;
    }
    adopt(file, name);
    return true;
}

// Takes ownership: close() will fclose the file. Only the pointer to the name is kept, so the
// string must live as long as name() is used. Offsets count from 0 here and seek() is absolute, so
// the file has to stand at its start.
void InStream::adopt(std::FILE* file, const char* name) {
    close();
    file_ = file;
    name_ = name;
    buffer_ = std::make_unique<std::uint8_t[]>(capacity);
    data_ = buffer_.get();
    pos_ = end_ = 0;
    buffer_start_ = 0;
    error_ = 0;
}

void InStream::open_memory(const std::uint8_t* data, std::size_t size, const char* name) {
    close();
    memory_ = data;
    memory_size_ = size;
    name_ = name;
    // The caller's memory acts as one buffer that is already full. Once pos_ reaches end_,
    // refill() finds neither a file nor a reader and returns -1, which ends the data.
    data_ = data;
    pos_ = 0;
    end_ = size;
    buffer_start_ = 0;
    error_ = 0;
}

void InStream::open_reader(ReadAt reader, void* user, const char* name) {
    close();
    reader_ = reader;
    reader_user_ = user;
    name_ = name;
    buffer_ = std::make_unique<std::uint8_t[]>(capacity);
    data_ = buffer_.get();
    pos_ = end_ = 0;
    buffer_start_ = 0;
    error_ = 0;
}

std::int64_t InStream::reader_read(std::int64_t position, std::uint8_t* to,
                                   std::size_t count) const {
    // Cleared so that a stale errno is not taken for this call's. A negative or oversized count
    // always leaves here as -1 with a nonzero errno. Since least and most are both count, a
    // smaller result means the end of the data.
    errno = 0;
    const std::int64_t got =
        reader_(reader_user_, static_cast<std::uint64_t>(position), to, count, count);
    if (got < 0 || static_cast<std::uint64_t>(got) > count) {
        if (errno == 0) {
            errno = EIO;
        }
        return -1;
    }
    return got;
}

// Leaves pos_ equal to end_, so a fetch() after closing goes to refill() and gets -1. error_ is
// kept, so a failure can still be asked for afterwards.
void InStream::close() {
    reader_ = nullptr;
    reader_user_ = nullptr;
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    memory_ = nullptr;
    data_ = nullptr;
    pos_ = end_ = 0;
}

// Called when the buffer is used up. It loads the next bytes and returns the first of them,
// already consumed. At the end of the data end_ stays 0, so further calls leave tell() where it
// is. Once error_ is set nothing more is read.
int InStream::refill(std::size_t wanted) {
    if (reader_ != nullptr && error_ == 0) {
        buffer_start_ += static_cast<std::int64_t>(end_);
        pos_ = end_ = 0;
        // As much as the reader has at hand, but no more than the parser wants fetched: a
        // piped input is taken no further than it is read.
        errno = 0;
        const std::int64_t got =
            reader_(reader_user_, static_cast<std::uint64_t>(buffer_start_), buffer_.get(),
                    wanted < capacity ? wanted : capacity, capacity);
        if (got <= 0 || static_cast<std::uint64_t>(got) > capacity) {
            if (got != 0) {
                fail(errno);
            }
            return -1;
        }
        end_ = static_cast<std::size_t>(got);
        return data_[pos_++];
    }
    if (file_ == nullptr || error_ != 0) {
        return -1;
    }
    // The next buffer starts where the last one ended: a full first buffer moves the start from 0
    // to 65536. This must happen before end_ is cleared.
    buffer_start_ += static_cast<std::int64_t>(end_);
    pos_ = end_ = 0;
    const std::size_t got = std::fread(buffer_.get(), 1, capacity, file_);
    if (got == 0) {
        // fread gives 0 both at the end and on failure; only ferror tells them apart.
        if (std::ferror(file_)) {
            fail(errno);
        }
        return -1;
    }
    end_ = got;
    return data_[pos_++];
}

std::size_t InStream::read(std::uint8_t* to, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (pos_ == end_) {
            const int byte = refill(count - done);
            if (byte < 0) {
                break;
            }
            // refill() has already stepped past this byte, so it is stored by hand; the next turn
            // copies the rest of the new buffer in one piece.
            to[done++] = static_cast<std::uint8_t>(byte);
            continue;
        }
        const std::size_t n = end_ - pos_ < count - done ? end_ - pos_ : count - done;
        std::memcpy(to + done, data_ + pos_, n);
        pos_ += n;
        done += n;
    }
    return done;
}

std::size_t InStream::read_at(std::int64_t position, std::uint8_t* to, std::size_t count,
                              int& error) const {
    error = 0;
    if (position < 0) {
        error = EINVAL;
        return 0;
    }
    if (reader_ != nullptr) {
        const std::int64_t got = reader_read(position, to, count);
        if (got < 0) {
            error = errno != 0 ? errno : EIO;
            return 0;
        }
        return static_cast<std::size_t>(got);
    }
    if (file_ == nullptr) {
        const auto at = static_cast<std::size_t>(position);
        const std::size_t size = memory_size_;
        // Comparing before subtracting keeps the unsigned size - at from wrapping. With 10 bytes,
        // a position of 8 and a count of 5 give 2, and a position of 12 gives 0.
        const std::size_t n = at >= size ? 0 : size - at < count ? size - at : count;
        if (n > 0) {
            std::memcpy(to, memory_ + at, n);
        }
        return n;
    }
    moved_.store(true, std::memory_order_relaxed);
    const std::int64_t got = read_file_at(file_, position, to, count);
    if (got < 0) {
        error = errno != 0 ? errno : EIO;
        return 0;
    }
    return static_cast<std::size_t>(got);
}

// Stays inside the buffer if it can, its end included, since the next read then refills from
// there. Memory is all buffer, so a position outside it fails with EINVAL. An earlier error_ is
// not cleared.
bool InStream::seek(std::int64_t position) {
    const std::int64_t buffered_end = buffer_start_ + static_cast<std::int64_t>(end_);
    // The exchange stands first in the condition so that each seek clears the flag, whichever way
    // it then goes.
    if (!moved_.exchange(false, std::memory_order_relaxed) && position >= buffer_start_ &&
        position <= buffered_end) {
        pos_ = static_cast<std::size_t>(position - buffer_start_);
        return true;
    }
    if ((file_ == nullptr && reader_ == nullptr) || position < 0) {
        fail(EINVAL);
        return false;
    }
    // A reader is read only at positions: the next refill starts there.
    if (reader_ != nullptr) {
        buffer_start_ = position;
        pos_ = end_ = 0;
        return true;
    }
    std::clearerr(file_);
    if (vexa_seek(file_, position, SEEK_SET) != 0) {
        fail(errno);
        return false;
    }
    // An empty buffer at the new offset keeps the file's own position equal to buffer_start_ +
    // end_, which refill() and size() count on.
    buffer_start_ = position;
    pos_ = end_ = 0;
    return true;
}

std::int64_t InStream::size_up_to(std::int64_t limit) {
    if (reader_ != nullptr) {
        // A reader tells no size: a byte just below the limit shows that the data reaches it
        // (and a reader that fetches its bytes fetches that far, no further), and otherwise the
        // end is found by halving.
        if (limit <= 0) {
            return 0;
        }
        std::uint8_t byte = 0;
        std::int64_t low = 0; // the data reaches low
        std::int64_t high = limit;
        while (low < high) {
            // The first probe is limit - 1, later ones the middle. With 10 bytes and a limit of
            // 100 it probes 99, 49, 24 and 12 (nothing there), 6 and 9 (bytes there), then 11 and
            // 10 (nothing), and returns 10.
            const std::int64_t probe = high == limit ? limit - 1 : low + (high - low) / 2;
            const std::int64_t got = reader_read(probe, &byte, 1);
            if (got < 0) {
                fail(errno);
                return -1;
            }
            if (got == 1) {
                low = probe + 1;
            } else {
                high = probe;
            }
        }
        return low;
    }
    const std::int64_t total = size();
    return total < limit ? total : limit;
}

std::int64_t InStream::size() {
    if (reader_ != nullptr) {
        return size_up_to(INT64_MAX);
    }
    if (file_ == nullptr) {
        return static_cast<std::int64_t>(memory_size_);
    }
    // The file position below the buffer is at its end; move it away and back.
    const std::int64_t physical = buffer_start_ + static_cast<std::int64_t>(end_);
    if (vexa_seek(file_, 0, SEEK_END) != 0) {
        fail(errno);
        return -1;
    }
    const std::int64_t total = vexa_tell(file_);
    // The position is put back where the buffer ends, otherwise the next refill would read from
    // the end of the file.
    if (total < 0 || vexa_seek(file_, physical, SEEK_SET) != 0) {
        fail(errno);
        return -1;
    }
    return total;
}

OutStream::~OutStream() {
    // Only an output written directly gets its buffered rest here. A file that replaces another is
    // dropped unfinished, so writing to it would be wasted.
    if (file_.is_open() && !file_.replaces() && pos_ > 0 && error_ == 0) {
        (void)file_.write(buffer_.get(), pos_);
    }
    file_.abandon();
}

bool OutStream::open(const char* name, TemporaryFileWatch* watch) {
    const int error = file_.open(name, watch);
    if (error != 0) {
        errno = error;
        return false;
    }
    name_ = name;
    buffer_ = std::make_unique<std::uint8_t[]>(capacity);
    pos_ = 0;
    error_ = 0;
    return true;
}

void OutStream::adopt(std::FILE* file, const char* name) {
    file_.adopt(file);
    name_ = name;
    buffer_ = std::make_unique<std::uint8_t[]>(capacity);
    pos_ = 0;
    error_ = 0;
}

bool OutStream::drain() {
    if (pos_ == 0 || error_ != 0) {
        return error_ == 0;
    }
    const std::size_t wanted = pos_;
    // The buffer counts as empty even if the write fails: the bytes are not tried again, and
    // error_ stops all later writing.
    pos_ = 0;
    error_ = file_.write(buffer_.get(), wanted);
    return error_ == 0;
}

bool OutStream::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && error_ == 0) {
        // A full buffer is written out only when more bytes arrive, so a write of exactly 65536
        // bytes returns true before the file has seen them; their failure shows in a later write
        // or in close().
        if (pos_ == capacity && !drain()) {
            break;
        }
        const std::size_t n = capacity - pos_ < size ? capacity - pos_ : size;
        std::memcpy(buffer_.get() + pos_, data, n);
        pos_ += n;
        data += n;
        size -= n;
    }
    return error_ == 0;
}

bool OutStream::close() {
    if (!file_.is_open()) {
        return error_ == 0;
    }
    // The file is put in place only after its last bytes were written; otherwise it is given up
    // and the first error is the one reported.
    if (drain()) {
        error_ = file_.commit();
    } else {
        file_.abandon();
    }
    return error_ == 0;
}

} // namespace vexa
