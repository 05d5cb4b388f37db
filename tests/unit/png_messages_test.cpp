// SPDX-License-Identifier: MIT
// The PNG refusals' texts: the Shift-JIS bytes decode to the UTF-8 text, and the table follows
// the one the command line chose with VEXA_MESSAGES.
#include "cli/limit_messages.hpp"
#include "cli/png_messages.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vexa::test {
namespace {

// Each entry pairs a pointer to member with its expected text, so one loop can read the same field
// from all three tables. The texts are compared unformatted, so the %s slots must match as well as
// the words.
TEST(PngMessages, ShiftJisBytesDecodeToTheUtf8Text) {
    const std::pair<const char * PngTexts::*, const char*> texts[] = {
        {&PngTexts::bad_png, "%s: PNG形式ファイルが壊れています。\n"},
        {&PngTexts::transparent_png, "%s: 透過色を含むPNGファイルには対応していません。\n"},
        {&PngTexts::without_rows, "%s: 行のない画像はPNG形式で保存できません。\n"},
    };
    for (const auto& [field, text] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(sjis_to_utf8(sjis_png_texts.*field), text);
        EXPECT_EQ(std::string(utf8_png_texts.*field), text);
        // The English wording is not compared with anything; only its closing newline is checked.
        // back() needs a string that is not empty.
        EXPECT_EQ(std::string(english_png_texts.*field).back(), '\n');
    }
}

// Both of these texts take two strings, first the one before the colon and then the limit or the
// byte count, so the slots must keep this order in each encoding.
TEST(LimitMessages, ShiftJisBytesDecodeToTheUtf8Text) {
    const std::pair<const char * LimitTexts::*, const char*> texts[] = {
        {&LimitTexts::too_many_pixels, "%s: 画素数が上限の%s画素を超えています。\n"},
        {&LimitTexts::scratch_space,
         "%s: 一時ファイルの空き容量が足りません（%sバイト必要です）。\n"},
    };
    for (const auto& [field, text] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(sjis_to_utf8(sjis_limit_texts.*field), text);
        EXPECT_EQ(std::string(utf8_limit_texts.*field), text);
        EXPECT_EQ(std::string(english_limit_texts.*field).back(), '\n');
    }
    // Addresses are compared, so this checks which table was picked, not whether two tables read
    // alike. A null choice gives the Shift-JIS table.
    EXPECT_EQ(&limit_texts(texts_for("utf-8")), &utf8_limit_texts);
    EXPECT_EQ(&limit_texts(texts_for("en")), &english_limit_texts);
    EXPECT_EQ(&limit_texts(texts_for(nullptr)), &sjis_limit_texts);
}

TEST(PngMessages, FollowTheChosenTable) {
    EXPECT_EQ(&png_texts(texts_for("utf-8")), &utf8_png_texts);
    EXPECT_EQ(&png_texts(texts_for("en")), &english_png_texts);
    EXPECT_EQ(&png_texts(texts_for(nullptr)), &sjis_png_texts);
}

} // namespace
} // namespace vexa::test
