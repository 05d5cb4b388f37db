// SPDX-License-Identifier: MIT
// The command line: the options of the run, both file names and whether progress is printed.
#pragma once

#include <vexa/vexa.hpp>

namespace vexa {

struct CommandLine {
    Options options;
    bool messages = true; // -nomes turns it off
    const char* infile = nullptr;
    const char* outfile = nullptr;
    // A -pal text that names palette files (@FILE): read once the command line is complete.
    std::string pal_text;
    const char* savepal = nullptr; // -savepal: where the final palette goes
};

// One piece of a -pal text that names files: a run of entries as text, or one @FILE.
struct PalPiece {
    bool file = false;
    std::string text; // the entries' text, or the file name
};

// The pieces of a -pal text, in order; an entry that begins with "@" is a file name up to the
// next "," or the end. Empty when no entry begins with "@" (the text is read as always).
std::vector<PalPiece> pal_pieces(const std::string& text);

// Reads the palette files of line.pal_text into line.options.pal, with the text's own entries
// around them; then the palette size, when no option sets it, is one more than the highest slot
// the entries fill (2 to 64).
Status load_pal_files(CommandLine& line);

// Returns 0 when the command line is usable.
int parse_options(int argc, const char* const* argv, CommandLine& line);

void print_usage();

} // namespace vexa
