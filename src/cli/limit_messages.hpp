// SPDX-License-Identifier: MIT
// The texts of the refusals of a picture too large for the tool's limits, in the three forms
// the other texts take: Shift-JIS bytes by default, the same text in UTF-8, and English. The
// first "%s" is the file's name as typed, the second the number that the refusal gives.
#pragma once

#include "cli/messages.hpp"

namespace vexa {

struct LimitTexts {
    const char* too_many_pixels; // more pixels than the limit (the limit)
    const char* scratch_space;   // the temporary file would not fit (the bytes it needs)
};

inline constexpr LimitTexts sjis_limit_texts{
    // "%s: 画素数が上限の%s画素を超えています。\n"
    .too_many_pixels = "%s: \x89\xE6\x91\x66\x90\x94\x82\xAA\x8F\xE3\x8C\xC0\x82\xCC%s\x89\xE6\x91"
                       "\x66\x82\xF0\x92\xB4\x82\xA6\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42\n",
    // "%s: 一時ファイルの空き容量が足りません（%sバイト必要です）。\n"
    .scratch_space = "%s: \x88\xEA\x8E\x9E\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x8B\xF3\x82\xAB"
                     "\x97\x65\x97\xCA\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x69%s"
                     "\x83\x6F\x83\x43\x83\x67\x95\x4B\x97\x76\x82\xC5\x82\xB7\x81\x6A\x81\x42\n",
};

inline constexpr LimitTexts utf8_limit_texts{
    .too_many_pixels = "%s: 画素数が上限の%s画素を超えています。\n",
    .scratch_space = "%s: 一時ファイルの空き容量が足りません（%sバイト必要です）。\n",
};

inline constexpr LimitTexts english_limit_texts{
    .too_many_pixels = "%s: the picture has more pixels than the limit of %s.\n",
    .scratch_space = "%s: not enough free space for the temporary file (%s bytes needed).\n",
};

static_assert(same_conversions(sjis_limit_texts.too_many_pixels,
                               utf8_limit_texts.too_many_pixels) &&
              same_conversions(sjis_limit_texts.too_many_pixels,
                               english_limit_texts.too_many_pixels) &&
              same_conversions(sjis_limit_texts.scratch_space, utf8_limit_texts.scratch_space) &&
              same_conversions(sjis_limit_texts.scratch_space, english_limit_texts.scratch_space));

// The limit texts that go with a table (standard error's: they are errors).
inline const LimitTexts& limit_texts(const Texts& table) {
    if (&table == &utf8_texts) {
        return utf8_limit_texts;
    }
    if (&table == &english_texts) {
        return english_limit_texts;
    }
    return sjis_limit_texts;
}

} // namespace vexa
