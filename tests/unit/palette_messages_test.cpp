// SPDX-License-Identifier: MIT
// The palette file refusals' texts: the Shift-JIS bytes decode to the UTF-8 text, the table
// follows the one VEXA_MESSAGES chooses, and a run prints the chosen table's text.
#include "cli/palette_messages.hpp"
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vexa::test {
namespace {

TEST(PaletteMessages, ShiftJisBytesDecodeToTheUtf8Text) {
    // Pointers to members let one row check the same field in all three tables. A text's %s and
    // %lu are compared as they stand, unformatted.
    const std::pair<const char * PaletteTexts::*, const char*> texts[] = {
        {&PaletteTexts::bad_palette_line, "%s: %lu 行目: パレットファイルの形式が不正です。\n"},
        {&PaletteTexts::bad_palette_file, "%s: パレットファイルの形式が不正です。\n"},
        {&PaletteTexts::empty_palette, "%s: パレットファイルに色がありません。\n"},
        {&PaletteTexts::not_regular_file, "%s: 通常のファイルではありません。\n"},
        {&PaletteTexts::palette_too_big, "%s: パレットファイルが大きすぎます。\n"},
        {&PaletteTexts::bad_palette_name, "%s: 未対応のパレットファイル形式です。\n"},
    };
    for (const auto& [field, text] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(sjis_to_utf8(sjis_palette_texts.*field), text);
        EXPECT_EQ(std::string(utf8_palette_texts.*field), text);
        // The English wording is not compared, only its line end. back() needs a text that is not
        // empty.
        EXPECT_EQ(std::string(english_palette_texts.*field).back(), '\n');
    }
}

TEST(PaletteMessages, FollowTheChosenTable) {
    // Addresses are compared, so the very table must be chosen, not one of equal content. A null
    // name selects Shift-JIS.
    EXPECT_EQ(&palette_texts(texts_for("utf-8")), &utf8_palette_texts);
    EXPECT_EQ(&palette_texts(texts_for("en")), &english_palette_texts);
    EXPECT_EQ(&palette_texts(texts_for(nullptr)), &sjis_palette_texts);
}

TEST(PaletteMessages, ARunPrintsTheChosenTablesText) {
    TempDir dir;
    write_file(dir.file("in.bmp"), build_bmp(BmpSpec{}));
    const std::string bad = "GIMP Palette\n1 2 3\n\n4 5 x\n";
    write_file(dir.file("bad.gpl"), {bad.begin(), bad.end()});
    const std::pair<const char*, std::string> tables[] = {
        {"", utf8_to_sjis("bad.gpl: 4 行目: パレットファイルの形式が不正です。\n")},
        {"utf-8", "bad.gpl: 4 行目: パレットファイルの形式が不正です。\n"},
        {"en", "bad.gpl: line 4: not a palette entry.\n"},
    };
    for (const auto& [table, message] : tables) {
        Environment environment;
        // The empty name stands for leaving VEXA_MESSAGES out of the environment passed, not for
        // setting it to an empty value.
        if (*table != '\0') {
            environment.emplace_back("VEXA_MESSAGES", table);
        }
        const RunResult result =
            run_binary({"-pal", "@bad.gpl", "in.bmp", "out.bmp"}, dir.path(), environment);
        // A refused palette ends the run with status 1, its message on the error channel alone and
        // no output picture left behind.
        EXPECT_EQ(result.status, 1) << table;
        EXPECT_EQ(result.err, message) << table;
        EXPECT_EQ(result.out, "") << table;
        EXPECT_FALSE(file_exists(dir.file("out.bmp"))) << table;
    }
}

} // namespace
} // namespace vexa::test
