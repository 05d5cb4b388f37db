// SPDX-License-Identifier: MIT
// Which file a name or an open stream is, whatever led there: the output must never be the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vexa {

// True when name exists and is the open file itself (device and inode, or volume serial and
// file index on Windows), whatever leads there: a link, /dev/fd/N, another mount.
bool is_open_file(std::FILE* file, const char* name);

// True when the two names designate one file: equal full paths (A-Z folded), or one existing
// file reached through both.
bool same_file(const char* infile, const char* outfile);

// A key that two names share when they reach one file: the file's identity when it exists,
// otherwise its full path with A-Z folded.
std::string file_key(const char* name);

// What a name leads to at this moment: nothing this process can look at, a folder, or another
// file and its size in bytes.
struct FileKind {
    enum class Kind { missing, folder, file };
    Kind kind = Kind::missing;
    std::uintmax_t size = 0;
};
FileKind file_kind(const char* name);

} // namespace vexa
