// SPDX-License-Identifier: MIT
// Opening the input: a file the passes can read from its start again and again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vexa {

// Opens name for binary reading, without the C library's buffer. Null with errno set on
// failure; a folder is refused with EISDIR.
std::FILE* open_input_file(const char* name);

// Whether the file is a pipe, FIFO or socket, whose bytes can be read only once.
bool is_pipe(std::FILE* file);

// An empty file without a name in folder (null or empty: the system's folder for temporary
// files), open for reading and for writing by write_file_at, and gone however the process ends.
// Null with errno set on failure.
std::FILE* open_anonymous_file(const char* folder);

// Up to count bytes (at most 64 KiB) from where the file is, read directly: 0 only at its end,
// -1 with errno set on failure. A pipe gives what it holds, without waiting for more.
std::int64_t read_file_some(std::FILE* file, std::uint8_t* to, std::size_t count);

// The count bytes at from into the file from offset on: 0, or the errno of the failure. The
// position that the C library reads from next is left alone on POSIX and moved on Windows.
int write_file_at(std::FILE* file, std::int64_t offset, const std::uint8_t* from,
                  std::size_t count);

// Up to count bytes of the file from offset on, into to: fewer only at the end of the file, or
// -1 with errno set. Several threads may read one file at once this way. The position that the
// C library reads from next is left alone on POSIX and moved on Windows: seek before reading on.
std::int64_t read_file_at(std::FILE* file, std::int64_t offset, std::uint8_t* to,
                          std::size_t count);

} // namespace vexa
