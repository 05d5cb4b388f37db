// SPDX-License-Identifier: MIT
#include "api/option_ranges.hpp"
#include "api/pal_text.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/messages.hpp"

#include <cstdio>
#include <cstring>

namespace vexa {

void print_usage(const Console& console) {
    console.err_write(console.err_texts().usage_text);
}

namespace {

const OptionRange* find_numeric(const char* keyword) {
    for (const OptionRange& option : option_ranges) {
        if (std::strcmp(option.keyword, keyword) == 0) {
            return &option;
        }
    }
    return nullptr;
}

int refuse(CommandLine& line, CommandLineFault::Kind kind, const char* argument = nullptr,
           const char* value = nullptr) {
    line.fault.kind = kind;
    line.fault.argument = argument;
    line.fault.value = value;
    return 1;
}

void print_reason(const Console& console, const CommandLineFault& fault) {
    const Texts& t = console.err_texts();
    using Kind = CommandLineFault::Kind;
    switch (fault.kind) {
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
        const OptionRange* option = find_numeric(fault.argument + 1);
        char range[96] = "";
        const bool choice = std::strcmp(fault.argument, "-ext") == 0;
        if (choice) {
            std::snprintf(range, sizeof range, "%s", t.range_choice);
        } else if (option != nullptr && option->field == &Options::bit) {
            std::snprintf(range, sizeof range, "%s", t.range_bit);
        } else if (option != nullptr) {
            std::snprintf(range, sizeof range, t.range_span, option->low, option->high);
        }
        // The value as typed; when it reads as another number ("abc", "65538"), that too.
        char read[32];
        std::snprintf(read, sizeof read, "%d", fault.number);
        char value[160];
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
        case PalFault::Kind::none:
        case PalFault::Kind::end_expected:
            console.err_printf(t.reason_pal_end, fault.pal.position);
            return;
        case PalFault::Kind::slot_out_of_range:
            console.err_printf(t.reason_pal_slot, fault.pal.slot, fault.pal.position);
            return;
        case PalFault::Kind::slot_twice:
            console.err_printf(t.reason_pal_twice, fault.pal.slot, fault.pal.position);
            return;
        case PalFault::Kind::no_free_slot:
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

int parse_options(int argc, const char* const* argv, CommandLine& line) {
    using Kind = CommandLineFault::Kind;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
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
            return 0;
        }
        const bool is_pal = std::strcmp(keyword, "pal") == 0;
        const bool is_outdir = std::strcmp(keyword, "o") == 0;
        const bool is_ext = std::strcmp(keyword, "ext") == 0;
        const bool is_savepal = std::strcmp(keyword, "savepal") == 0;
        const bool is_named = is_pal || is_outdir || is_ext || is_savepal;
        const OptionRange* option = is_named ? nullptr : find_numeric(keyword);
        if (!is_named && option == nullptr) {
            const bool asked = std::strcmp(keyword, "-help") == 0 || std::strcmp(keyword, "h") == 0;
            return refuse(line, asked ? Kind::usage_asked : Kind::unknown_option, argument);
        }
        if (i + 1 >= argc) {
            // A keyword that takes a value has nothing left to take.
            return refuse(line, Kind::missing_value, argument);
        }
        const char* value = argv[++i];
        if (is_outdir) {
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
            line.ext_argument = argument;
            continue;
        }
        if (is_savepal) {
            line.savepal = value;
            continue;
        }
        if (is_pal) {
            // Each -pal replaces the one before, whether it names files or not.
            line.pal_text.clear();
            line.options.pal.clear();
            const std::vector<PalPiece> pieces = pal_pieces(value);
            if (!pieces.empty()) {
                // The text between the files must read as -pal entries; the files are read once
                // the command line is complete.
                for (const PalPiece& piece : pieces) {
                    const bool good = piece.file ? !piece.text.empty()
                                                 : bool(parse_pal(piece.text, line.fault.pal));
                    if (!good) {
                        if (piece.file) {
                            line.fault.pal = PalFault{};
                            line.fault.pal.kind = PalFault::Kind::end_expected;
                        }
                        // Positions count in the whole text (the "@" of an empty name).
                        line.fault.pal.position += static_cast<int>(piece.offset);
                        return refuse(line, Kind::bad_pal, argument, value);
                    }
                }
                line.pal_text = value;
                continue;
            }
            Expected<std::vector<PalEntry>> entries = parse_pal(value, line.fault.pal);
            if (!entries) {
                return refuse(line, Kind::bad_pal, argument, value);
            }
            line.options.pal = std::move(*entries);
            continue;
        }
        const std::int16_t number = option_value(value);
        line.options.*(option->field) = number;
        if (!in_range(*option, number)) {
            line.fault.number = number;
            return refuse(line, Kind::out_of_range, argument, value);
        }
    }
    if (line.outdir != nullptr) {
        // A batch saves no palette: its pictures each have their own.
        if (line.savepal != nullptr) {
            return refuse(line, Kind::single_only, "-savepal");
        }
        return line.inputs.empty() ? refuse(line, Kind::no_input) : 0;
    }
    if (line.outfile == nullptr) {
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
