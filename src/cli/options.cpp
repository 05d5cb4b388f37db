// SPDX-License-Identifier: MIT
#include "api/option_ranges.hpp"
#include "api/pal_text.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/messages.hpp"

#include <cstring>

namespace vexa {

void print_usage() {
    err_write(texts().usage_text);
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

} // namespace

int parse_options(int argc, const char* const* argv, CommandLine& line) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '-') {
            if (line.infile == nullptr) {
                line.infile = argument;
            } else if (line.outfile == nullptr) {
                line.outfile = argument;
            } else {
                return 1;
            }
            continue;
        }
        const char* keyword = argument + 1;
        if (std::strcmp(keyword, "sysc") == 0) {
            line.options.sysc = true;
            continue;
        }
        if (std::strcmp(keyword, "nomes") == 0) {
            line.messages = false;
            continue;
        }
        const bool is_pal = std::strcmp(keyword, "pal") == 0;
        const bool is_savepal = std::strcmp(keyword, "savepal") == 0;
        const OptionRange* option = is_pal || is_savepal ? nullptr : find_numeric(keyword);
        if (!is_pal && !is_savepal && option == nullptr) {
            return 1;
        }
        if (i + 1 >= argc) {
            return 1; // a keyword that takes a value has nothing left to take
        }
        const char* value = argv[++i];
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
                    if (piece.file ? piece.text.empty() : !parse_pal(piece.text)) {
                        return 1;
                    }
                }
                line.pal_text = value;
                continue;
            }
            Expected<std::vector<PalEntry>> entries = parse_pal(value);
            if (!entries) {
                return 1;
            }
            line.options.pal = std::move(*entries);
            continue;
        }
        const std::int16_t number = option_value(value);
        line.options.*(option->field) = number;
        if (!in_range(*option, number)) {
            return 1;
        }
    }
    return line.outfile != nullptr ? 0 : 1;
}

} // namespace vexa
