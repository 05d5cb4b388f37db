// SPDX-License-Identifier: MIT
// Which file a name or an open stream is, whatever led there: the output must never be the input.
#pragma once

#include <cstdio>

namespace vexa {

// True when name exists and is the open file itself (device and inode, or volume serial and
// file index on Windows), whatever leads there: a link, /dev/fd/N, another mount.
bool is_open_file(std::FILE* file, const char* name);

// True when the two names designate one file: equal full paths (A-Z folded), or one existing
// file reached through both.
bool same_file(const char* infile, const char* outfile);

} // namespace vexa
