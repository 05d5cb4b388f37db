// SPDX-License-Identifier: MIT
// Buffered binary byte streams on files, and on memory for reading. Failures come back as
// values: a read that fails reads as the end of the data with error() set, and a write that
// fails makes every later write and the close report it.
#pragma once

#include "platform/output_file.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vexa {

class InStream {
  public:
    InStream() = default;
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;
    ~InStream();

    // Opens for binary reading. On failure returns false with errno set; directories are refused.
    bool open(const char* name);
    // Takes over a file opened for binary reading (see platform/input_file.hpp).
    void adopt(std::FILE* file, const char* name);
    // Reads size bytes at data, which must outlive the stream.
    void open_memory(const std::uint8_t* data, std::size_t size, const char* name);
    // Reads through the caller's function: from offset on, at least `least` bytes (fewer only
    // at the end) and at most `most`; the count (0 at the end), or -1 with errno set. It may be
    // called from several threads at once (read_at), and user must outlive the stream.
    using ReadAt = std::int64_t (*)(void* user, std::uint64_t offset, void* to, std::size_t least,
                                    std::size_t most);
    void open_reader(ReadAt reader, void* user, const char* name);
    void close();
    bool is_open() const { return file_ != nullptr || memory_ != nullptr || reader_ != nullptr; }
    const char* name() const { return name_; }
    std::FILE* file() const { return file_; }

    // Next byte 0..255, or -1 at the end of the data or after a read error.
    int fetch() {
        if (pos_ < end_) {
            return data_[pos_++];
        }
        return refill(1);
    }

    // Up to count bytes into to; fewer only at the end of the data or after a read error.
    std::size_t read(std::uint8_t* to, std::size_t count);

    // The system's error number of a failed read, seek or size; 0 when none failed.
    int error() const { return error_; }

    // Up to count bytes from position on, into to, without moving the stream: fewer only at the
    // end of the data, and then error is set if a read failed. Several threads may call this
    // at once, but not beside the other calls; the next read after it must follow a seek.
    std::size_t read_at(std::int64_t position, std::uint8_t* to, std::size_t count,
                        int& error) const;

    std::int64_t tell() const { return buffer_start_ + static_cast<std::int64_t>(pos_); }
    bool seek(std::int64_t position);
    // The size of the data, or -1 with error() set.
    std::int64_t size();
    // The size of the data but at most limit, or -1 with error() set: a reader is asked for no
    // byte at or past limit.
    std::int64_t size_up_to(std::int64_t limit);

  private:
    // The next byte after the buffer, and more after it: a reader is asked for at least
    // wanted bytes, and for more only as far as it has them at hand.
    int refill(std::size_t wanted);
    void fail(int error_number) { error_ = error_number != 0 ? error_number : 5 /* EIO */; }
    // count bytes of the reader's from position on, fewer only at the end; -1 with errno set.
    std::int64_t reader_read(std::int64_t position, std::uint8_t* to, std::size_t count) const;

    static constexpr std::size_t capacity = 1 << 16;
    std::FILE* file_ = nullptr;
    const std::uint8_t* memory_ = nullptr;
    std::size_t memory_size_ = 0;
    ReadAt reader_ = nullptr;
    void* reader_user_ = nullptr;
    const char* name_ = "";
    std::unique_ptr<std::uint8_t[]> buffer_;
    const std::uint8_t* data_ = nullptr; // the buffer, or the memory
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::int64_t buffer_start_ = 0; // offset of data_[0]
    int error_ = 0;
    // A read_at may have moved the file's position (it does on Windows): the next seek goes to
    // the file, whatever the buffer holds.
    mutable std::atomic<bool> moved_{false};
};

class OutStream {
  public:
    OutStream() = default;
    OutStream(const OutStream&) = delete;
    OutStream& operator=(const OutStream&) = delete;
    // An output still open (a run ended early) is abandoned: a file stays as it was before the
    // run, or absent; only an output written directly (a pipe, a device) keeps what was written.
    ~OutStream();

    // Opens for binary writing, through a temporary file where the output is a file (see
    // OutputFile). On failure returns false with errno set.
    bool open(const char* name, TemporaryFileWatch* watch = nullptr);
    // Takes over an open C stream, written directly (closed by close()).
    void adopt(std::FILE* file, const char* name);
    // Writes out the buffer, flushes, closes and puts the file in place; false with error() set
    // on failure, and then the file is as it was before.
    bool close();
    bool is_open() const { return file_.is_open(); }
    const char* name() const { return name_; }

    // False once a write has failed.
    bool write(const std::uint8_t* data, std::size_t size);
    int error() const { return error_; }

  private:
    bool drain();

    static constexpr std::size_t capacity = 1 << 16;
    OutputFile file_;
    const char* name_ = "";
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t pos_ = 0;
    int error_ = 0;
};

} // namespace vexa
