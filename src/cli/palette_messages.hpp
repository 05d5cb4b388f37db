// SPDX-License-Identifier: MIT
// The texts of the palette file refusals, in the three forms the other texts take: the
// Shift-JIS bytes written by default, the same text in UTF-8, and English. "%s" stands for the
// file's name as typed, "%lu" for a line number. palette_texts() follows the table chosen
// for standard error.
#pragma once

#include "cli/messages.hpp"

namespace vexa {

struct PaletteTexts {
    const char* bad_palette_line; // a palette file line that cannot be read
    const char* bad_palette_file; // a palette file that cannot be read
    const char* empty_palette;    // a palette file without colours
    const char* not_regular_file; // a folder, device or pipe named as a palette file
    const char* palette_too_big;  // a text palette file beyond 1 MiB
    const char* bad_palette_name; // a palette file name of no known extension
};

inline constexpr PaletteTexts sjis_palette_texts{
    // "%s: %lu 行目: パレットファイルの形式が不正です。\n"
    .bad_palette_line = "%s: %lu \x8D\x73\x96\xDA: "
                        "\x83\x70\x83\x8C\x83\x62\x83\x67\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC"
                        "\x8C\x60\x8E\xAE\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7\x81\x42\n",
    // "%s: パレットファイルの形式が不正です。\n"
    .bad_palette_file = "%s: "
                        "\x83\x70\x83\x8C\x83\x62\x83\x67\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC"
                        "\x8C\x60\x8E\xAE\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7\x81\x42\n",
    // "%s: パレットファイルに色がありません。\n"
    .empty_palette = "%s: "
                     "\x83\x70\x83\x8C\x83\x62\x83\x67\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC9\x90"
                     "\x46\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
    // "%s: 通常のファイルではありません。\n"
    .not_regular_file = "%s: "
                        "\x92\xCA\x8F\xED\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC5\x82\xCD"
                        "\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
    // "%s: パレットファイルが大きすぎます。\n"
    .palette_too_big = "%s: "
                       "\x83\x70\x83\x8C\x83\x62\x83\x67\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA"
                       "\x91\xE5\x82\xAB\x82\xB7\x82\xAC\x82\xDC\x82\xB7\x81\x42\n",
    // "%s: 未対応のパレットファイル形式です。\n"
    .bad_palette_name =
        "%s: "
        "\x96\xA2\x91\xCE\x89\x9E\x82\xCC\x83\x70\x83\x8C\x83\x62\x83\x67\x83\x74\x83\x40\x83\x43"
        "\x83\x8B\x8C\x60\x8E\xAE\x82\xC5\x82\xB7\x81\x42\n",
};

inline constexpr PaletteTexts utf8_palette_texts{
    .bad_palette_line = "%s: %lu 行目: パレットファイルの形式が不正です。\n",
    .bad_palette_file = "%s: パレットファイルの形式が不正です。\n",
    .empty_palette = "%s: パレットファイルに色がありません。\n",
    .not_regular_file = "%s: 通常のファイルではありません。\n",
    .palette_too_big = "%s: パレットファイルが大きすぎます。\n",
    .bad_palette_name = "%s: 未対応のパレットファイル形式です。\n",
};

inline constexpr PaletteTexts english_palette_texts{
    .bad_palette_line = "%s: line %lu: not a palette entry.\n",
    .bad_palette_file = "%s: not a palette file that can be read.\n",
    .empty_palette = "%s: the palette file holds no colours.\n",
    .not_regular_file = "%s: not a regular file.\n",
    .palette_too_big = "%s: palette file too large (a text palette is read up to 1 MiB).\n",
    .bad_palette_name = "%s: unknown palette file format (.gpl, .pal, .act, .hex or .txt).\n",
};

constexpr bool palette_tables_agree(const PaletteTexts& a, const PaletteTexts& b) {
    return same_conversions(a.bad_palette_line, b.bad_palette_line) &&
           same_conversions(a.bad_palette_file, b.bad_palette_file) &&
           same_conversions(a.empty_palette, b.empty_palette) &&
           same_conversions(a.not_regular_file, b.not_regular_file) &&
           same_conversions(a.palette_too_big, b.palette_too_big) &&
           same_conversions(a.bad_palette_name, b.bad_palette_name);
}
static_assert(palette_tables_agree(sjis_palette_texts, utf8_palette_texts) &&
              palette_tables_agree(sjis_palette_texts, english_palette_texts));

// The palette texts that go with a table (standard error's: they are errors).
inline const PaletteTexts& palette_texts(const Texts& table) {
    if (&table == &utf8_texts) {
        return utf8_palette_texts;
    }
    if (&table == &english_texts) {
        return english_palette_texts;
    }
    return sjis_palette_texts;
}

} // namespace vexa
