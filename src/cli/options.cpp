// SPDX-License-Identifier: MIT
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/messages.hpp"

#include <vexa/vexa.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace vexa {

// Writes through the error channel's own table, which may differ from the one chosen for standard
// output. print_refusal ends with this call whatever the fault is.
void print_usage(const Console& console) {
    console.err_write(console.err_texts().usage_text);
}

// Reads blanks, one optional sign, then digits up to the first other character, and ignores the
// rest. It cannot fail: text without digits such as "abc" gives 0, and a number too large wraps.
// The caller must therefore judge the result, which parse_options does with takes.
std::int16_t option_number(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' ||
           *text == '\r') {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Accumulated without an overflow test: only the low 16 bits are kept.
    std::uint16_t value = 0;
    while (*text >= '0' && *text <= '9') {
        // The product is computed in a wider type and cut back to 16 bits at each digit. For
        // "65538" the value goes 6, 65, 655, 6553, then 65538 - 65536 = 2.
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
        ++text;
    }
    if (negative) {
        // Negation also wraps within 16 bits: "-1" becomes 65535 here, which the signed result
        // gives back as -1.
        value = static_cast<std::uint16_t>(0u - value);
    }
    return static_cast<std::int16_t>(value);
}

namespace {

// The keywords of the numeric options and the library's settings they give.
struct NumericOption {
    const char* keyword; // without its dash
    vexa_setting setting;
    // A member pointer, so that one assignment in parse_options can store the number of whichever
    // option was found.
    std::int16_t Options::*field;
};

// A new numeric option needs a row here, with a keyword that parse_options does not already test
// before its lookup.
constexpr NumericOption numeric_options[] = {
    {"bit", VEXA_SETTING_BITS, &Options::bit},
    {"psiz", VEXA_SETTING_COLORS, &Options::psiz},
    {"y", VEXA_SETTING_LUMINANCE_WEIGHT, &Options::y},
    {"r", VEXA_SETTING_RED_GREEN_WEIGHT, &Options::r},
    {"b", VEXA_SETTING_BLUE_YELLOW_WEIGHT, &Options::b},
    {"f", VEXA_SETTING_FREQUENCY_FACTOR, &Options::f},
    {"l", VEXA_SETTING_SECOND_PASS_DIVISOR, &Options::l},
    {"s", VEXA_SETTING_DITHER_STRENGTH, &Options::s},
    {"alpha", VEXA_SETTING_ALPHA_THRESHOLD, &Options::alpha},
};

// Expects the keyword without its dash and matches it whole, case included. Null means that no
// numeric option has that name; otherwise the result points into the constant table and stays
// valid.
const NumericOption* find_numeric(const char* keyword) {
    for (const NumericOption& option : numeric_options) {
        if (std::strcmp(option.keyword, keyword) == 0) {
            return &option;
        }
    }
    return nullptr;
}

using OptionsHandle = std::unique_ptr<vexa_options, decltype(&vexa_options_free)>;

// Whether the option takes the value: within the range the library names for it (which leaves
// out the C callers' 0 for "not given"), and kept by its setter (-bit takes only some of its
// range).
bool takes(const NumericOption& option, std::int16_t number, OptionsHandle& scratch) {
    // The range starts out empty (0 to -1), so if the library left both ends untouched, no number
    // would be accepted.
    int low = 0;
    int high = -1;
    vexa_setting_range(option.setting, &low, &high);
    if (number < low || number > high) {
        return false;
    }
    // The options object is made only when a first number passes the range test. The caller owns
    // the handle, so later calls use the same object instead of allocating again.
    if (scratch == nullptr) {
        scratch.reset(vexa_options_new());
        if (scratch == nullptr) {
            throw std::bad_alloc();
        }
    }
    // The setter is called only for its verdict. The number the run uses is the one parse_options
    // has put in line.options.
    return vexa_options_set_setting(scratch.get(), option.setting, number) == VEXA_OK;
}

// Returns 1 so that parse_options can record a fault and leave in one statement. The pointers are
// stored without a copy, so they must outlive the fault; callers pass argv entries or literals.
// The number and the -pal details are not touched here: a caller that has them sets them in
// line.fault first.
int refuse(CommandLine& line, CommandLineFault::Kind kind, const char* argument = nullptr,
           const char* value = nullptr) {
    line.fault.kind = kind;
    line.fault.argument = argument;
    line.fault.value = value;
    return 1;
}

// Prints at most one line. Each format's conversions fix the number and types of the arguments
// passed with it, so a change to a text in the tables must be matched here.
void print_reason(const Console& console, const CommandLineFault& fault) {
    const Texts& t = console.err_texts();
    using Kind = CommandLineFault::Kind;
    switch (fault.kind) {
    // Asking for help is refused like a fault so that the usage text appears, but there is nothing
    // to explain.
    case Kind::none:
    case Kind::usage_asked:
        return;
    case Kind::unknown_option:
        console.err_printf(t.reason_unknown_option, fault.argument);
        return;
    case Kind::missing_value:
        console.err_printf(t.reason_missing_value, fault.argument);
        return;
    case Kind::out_of_range: {
        // The argument is kept as typed, so the dash is skipped for the lookup. For -ext and
        // -dither this finds nothing, and the choice flag below selects their text.
        const NumericOption* option = find_numeric(fault.argument + 1);
        char range[96] = "";
        const bool is_dither = std::strcmp(fault.argument, "-dither") == 0;
        const bool choice = is_dither || std::strcmp(fault.argument, "-ext") == 0;
        if (choice) {
            std::snprintf(range, sizeof range, "%s", is_dither ? t.range_dither : t.range_choice);
        } else if (option != nullptr && option->setting == VEXA_SETTING_BITS) {
            // The values of -bit are listed one by one, because its low and high ends would
            // suggest that everything between them is taken.
            std::snprintf(range, sizeof range, "%s", t.range_bit);
        } else if (option != nullptr) {
            int low = 0;
            int high = 0;
            vexa_setting_range(option->setting, &low, &high);
            std::snprintf(range, sizeof range, t.range_span, low, high);
        }
        // The value as typed; when it reads as another number ("abc", "65538"), that too.
        char read[32];
        // The number is written back as text to compare it with what was typed. For "-bit abc"
        // they differ ("0" against "abc"), and the English line reads "-bit takes 1, 4 or 8, not
        // abc (read as 0)". A spelling such as "+9" differs from "9" too, so it also shows the
        // number read.
        std::snprintf(read, sizeof read, "%d", fault.number);
        char value[160];
        // The choice test comes first because -ext and -dither take words, and fault.number is not
        // set for them.
        if (choice || std::strcmp(read, fault.value) == 0) {
            std::snprintf(value, sizeof value, "%s", fault.value);
        } else {
            std::snprintf(value, sizeof value, t.value_read_as, fault.value, fault.number);
        }
        console.err_printf(t.reason_out_of_range, fault.argument, range, value);
        return;
    }
    case Kind::bad_pal:
        switch (fault.pal.kind) {
        case VEXA_TEXT_FAULT_NONE:
        case VEXA_TEXT_FAULT_END_EXPECTED:
            console.err_printf(t.reason_pal_end, fault.pal.position);
            return;
        case VEXA_TEXT_FAULT_SLOT_OUT_OF_RANGE:
            console.err_printf(t.reason_pal_slot, fault.pal.slot, fault.pal.position);
            return;
        case VEXA_TEXT_FAULT_SLOT_TWICE:
            console.err_printf(t.reason_pal_twice, fault.pal.slot, fault.pal.position);
            return;
        case VEXA_TEXT_FAULT_NO_FREE_SLOT:
            console.err_printf(t.reason_pal_full, fault.pal.position);
            return;
        }
        return;
    case Kind::third_name:
        console.err_printf(t.reason_third_name, fault.argument);
        return;
    case Kind::no_input:
        console.err_write(t.reason_no_input);
        return;
    case Kind::no_output:
        console.err_write(t.reason_no_output);
        return;
    case Kind::batch_only:
        console.err_printf(t.reason_batch_only, fault.argument);
        return;
    case Kind::single_only:
        console.err_printf(t.reason_single_only, fault.argument);
        return;
    }
}

} // namespace

void print_refusal(const Console& console, const CommandLineFault& fault) {
    if (console.explain_refusals()) {
        print_reason(console, fault);
    }
    print_usage(console);
}

// Returns 0 when the line can be run, or 1 at the first fault, with line.fault saying why. Fields
// set before the fault keep their values, so a caller must not use them after a 1. Options and
// names may be mixed in any order, and a repeated option replaces its earlier value.
int parse_options(int argc, const char* const* argv, CommandLine& line) {
    using Kind = CommandLineFault::Kind;
    OptionsHandle scratch(nullptr, vexa_options_free); // made for the first numeric option
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // A lone "-" is therefore an option with an empty keyword and is refused as unknown, while
        // an empty argument counts as a name.
        if (argument[0] != '-') {
            // After -o every name is an input; before it, a third name is refused as ever.
            if (line.outdir != nullptr) {
                line.inputs.push_back(argument);
            } else if (line.infile == nullptr) {
                line.infile = argument;
            } else if (line.outfile == nullptr) {
                line.outfile = argument;
            } else {
                return refuse(line, Kind::third_name, argument);
            }
            continue;
        }
        const char* keyword = argument + 1;
        if (std::strcmp(keyword, "sysc") == 0) {
            line.options.sysc = true;
            continue;
        }
        if (std::strcmp(keyword, "share") == 0) {
            line.share = true;
            continue;
        }
        if (std::strcmp(keyword, "q") == 0) {
            line.options.quality = true;
            continue;
        }
        if (std::strcmp(keyword, "nomes") == 0) {
            line.messages = false;
            continue;
        }
        if (std::strcmp(keyword, "-version") == 0) {
            line.version = true;
            // Leaves at once: later arguments are not read and missing names are no fault. A fault
            // earlier on the line has already been refused by then.
            return 0;
        }
        const bool is_pal = std::strcmp(keyword, "pal") == 0;
        const bool is_outdir = std::strcmp(keyword, "o") == 0;
        const bool is_ext = std::strcmp(keyword, "ext") == 0;
        const bool is_savepal = std::strcmp(keyword, "savepal") == 0;
        const bool is_dither = std::strcmp(keyword, "dither") == 0;
        const bool is_named = is_pal || is_outdir || is_ext || is_savepal || is_dither;
        const NumericOption* option = is_named ? nullptr : find_numeric(keyword);
        if (!is_named && option == nullptr) {
            const bool asked = std::strcmp(keyword, "-help") == 0 || std::strcmp(keyword, "h") == 0;
            return refuse(line, asked ? Kind::usage_asked : Kind::unknown_option, argument);
        }
        if (i + 1 >= argc) {
            // A keyword that takes a value has nothing left to take.
            return refuse(line, Kind::missing_value, argument);
        }
        // The next argument is taken as the value even when it starts with a dash, which lets a
        // negative number reach option_number.
        const char* value = argv[++i];
        if (is_outdir) {
            // Only the first -o moves the names: "a.bmp b.bmp -o out c.bmp" gives the inputs
            // a.bmp, b.bmp, c.bmp in that order. A second -o just replaces the folder.
            if (line.outdir == nullptr) {
                // The names before -o were inputs too.
                for (const char* name : {line.infile, line.outfile}) {
                    if (name != nullptr) {
                        line.inputs.push_back(name);
                    }
                }
                line.infile = nullptr;
                line.outfile = nullptr;
            }
            line.outdir = value;
            continue;
        }
        if (is_ext) {
            if (std::strcmp(value, "png") == 0) {
                line.ext = CommandLine::Ext::png;
            } else if (std::strcmp(value, "bmp") == 0) {
                line.ext = CommandLine::Ext::bmp;
            } else {
                return refuse(line, Kind::out_of_range, argument, value);
            }
            // Remembers that -ext was given, and how it was typed, for the check after the loop
            // that refuses it without -o.
            line.ext_argument = argument;
            continue;
        }
        if (is_dither) {
            if (!read_dither(value, line.options.dither)) {
                return refuse(line, Kind::out_of_range, argument, value);
            }
            continue;
        }
        if (is_savepal) {
            line.savepal = value;
            continue;
        }
        if (is_pal) {
            // Each -pal replaces the one before, whether it names files or not.
            line.pal_text.clear();
            // A value that names files fills pal_text and a plain one fills options.pal. Clearing
            // both keeps an earlier -pal of the other form from staying in force.
            line.options.pal.clear();
            const std::vector<PalPiece> pieces = pal_pieces(value);
            if (!pieces.empty()) {
                // The text between the files must read as -pal entries; the files are read once
                // the command line is complete.
                for (const PalPiece& piece : pieces) {
                    // A file piece only needs a name here, while a text piece must pass the
                    // library's check, which also fills in the fault.
                    const bool good = piece.file
                                          ? !piece.text.empty()
                                          : vexa_palette_text_check(piece.text.c_str(), nullptr,
                                                                    &line.fault.pal) == VEXA_OK;
                    if (!good) {
                        if (piece.file) {
                            line.fault.pal = vexa_text_fault{VEXA_TEXT_FAULT_END_EXPECTED, 0, 0};
                        }
                        // Positions count in the whole text (the "@" of an empty name).
                        line.fault.pal.position += static_cast<int>(piece.offset);
                        return refuse(line, Kind::bad_pal, argument, value);
                    }
                }
                line.pal_text = value;
                continue;
            }
            // Checked before parsing because the check reports the place and kind of the fault,
            // which print_reason needs; parse_pal's failure passes on no such detail.
            if (vexa_palette_text_check(value, nullptr, &line.fault.pal) != VEXA_OK) {
                return refuse(line, Kind::bad_pal, argument, value);
            }
            Expected<std::vector<PalEntry>> entries = parse_pal(value);
            if (!entries) {
                return refuse(line, Kind::bad_pal, argument, value);
            }
            line.options.pal = std::move(*entries);
            continue;
        }
        // The named options have all left the loop body by now, so option is not null from here
        // on.
        const std::int16_t number = option_number(value);
        line.options.*(option->field) = number;
        if (!takes(*option, number, scratch)) {
            line.fault.number = number;
            return refuse(line, Kind::out_of_range, argument, value);
        }
    }
    if (line.outdir != nullptr) {
        // Only a batch of one shared palette has a palette to save.
        if (line.savepal != nullptr && !line.share) {
            // The literal stands in for the argument, since only the value of -savepal was kept.
            return refuse(line, Kind::single_only, "-savepal");
        }
        return line.inputs.empty() ? refuse(line, Kind::no_input) : 0;
    }
    if (line.outfile == nullptr) {
        // The first name always goes to infile, so a missing outfile means either one name or
        // none. This is tested before -ext and -share, so "vexa -share" alone is told about the
        // names.
        return refuse(line, line.infile == nullptr ? Kind::no_input : Kind::no_output);
    }
    if (line.ext_argument != nullptr) {
        return refuse(line, Kind::batch_only, line.ext_argument);
    }
    if (line.share) {
        return refuse(line, Kind::batch_only, "-share");
    }
    return 0;
}

} // namespace vexa
