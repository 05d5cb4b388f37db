// SPDX-License-Identifier: MIT
// Buffered binary byte streams on files, and on memory for reading. Failures come back as
// values: a read that fails reads as the end of the data with error() set, and a write that
// fails makes every later write and the close report it.
#pragma once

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
    // Reads size bytes at data, which must outlive the stream.
    void open_memory(const std::uint8_t* data, std::size_t size, const char* name);
    void close();
    bool is_open() const { return file_ != nullptr || memory_ != nullptr; }
    const char* name() const { return name_; }
    std::FILE* file() const { return file_; }

    // Next byte 0..255, or -1 at the end of the data or after a read error.
    int fetch() {
        if (pos_ < end_) {
            return data_[pos_++];
        }
        return refill();
    }

    // Up to count bytes into to; fewer only at the end of the data or after a read error.
    std::size_t read(std::uint8_t* to, std::size_t count);

    // The system's error number of a failed read, seek or size; 0 when none failed.
    int error() const { return error_; }

    std::int64_t tell() const { return buffer_start_ + static_cast<std::int64_t>(pos_); }
    bool seek(std::int64_t position);
    // The size of the data, or -1 with error() set.
    std::int64_t size();

  private:
    int refill();
    void fail(int error_number) { error_ = error_number != 0 ? error_number : 5 /* EIO */; }

    static constexpr std::size_t capacity = 1 << 16;
    std::FILE* file_ = nullptr;
    const std::uint8_t* memory_ = nullptr;
    std::size_t memory_size_ = 0;
    const char* name_ = "";
    std::unique_ptr<std::uint8_t[]> buffer_;
    const std::uint8_t* data_ = nullptr; // the buffer, or the memory
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::int64_t buffer_start_ = 0; // offset of data_[0]
    int error_ = 0;
};

class OutStream {
  public:
    OutStream() = default;
    OutStream(const OutStream&) = delete;
    OutStream& operator=(const OutStream&) = delete;
    // An output still open (a run ended early) is closed with what was written so far.
    ~OutStream();

    // Opens for binary writing (created or truncated). On failure returns false with errno set.
    bool open(const char* name);
    // Takes over an open C stream (closed by close()).
    void adopt(std::FILE* file, const char* name);
    // Writes out the buffer, flushes and closes; false with error() set on failure.
    bool close();
    bool is_open() const { return file_ != nullptr; }
    const char* name() const { return name_; }

    // False once a write has failed.
    bool write(const std::uint8_t* data, std::size_t size);
    int error() const { return error_; }

  private:
    bool drain();

    static constexpr std::size_t capacity = 1 << 16;
    std::FILE* file_ = nullptr;
    const char* name_ = "";
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t pos_ = 0;
    int error_ = 0;
};

} // namespace vexa
