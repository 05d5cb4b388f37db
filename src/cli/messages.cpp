// SPDX-License-Identifier: MIT
#include "cli/messages.hpp"

#include <cstring>

namespace vexa {

namespace {

// Chosen once at start by the command line; Shift-JIS until then.
const Texts* chosen = &sjis_texts;

} // namespace

const Texts& texts_for(const char* env_value) {
    if (env_value != nullptr && std::strcmp(env_value, "utf-8") == 0) {
        return utf8_texts;
    }
    if (env_value != nullptr && std::strcmp(env_value, "en") == 0) {
        return english_texts;
    }
    return sjis_texts;
}

const Texts& texts() {
    return *chosen;
}

void use_texts(const Texts& table) {
    chosen = &table;
}

} // namespace vexa
