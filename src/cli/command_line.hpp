// SPDX-License-Identifier: MIT
// The command line: the options of the run, both file names and whether progress is printed.
#pragma once

#include "types/vexa_types.hpp"

namespace vexa {

struct CommandLine {
    Options options;
    bool messages = true; // -nomes turns it off
    const char* infile = nullptr;
    const char* outfile = nullptr;
};

// Returns 0 when the command line is usable.
int parse_options(int argc, const char* const* argv, CommandLine& line);

void print_usage();

} // namespace vexa
