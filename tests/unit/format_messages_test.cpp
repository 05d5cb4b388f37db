// SPDX-License-Identifier: MIT
// The JPEG and PNM refusals' texts: the Shift-JIS bytes decode to the UTF-8 text (iconv, not the
// tool, decodes them), and the table follows the one the command line chose.
#include "cli/format_messages.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vexa::test {
namespace {

TEST(FormatMessages, ShiftJisBytesDecodeToTheUtf8Text) {
    const std::pair<const char * FormatTexts::*, const char*> texts[] = {
        {&FormatTexts::bad_jpeg, "%s: JPEG形式ファイルが壊れています。\n"},
        {&FormatTexts::cmyk_jpeg, "%s: CMYK形式のJPEGファイルには対応していません。\n"},
        {&FormatTexts::unsupported_jpeg, "%s: 未対応のJPEG形式ファイルです。\n"},
        {&FormatTexts::bad_pnm, "%s: PNM形式ファイルが壊れています。\n"},
    };
    for (const auto& [field, text] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(sjis_to_utf8(sjis_format_texts.*field), text);
        EXPECT_EQ(std::string(utf8_format_texts.*field), text);
        EXPECT_EQ(std::string(english_format_texts.*field).back(), '\n');
    }
    EXPECT_EQ(&format_texts(texts_for("utf-8")), &utf8_format_texts);
    EXPECT_EQ(&format_texts(texts_for("en")), &english_format_texts);
    EXPECT_EQ(&format_texts(texts_for(nullptr)), &sjis_format_texts);
}

} // namespace
} // namespace vexa::test
