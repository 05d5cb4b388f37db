// SPDX-License-Identifier: MIT
// The PNG refusals' texts: the Shift-JIS bytes decode to the UTF-8 text, and every table takes
// the same printf conversions, so that one call serves all three.
#include "cli/png_messages.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexa::test {
namespace {

// The conversions of a format, in order: "%s%s" for "%s: ... (%s)".
std::string conversions(const std::string& format) {
    std::string out;
    for (std::size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] == '%') {
            out += format.substr(i, 2);
            ++i;
        }
    }
    return out;
}

TEST(PngMessages, ShiftJisBytesDecodeToTheTextAndEveryTableTakesTheName) {
    const std::pair<const char * PngTexts::*, const char*> texts[] = {
        {&PngTexts::bad_png, "%s: PNG形式ファイルが壊れています。\n"},
        {&PngTexts::transparent_png, "%s: 透過色を含むPNGファイルには対応していません。\n"},
    };
    for (const auto& [field, text] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(sjis_to_utf8(sjis_png_texts.*field), text);
        EXPECT_EQ(std::string(utf8_png_texts.*field), text);
        EXPECT_EQ(conversions(english_png_texts.*field), "%s");
        EXPECT_EQ(std::string(english_png_texts.*field).back(), '\n');
    }
}

} // namespace
} // namespace vexa::test
