// SPDX-License-Identifier: MIT
// Every text the tool prints, decoded from Shift-JIS and compared with what it must read.
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/messages.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

struct MessageCase {
    const char* name;
    const char* bytes;
    const char* text; // UTF-8
};

class MessageText : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageText, DecodesToItsJapaneseText) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(sjis_to_utf8(c.bytes), c.text) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryMessage, MessageText,
    ::testing::Values(
        MessageCase{"same_file", msg::same_file, "入力と出力が同一ファイルです。\n"},
        MessageCase{"not_bmp", msg::not_bmp, "%s: BMP形式ファイルではありません。\n"},
        MessageCase{"unsupported_bmp", msg::unsupported_bmp, "%s: 未対応のBMP形式ファイルです。\n"},
        MessageCase{"compressed_bmp", msg::compressed_bmp, "%s: 圧縮方式のBMP形式ファイルです。\n"},
        MessageCase{"pixel_data_short", msg::pixel_data_short,
                    "%s: 画像データが不足しています。\n"},
        MessageCase{"too_few_usable", msg::too_few_usable,
                    "使用可能なパレット数が２つ未満です。\n"},
        MessageCase{"slot_beyond_size", msg::slot_beyond_size,
                    "パレット指定の番号がパレット数を超えています。\n"},
        MessageCase{"internal_error", msg::internal_error, "内部処理が不正です。\n"},
        MessageCase{"head_output_info", msg::head_output_info, "\n<出力画像ファイル情報>\n"},
        MessageCase{"head_system_palette", msg::head_system_palette,
                    "\n<システムカラーパレット作成>\n"},
        MessageCase{"head_optimised_palette", msg::head_optimised_palette,
                    "\n<最適化カラーパレット作成>\n"},
        MessageCase{"head_census", msg::head_census, "\n<画像色データ抽出>\n"},
        MessageCase{"head_sort", msg::head_sort, "\n<頻出色ソート>\n"},
        MessageCase{"head_specified", msg::head_specified, "\n<指定パレット割り当て>\n"},
        MessageCase{"head_frequent_1", msg::head_frequent_1, "\n<頻出色パレット割り当て1>\n"},
        MessageCase{"head_frequent_2", msg::head_frequent_2, "\n<頻出色パレット割り当て2>\n"},
        MessageCase{"head_frequent_centroids", msg::head_frequent_centroids,
                    "\n<頻出色パレット重心色計算>\n"},
        MessageCase{"head_dispersed_centroids", msg::head_dispersed_centroids,
                    "\n<分散色パレット重心色計算>\n"},
        MessageCase{"head_dispersed", msg::head_dispersed, "\n<分散色パレット割り当て>\n"},
        MessageCase{"head_conversion", msg::head_conversion, "\n<画像ファイル減色変換>\n"},
        MessageCase{"width_line", msg::width_line, "Width    : %ld\n"},
        MessageCase{"height_line", msg::height_line, "Height   : %ld\n"},
        MessageCase{"bit_type_line", msg::bit_type_line, "Bit Type : %d\n"},
        MessageCase{"pal_size_line", msg::pal_size_line, "Pal Size : %d\n"},
        MessageCase{"entry_line", msg::entry_line, "%3d : %3d %3d %3d\n"},
        MessageCase{"frequent_1_line", msg::frequent_1_line, "%3d : %3d %3d %3d * hist %6.2lf%%\n"},
        MessageCase{"frequent_2_line", msg::frequent_2_line,
                    "%3d : %3d %3d %3d + hist %6.2lf%% : %4d/%4d\n"},
        MessageCase{"dispersed_line", msg::dispersed_line, "%3d : %3d %3d %3d : dist %6lu\n"},
        MessageCase{"malloc_name", msg::malloc_name, "malloc"}));

TEST(MessageText, ProgressHeadingsAreANameInAngleBracketsBetweenLineFeeds) {
    for (const char* heading :
         {msg::head_output_info, msg::head_system_palette, msg::head_optimised_palette,
          msg::head_census, msg::head_sort, msg::head_specified, msg::head_frequent_1,
          msg::head_frequent_2, msg::head_frequent_centroids, msg::head_dispersed_centroids,
          msg::head_dispersed, msg::head_conversion}) {
        const std::string h = heading;
        ASSERT_GE(h.size(), 5u);
        EXPECT_EQ(h.substr(0, 2), "\n<") << sjis_to_utf8(h);
        EXPECT_EQ(h.substr(h.size() - 2), ">\n") << sjis_to_utf8(h);
        EXPECT_EQ(h.find('\n', 1), h.size() - 1) << sjis_to_utf8(h);
    }
}

TEST(MessageText, PaletteEntryLinesBeginWithPositionAndColour) {
    for (const char* line :
         {msg::entry_line, msg::frequent_1_line, msg::frequent_2_line, msg::dispersed_line}) {
        EXPECT_EQ(std::string(line).rfind("%3d : %3d %3d %3d", 0), 0u) << line;
    }
}

TEST(MessageText, InputFileMessagesNameTheInputOnce) {
    for (const char* message :
         {msg::not_bmp, msg::unsupported_bmp, msg::compressed_bmp, msg::pixel_data_short}) {
        const std::string m = message;
        EXPECT_EQ(m.rfind("%s: ", 0), 0u) << sjis_to_utf8(m);
        EXPECT_EQ(m.find('%', 1), std::string::npos) << sjis_to_utf8(m);
    }
    for (const char* message : {msg::same_file, msg::too_few_usable, msg::slot_beyond_size,
                                msg::internal_error, msg::usage_text}) {
        EXPECT_EQ(std::strchr(message, '%'), nullptr) << sjis_to_utf8(message);
    }
}

// The usage text, byte for byte, with the wave dash as 0x81 0x60.
constexpr char expected_usage[] = "usage:\tvexa [options] <infile> <outfile>\n"
                                  "options:\n"
                                  "\t-bit <bit>        [4]  1,4,8\n"
                                  "\t-psiz <pal_size>  [16] 2\x81\x60"
                                  "64\n"
                                  "\t-sysc\n"
                                  "\t-nomes\n"
                                  "\t-pal [<pal>:]<RRGGBB|RGB|x>[,[<pal>:]<RRGGBB|RGB|x>...]\n"
                                  "\t-y <y>            [6]  2\x81\x60"
                                  "8\n"
                                  "\t-r <r>            [4]  2\x81\x60"
                                  "8\n"
                                  "\t-b <b>            [4]  2\x81\x60"
                                  "8\n"
                                  "\t-f <f>            [1]  0\x81\x60"
                                  "10\n"
                                  "\t-l <l>                 1\x81\x60"
                                  "20\n"
                                  "\t-s <s>            [9]  0\x81\x60"
                                  "10\n";

TEST(UsageText, IsByteExact) {
    EXPECT_EQ(std::string(msg::usage_text), std::string(expected_usage));
    EXPECT_EQ(std::strlen(msg::usage_text), sizeof expected_usage - 1);
}

TEST(UsageText, ReadsAsItsLines) {
    EXPECT_EQ(sjis_to_utf8(msg::usage_text),
              "usage:\tvexa [options] <infile> <outfile>\n"
              "options:\n"
              "\t-bit <bit>        [4]  1,4,8\n"
              "\t-psiz <pal_size>  [16] 2〜64\n"
              "\t-sysc\n"
              "\t-nomes\n"
              "\t-pal [<pal>:]<RRGGBB|RGB|x>[,[<pal>:]<RRGGBB|RGB|x>...]\n"
              "\t-y <y>            [6]  2〜8\n"
              "\t-r <r>            [4]  2〜8\n"
              "\t-b <b>            [4]  2〜8\n"
              "\t-f <f>            [1]  0〜10\n"
              "\t-l <l>                 1〜20\n"
              "\t-s <s>            [9]  0〜10\n");
}

TEST(UsageText, OptionLinesAreInColumns) {
    // Option and argument padded to 18 characters, the bracketed default to 5.
    const std::string wave = "\x81\x60";
    struct Column {
        std::string option;
        std::string bracket; // empty for the -l line
        std::string range;
    };
    const Column columns[] = {
        {"-bit <bit>", "[4]", "1,4,8"},      {"-psiz <pal_size>", "[16]", "2" + wave + "64"},
        {"-y <y>", "[6]", "2" + wave + "8"}, {"-r <r>", "[4]", "2" + wave + "8"},
        {"-b <b>", "[4]", "2" + wave + "8"}, {"-f <f>", "[1]", "0" + wave + "10"},
        {"-l <l>", "", "1" + wave + "20"},   {"-s <s>", "[9]", "0" + wave + "10"},
    };
    std::istringstream lines(msg::usage_text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        all.push_back(line);
    }
    ASSERT_EQ(all.size(), 13u);
    for (const Column& c : columns) {
        std::string expected = "\t" + c.option;
        expected.resize(1 + 18, ' ');
        std::string bracket = c.bracket;
        bracket.resize(5, ' ');
        expected += bracket + c.range;
        bool found = false;
        for (const std::string& line : all) {
            found = found || line == expected;
        }
        EXPECT_TRUE(found) << "no line \"" << expected << "\"";
    }
}

TEST(UsageText, IsWrittenToStandardErrorAlone) {
    ConsoleCapture capture;
    set_console_capture(&capture);
    print_usage();
    set_console_capture(nullptr);
    EXPECT_EQ(capture.out, "");
    EXPECT_EQ(capture.err, expected_usage);
}

} // namespace
} // namespace vexa::test
