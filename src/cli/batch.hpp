// SPDX-License-Identifier: MIT
// The batch: many inputs into one folder, several pictures at a time.
#pragma once

#include "cli/command_line.hpp"

#include <string>

namespace vexa {

class Console;

// -savepal is refused before anything is read or written: a name of no palette format, or a
// file the run or the batch reads or writes.
Status check_savepal(const CommandLine& line);

// Where a batch writes an input: the folder, the input's base name without its extension, and
// ".png" for a PNG input (by its name's extension, in any letter case) or ".bmp" for the others,
// unless ext chooses one for all.
std::string batch_output_name(const char* outdir, const char* input, CommandLine::Ext ext);

// Converts every input of the command line (line.outdir set) and returns the exit status: 1
// when the batch was refused or any input failed, 0 otherwise.
int run_batch(const Console& console, const CommandLine& line, unsigned missing_channels);

} // namespace vexa
