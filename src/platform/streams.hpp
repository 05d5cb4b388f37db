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
#include <mutex>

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
    // As adopt, but a pipe, which can be read only once, is copied to an anonymous file in
    // folder (null: the system's folder for temporary files) as it is read, so that the stream
    // can go back over it: only what is read, and what size_up_to() is asked, is copied. 0, or
    // the errno of a copy that cannot be made, and then file is still the caller's.
    int adopt_input(std::FILE* file, const char* name, const char* folder);
    // Reads size bytes at data, which must outlive the stream.
    void open_memory(const std::uint8_t* data, std::size_t size, const char* name);
    // Reads through the caller's function: up to count bytes from offset on, at least one
    // unless offset is at the end (0), or -1 with errno set. It may be called from several
    // threads at once (read_at), and user must outlive the stream.
    using ReadAt = std::int64_t (*)(void* user, std::uint64_t offset, void* to, std::size_t count);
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
    // The size of the data but at most limit, or -1 with error() set: a pipe is copied only as
    // far as limit.
    std::int64_t size_up_to(std::int64_t limit);

  private:
    // The next byte after the buffer, and more after it: on a pipe, at most wanted bytes more
    // are taken from it.
    int refill(std::size_t wanted);
    // Copies the pipe until the copy holds end bytes or the pipe ends; 0 or the errno.
    int pull_to(std::int64_t end) const;
    void fail(int error_number) { error_ = error_number != 0 ? error_number : 5 /* EIO */; }
    // The reader's bytes from position on until count or the end; -1 with errno on failure.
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
    // A pipe being copied to file_, which then holds its first spooled_ bytes and is read only
    // at positions. The copy grows under the mutex, since read_at may pull from several threads.
    std::FILE* pipe_ = nullptr;
    mutable std::mutex pull_mutex_;
    mutable std::unique_ptr<std::uint8_t[]> pull_buffer_;
    mutable std::int64_t spooled_ = 0;
    mutable bool pipe_ended_ = false;
    mutable int pipe_error_ = 0;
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
