// SPDX-License-Identifier: MIT
// The texts of the PNG refusals, in the three forms the other texts take: the Shift-JIS bytes
// written by default, the same text in UTF-8, and English. "%s" stands for the input name as
// typed, written as its bytes stand. png_texts() follows the table chosen for standard error.
#pragma once

#include "cli/messages.hpp"

namespace vexa {

struct PngTexts {
    const char* bad_png;         // a damaged PNG, or one beyond what the tool takes
    const char* transparent_png; // a PNG with a pixel that is not fully opaque
    const char* without_rows;    // a PNG output of a picture without rows (the output's name)
};

inline constexpr PngTexts sjis_png_texts{
    // "%s: PNG形式ファイルが壊れています。\n"
    .bad_png = "%s: PNG\x8C\x60\x8E\xAE\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x89\xF3\x82\xEA\x82"
               "\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42\n",
    // "%s: 透過色を含むPNGファイルには対応していません。\n"
    .transparent_png = "%s: \x93\xA7\x89\xDF\x90\x46\x82\xF0\x8A\xDC\x82\xDE"
                       "PNG\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82"
                       "\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
    // "%s: 行のない画像はPNG形式で保存できません。\n"
    .without_rows =
        "%s: \x8D\x73\x82\xCC\x82\xC8\x82\xA2\x89\xE6\x91\x9C\x82\xCDPNG\x8C\x60"
        "\x8E\xAE\x82\xC5\x95\xDB\x91\xB6\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
};

inline constexpr PngTexts utf8_png_texts{
    .bad_png = "%s: PNG形式ファイルが壊れています。\n",
    .transparent_png = "%s: 透過色を含むPNGファイルには対応していません。\n",
    .without_rows = "%s: 行のない画像はPNG形式で保存できません。\n",
};

inline constexpr PngTexts english_png_texts{
    .bad_png = "%s: damaged PNG file.\n",
    .transparent_png = "%s: PNG file with transparent pixels, not supported.\n",
    .without_rows = "%s: a PNG cannot hold a picture without rows.\n",
};

static_assert(same_conversions(sjis_png_texts.bad_png, utf8_png_texts.bad_png) &&
              same_conversions(sjis_png_texts.bad_png, english_png_texts.bad_png) &&
              same_conversions(sjis_png_texts.transparent_png, utf8_png_texts.transparent_png) &&
              same_conversions(sjis_png_texts.transparent_png, english_png_texts.transparent_png) &&
              same_conversions(sjis_png_texts.without_rows, utf8_png_texts.without_rows) &&
              same_conversions(sjis_png_texts.without_rows, english_png_texts.without_rows));

// The PNG texts that go with a table (standard error's: they are errors).
inline const PngTexts& png_texts(const Texts& table) {
    if (&table == &utf8_texts) {
        return utf8_png_texts;
    }
    if (&table == &english_texts) {
        return english_png_texts;
    }
    return sjis_png_texts;
}

} // namespace vexa
