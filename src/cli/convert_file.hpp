// SPDX-License-Identifier: MIT
// One picture through the library, from an input name to its output, whole or not at all: the
// run of the two-name command line and of each picture of a batch.
#pragma once

#include "cli/command_line.hpp"
#include "cli/public_options.hpp"

#include <vexa/vexa.h>

namespace vexa {

class Console;

// One picture from infile to outfile, as the two-name command line converts it; messages
// prints the run's listings on console. The output's temporary file is handed to watch. With
// count_into, the picture is only counted into that census. With savepal, the palette is saved
// there once the output is in place.
Status convert_file(const Console& console, const Options& options, const char* infile,
                    const char* outfile, bool messages, unsigned missing_channels,
                    const vexa_file_watch& watch, vexa_census* count_into = nullptr,
                    const char* savepal = nullptr);

} // namespace vexa
