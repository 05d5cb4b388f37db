// SPDX-License-Identifier: MIT
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "platform/console.hpp"

#include <cstring>

namespace vexa {

RunSettings settings;
std::uint32_t pal_spec[256];

void reset_run_settings() {
    settings = RunSettings{};
    std::memset(pal_spec, 0, sizeof pal_spec);
}

void print_usage() {
    err_write(texts().usage_text);
}

std::int16_t option_value(const char* text) {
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
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
        ++text;
    }
    if (negative) {
        value = static_cast<std::uint16_t>(0u - value);
    }
    return static_cast<std::int16_t>(value);
}

namespace {

struct NumericOption {
    const char* keyword;
    std::int16_t RunSettings::*field;
    std::int16_t low;
    std::int16_t high;
};

// In the order the keywords are tried; "sysc", "nomes" and "pal" stand between psiz and y.
constexpr NumericOption numeric_options[] = {
    {"bit", &RunSettings::bit, 1, 8}, {"psiz", &RunSettings::psiz, 2, 64},
    {"y", &RunSettings::y, 1, 8},     {"r", &RunSettings::r, 1, 8},
    {"b", &RunSettings::b, 1, 8},     {"f", &RunSettings::f, 0, 10},
    {"l", &RunSettings::l, 1, 20},    {"s", &RunSettings::s, 0, 10},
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

int parse_options(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '-') {
            if (settings.infile == nullptr) {
                settings.infile = argument;
            } else if (settings.outfile == nullptr) {
                settings.outfile = argument;
            } else {
                return 1;
            }
            continue;
        }
        const char* keyword = argument + 1;
        if (std::strcmp(keyword, "sysc") == 0) {
            settings.sysc = 1;
            continue;
        }
        if (std::strcmp(keyword, "nomes") == 0) {
            settings.messages = 0;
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
            if (parse_pal_spec(value) != 0) {
                return 1;
            }
            continue;
        }
        const std::int16_t number = option_value(value);
        settings.*(option->field) = number;
        if (number < option->low || number > option->high) {
            return 1;
        }
        if (option->field == &RunSettings::bit && number != 1 && number != 4 && number != 8) {
            return 1; // there is no 2-bit or other in-between output
        }
    }
    return settings.outfile != nullptr ? 0 : 1;
}

} // namespace vexa
