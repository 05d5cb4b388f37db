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

// Up to count bytes of the file from offset on, into to: fewer only at the end of the file, or
// -1 with errno set. Several threads may read one file at once this way. The position that the
// C library reads from next is left alone on POSIX and moved on Windows: seek before reading on.
std::int64_t read_file_at(std::FILE* file, std::int64_t offset, std::uint8_t* to,
                          std::size_t count);

} // namespace vexa
