// SPDX-License-Identifier: MIT
// The input as the library reads it: a file, read at any place, or a pipe, copied aside as far
// as it is read into a file without a name, so that the passes can go back over its bytes.
#pragma once

#include <vexa/vexa.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

namespace vexa {

// Opens name for binary reading, without the C library's buffer. Null with errno set on
// failure; a folder is refused with EISDIR.
std::FILE* open_for_reading(const char* name);

class InputSpool {
  public:
    InputSpool() = default;
    InputSpool(const InputSpool&) = delete;
    InputSpool& operator=(const InputSpool&) = delete;
    ~InputSpool();

    // Takes over a file open_for_reading() opened. A pipe, FIFO or socket is copied as it is
    // read to a file in folder (null or empty: the system's folder for temporary files), gone
    // however the process ends. 0, or the errno of a copy that cannot be made, and then file is
    // still the caller's.
    int adopt(std::FILE* file, const char* folder);

    // The reader of the bytes, for as long as the spool lives.
    vexa_reader reader() { return vexa_reader{this, read_at}; }
    // The file the bytes are read from: the input itself, or the copy of the pipe.
    std::FILE* file() const { return file_; }

  private:
    static std::int64_t read_at(void* user, std::uint64_t offset, void* to, std::size_t least,
                                std::size_t most);
    // Copies the pipe until the copy holds end bytes or the pipe ends; 0 or the errno.
    int pull_to(std::uint64_t end);

    std::FILE* file_ = nullptr;
    std::FILE* pipe_ = nullptr; // a pipe being copied to file_, which holds its first spooled_
    // The copy grows under the mutex: the library may read from several threads at once.
    std::mutex pull_mutex_;
    std::unique_ptr<std::uint8_t[]> pull_buffer_;
    std::uint64_t spooled_ = 0;
    bool pipe_ended_ = false;
    int pipe_error_ = 0;
};

} // namespace vexa
