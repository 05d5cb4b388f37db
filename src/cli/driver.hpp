// SPDX-License-Identifier: MIT
// The program entry's run: one conversion from the command line to the closed output file.
#pragma once

namespace vexa {

class Console;

// Runs the whole conversion, its text on console, and returns the exit status (0 after a complete
// run, 1 after any failure). Nothing outlives a run, so several runs can share one process.
// missing_channels has a bit (1 << descriptor) for each standard channel the process was
// started without: an output named after one of them (/dev/stdout with standard output
// closed) is refused as the closed descriptor it is.
int run_vexa(const Console& console, int argc, const char* const* argv,
             unsigned missing_channels = 0);

} // namespace vexa
