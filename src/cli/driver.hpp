// SPDX-License-Identifier: MIT
// The program entry's run: one conversion from the command line to the closed output file.
#pragma once

namespace vexa {

// Runs the whole conversion and returns the exit status (0 after a complete run, 1 after any
// failure). Nothing outlives a run, so several runs can share one process.
int run_vexa(int argc, const char* const* argv);

} // namespace vexa
