// SPDX-License-Identifier: MIT
#include "api/pal_text.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/messages.hpp"

#include <cstring>

namespace vexa {

void print_usage() {
    err_write(msg::usage_text);
}

namespace {

struct NumericOption {
    const char* keyword;
    std::int16_t Options::*field;
    std::int16_t low;
    std::int16_t high;
};

// In the order the keywords are tried; "sysc", "nomes" and "pal" stand between psiz and y.
constexpr NumericOption numeric_options[] = {
    {"bit", &Options::bit, 1, 8}, {"psiz", &Options::psiz, 2, 64}, {"y", &Options::y, 1, 8},
    {"r", &Options::r, 1, 8},     {"b", &Options::b, 1, 8},        {"f", &Options::f, 0, 10},
    {"l", &Options::l, 1, 20},    {"s", &Options::s, 0, 10},
};

const NumericOption* find_numeric(const char* keyword) {
    for (const NumericOption& option : numeric_options) {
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
        const NumericOption* option = is_pal ? nullptr : find_numeric(keyword);
        if (!is_pal && option == nullptr) {
            return 1;
        }
        if (i + 1 >= argc) {
            return 1; // a keyword that takes a value has nothing left to take
        }
        const char* value = argv[++i];
        if (is_pal) {
            Expected<std::vector<PalEntry>> entries = parse_pal(value);
            if (!entries) {
                return 1;
            }
            line.options.pal = std::move(*entries);
            continue;
        }
        const std::int16_t number = option_value(value);
        line.options.*(option->field) = number;
        if (number < option->low || number > option->high) {
            return 1;
        }
        if (option->field == &Options::bit && number != 1 && number != 4 && number != 8) {
            return 1; // there is no 2-bit or other in-between output
        }
    }
    return line.outfile != nullptr ? 0 : 1;
}

} // namespace vexa
