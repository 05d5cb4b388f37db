// SPDX-License-Identifier: MIT
// The texts of transparency, in the three forms the other texts take: the Shift-JIS bytes
// written by default, the same text in UTF-8, and English. alpha_texts_for() gives those of a
// table.
#pragma once

#include "cli/messages.hpp"

namespace vexa {

struct AlphaTexts {
    const char* no_slot;   // transparent pixels, and every slot holds an entry of the user's
    const char* slot_line; // the palette listing's line of the transparent slot
};

inline constexpr AlphaTexts sjis_alpha_texts{
    // "透過色に使えるパレット番号が残っていません。-pal に x を加えて予約してください。\n"
    .no_slot = "\x93\xA7\x89\xDF\x90"
               "F\x82\xC9\x8Eg\x82\xA6\x82\xE9\x83p\x83\x8C\x83"
               "b\x83g\x94\xD4\x8D\x86\x82\xAA\x8E"
               "c\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81"
               "B-pal \x82\xC9 x "
               "\x82\xF0\x89\xC1\x82\xA6\x82\xC4\x97\x5C\x96\xF1\x82\xB5\x82\xC4\x82\xAD\x82\xBE"
               "\x82\xB3\x82\xA2\x81"
               "B\n",
    // "透過色 : パレット番号 %d\n"
    .slot_line = "\x93\xA7\x89\xDF\x90"
                 "F : \x83p\x83\x8C\x83"
                 "b\x83g\x94\xD4\x8D\x86 %d\n",
};

inline constexpr AlphaTexts utf8_alpha_texts{
    .no_slot = "透過色に使えるパレット番号が残っていません。-pal に x を加えて予約してください。\n",
    .slot_line = "透過色 : パレット番号 %d\n",
};

inline constexpr AlphaTexts english_alpha_texts{
    .no_slot = "No palette slot is left for the transparent pixels: reserve one with x in -pal.\n",
    .slot_line = "Transparent : slot %d\n",
};

static_assert(same_conversions(sjis_alpha_texts.no_slot, utf8_alpha_texts.no_slot) &&
              same_conversions(sjis_alpha_texts.no_slot, english_alpha_texts.no_slot) &&
              same_conversions(sjis_alpha_texts.slot_line, utf8_alpha_texts.slot_line) &&
              same_conversions(sjis_alpha_texts.slot_line, english_alpha_texts.slot_line));

// The texts of a table: the one chosen for standard output (the listing's line) or for
// standard error (the refusal).
inline const AlphaTexts& alpha_texts_for(const Texts& table) {
    if (&table == &utf8_texts) {
        return utf8_alpha_texts;
    }
    if (&table == &english_texts) {
        return english_alpha_texts;
    }
    return sjis_alpha_texts;
}

} // namespace vexa
