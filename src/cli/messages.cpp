// SPDX-License-Identifier: MIT
#include "cli/messages.hpp"

#include <cstring>
#include <string>

namespace vexa {

namespace {

// An empty variable counts as unset.
bool is_set(const char* value) {
    return value != nullptr && *value != '\0';
}

// An encoding name in one form: lower case, without '-' and '_' ("UTF-8", "utf8" -> "utf8").
std::string folded_encoding(const char* begin, const char* end) {
    std::string folded;
    for (const char* p = begin; p != end; ++p) {
        if (*p == '-' || *p == '_') {
            continue;
        }
        // Folds ASCII letters only, so "Shift_JIS" becomes "shiftjis" in any locale.
        folded += *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
    }
    return folded;
}

} // namespace

// The match is exact: "UTF-8" in capitals, like any unknown value, selects Shift-JIS.
const Texts& texts_for(const char* env_value) {
    if (env_value != nullptr && std::strcmp(env_value, "utf-8") == 0) {
        return utf8_texts;
    }
    if (env_value != nullptr && std::strcmp(env_value, "en") == 0) {
        return english_texts;
    }
    return sjis_texts;
}

const Texts& texts_for_locale(const char* lc_all, const char* lc_messages, const char* lang) {
    // The first variable that is set decides alone, so LC_ALL=C gives English even when LANG is
    // Japanese.
    const char* name = is_set(lc_all) ? lc_all : is_set(lc_messages) ? lc_messages : lang;
    if (!is_set(name)) {
        return english_texts;
    }
    // For "ja_JP.UTF-8" the language ends after two characters. The length test keeps out longer
    // names that merely begin with "ja".
    const char* language_end = name + std::strcspn(name, "_.@");
    if (language_end - name != 2 || std::strncmp(name, "ja", 2) != 0) {
        return english_texts;
    }
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) {
        return english_texts; // no encoding named: not one of the two
    }
    // A modifier after '@' is not part of the encoding.
    const char* encoding_end = dot + 1 + std::strcspn(dot + 1, "@");
    const std::string encoding = folded_encoding(dot + 1, encoding_end);
    if (encoding == "utf8") {
        return utf8_texts;
    }
    if (encoding == "sjis" || encoding == "shiftjis" || encoding == "cp932") {
        return sjis_texts;
    }
    return english_texts;
}

TextChoice choose_texts(const char* vexa_messages, const Texts& terminal_table, bool out_terminal,
                        bool err_terminal) {
    const Texts& asked = texts_for(vexa_messages);
    // An unknown value still counts as set, so terminals then get Shift-JIS too.
    const bool locale_decides = !is_set(vexa_messages);
    TextChoice choice;
    // The choice keeps pointers, so terminal_table must outlive it.
    choice.out = out_terminal && locale_decides ? &terminal_table : &asked;
    choice.err = err_terminal && locale_decides ? &terminal_table : &asked;
    // Tables are compared by address, as each is a single object.
    choice.reasons = err_terminal || &asked != &sjis_texts;
    return choice;
}

} // namespace vexa
