// SPDX-License-Identifier: MIT
// The command line: the options of the run, both file names and whether progress is printed.
#pragma once

#include "types/vexa_types.hpp"

#include <vexa/vexa.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

class Console;

// What makes a command line unusable: the first fault the parser met.
struct CommandLineFault {
    enum class Kind : std::uint8_t {
        none,
        usage_asked,    // --help or -h: the usage text was asked for, nothing is wrong
        unknown_option, // argument: the option as typed
        missing_value,  // argument: the option standing last
        out_of_range,   // argument: the option; value: its value as typed; number: as read
        bad_pal,        // value: the text; pal: where it goes wrong
        third_name,     // argument: the third file name
        no_input,       // no file name at all
        no_output,      // only one file name
        batch_only,     // argument: a batch option given without -o
        single_only,    // argument: an option of a single run given with -o
    };
    Kind kind = Kind::none;
    const char* argument = nullptr;
    const char* value = nullptr;
    std::int16_t number = 0;
    vexa_text_fault pal{VEXA_TEXT_FAULT_NONE, 0, 0};
};

struct CommandLine {
    Options options;
    bool messages = true; // -nomes turns it off
    bool version = false; // --version: print the version and the formats, and convert nothing
    const char* infile = nullptr;
    const char* outfile = nullptr;
    // A batch: -o names the folder, and every file name is an input (infile and outfile unset).
    // -ext gives every output one format; otherwise each input's own decides.
    enum class Ext : std::uint8_t { by_input, png, bmp };
    const char* outdir = nullptr;
    Ext ext = Ext::by_input;
    const char* ext_argument = nullptr; // -ext as typed, for the refusal without -o
    bool share = false;                 // -share: one palette from all the inputs' census
    std::vector<const char*> inputs;
    CommandLineFault fault; // why parse_options refused it
    // A -pal text that names palette files (@FILE): read once the command line is complete.
    std::string pal_text;
    const char* savepal = nullptr; // -savepal: where the final palette goes
};

// One piece of a -pal text that names files: a run of entries as text, or one @FILE.
struct PalPiece {
    bool file = false;
    std::string text;       // the entries' text, or the file name
    std::size_t offset = 0; // where text begins in the whole -pal text
};

// The pieces of a -pal text, in order; an entry that begins with "@" is a file name up to the
// next "," or the end. Empty when no entry begins with "@" (the text is read as always).
std::vector<PalPiece> pal_pieces(const std::string& text);

// Reads the palette files of line.pal_text into line.options.pal, with the text's own entries
// around them; then the palette size, when no option sets it, is one more than the highest slot
// the entries fill (2 to 64).
Status load_pal_files(CommandLine& line);

// An option's value as the tool has always read it: blanks, a sign, decimal digits; the low 16
// bits, signed.
std::int16_t option_number(const char* text);

// Returns 0 when the command line is usable (or asks for the version), 1 with line.fault set
// otherwise.
int parse_options(int argc, const char* const* argv, CommandLine& line);

void print_usage(const Console& console);

// The usage text for a refused command line, after the line that says what is wrong when the
// chosen texts explain refusals (not for --help and -h, which asked for it).
void print_refusal(const Console& console, const CommandLineFault& fault);

} // namespace vexa
