// SPDX-License-Identifier: MIT
// Buffered binary byte streams on files. The pixel passes fetch one byte at a time, so the
// fetch is inline and touches the file only when the buffer runs dry.
#pragma once

#include "platform/output_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vexa {

class InStream {
  public:
    // Called when a data fetch meets the end of the file; must not return.
    using DataEndHandler = void (*)(const char* name);

    InStream() = default;
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;
    ~InStream();

    // Opens for binary reading. On failure returns false with errno set; directories are refused.
    bool open(const char* name, DataEndHandler on_data_end);
    // Takes over a file opened for binary reading (see platform/input_file.hpp).
    void adopt(std::FILE* file, const char* name, DataEndHandler on_data_end);
    void close();
    bool is_open() const { return file_ != nullptr; }
    const char* name() const { return name_; }

    // Next byte 0..255, or -1 at the end of the file. A read error ends the run with the
    // system's error report for the stream's name.
    int fetch() {
        if (pos_ < end_) {
            return buffer_[pos_++];
        }
        return refill();
    }

    // Next byte of data that must be there: the end of the file ends the run through the
    // stream's data-end handler, a read error through the system's error report.
    std::uint8_t fetch_data() {
        if (pos_ < end_) {
            return buffer_[pos_++];
        }
        return refill_data();
    }

    // The bytes already in the buffer, which can be taken without touching the file.
    std::size_t buffered() const { return end_ - pos_; }
    const std::uint8_t* buffered_bytes() const { return buffer_.get() + pos_; }
    void take_buffered(std::size_t count) { pos_ += count; }

    // The next count bytes of data, as count calls of fetch_data would give them.
    void read_data(std::uint8_t* to, std::size_t count) {
        while (count > 0) {
            if (pos_ == end_) {
                *to++ = refill_data();
                --count;
                continue;
            }
            const std::size_t n = end_ - pos_ < count ? end_ - pos_ : count;
            std::memcpy(to, buffer_.get() + pos_, n);
            pos_ += n;
            to += n;
            count -= n;
        }
    }

    void skip_data(int count) {
        for (int i = 0; i < count; ++i) {
            fetch_data();
        }
    }

    std::int64_t tell() const { return buffer_start_ + static_cast<std::int64_t>(pos_); }
    // Both end the run with the system's error report on failure.
    void seek(std::int64_t position);
    std::int64_t size();

  private:
    int refill();
    std::uint8_t refill_data();
    [[noreturn]] void fail_system(int error_number) const;

    static constexpr std::size_t capacity = 1 << 16;
    std::FILE* file_ = nullptr;
    const char* name_ = "";
    DataEndHandler on_data_end_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::int64_t buffer_start_ = 0; // file offset of buffer_[0]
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
    // Writes out the buffer, flushes, closes and puts the file in place; a failure ends the run
    // with the system's error report for the output name.
    void close();

    void put(std::uint8_t byte) {
        if (pos_ == capacity) {
            drain();
        }
        buffer_[pos_++] = byte;
    }

  private:
    void drain();
    [[noreturn]] void fail_system(int error_number);

    static constexpr std::size_t capacity = 1 << 16;
    OutputFile file_;
    const char* name_ = "";
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t pos_ = 0;
};

} // namespace vexa
