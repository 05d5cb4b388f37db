// SPDX-License-Identifier: MIT
// Every text the tool prints, decoded from Shift-JIS and compared with what it must read; the
// UTF-8 and English tables beside it, and whole runs under each VEXA_MESSAGES value.
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/driver.hpp"
#include "cli/messages.hpp"
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vexa::test {
namespace {

// Pins the wording, the bytes and the selection of the tool's texts, held in three tables:
// Shift-JIS, UTF-8 and English. The table tests walk every_text, an array of pointers to members
// of Texts, so that one index reaches the same text in each table. Selection is tested first as
// functions of plain strings and flags, with the answer compared by table address. Whole runs of
// the binary follow, where the run without VEXA_MESSAGES is the reference that the other runs are
// held against. In-process runs print into a ConsoleCapture and whole runs work in a TempDir of
// their own, so the tests pass no state to one another.
struct MessageCase {
    const char* name;
    const char* bytes;
    const char* text; // UTF-8
};

// The parameterised cases run under the prefix EveryMessage/, so the plain TEST cases named
// MessageText form a suite of their own and do not clash with this fixture class.
class MessageText : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageText, DecodesToItsJapaneseText) {
    const MessageCase& c = GetParam();
    // The instantiation below has no name generator, so googletest numbers its cases; streaming
    // c.name is what tells a reader which text failed.
    EXPECT_EQ(sjis_to_utf8(c.bytes), c.text) << c.name;
}

// The expected strings are format strings that are compared without being formatted, so "%s" and
// the doubled "%%" stand as they are in the source. A changed wording needs its row changed here
// as well.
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

// Works on the Shift-JIS bytes without decoding them. The second byte of a two-byte character is
// 0x40 or above, so a line feed (0x0A), "<" (0x3C) or ">" (0x3E) found here is never half of a
// character.
TEST(MessageText, ProgressHeadingsAreANameInAngleBracketsBetweenLineFeeds) {
    for (const char* heading :
         {msg::head_output_info, msg::head_system_palette, msg::head_optimised_palette,
          msg::head_census, msg::head_sort, msg::head_specified, msg::head_frequent_1,
          msg::head_frequent_2, msg::head_frequent_centroids, msg::head_dispersed_centroids,
          msg::head_dispersed, msg::head_conversion}) {
        const std::string h = heading;
        // Five bytes are the two of "\n<", at least one of a name, and the two of ">\n". The check
        // is an ASSERT because size() - 2 would wrap on a text shorter than two bytes and make
        // substr throw.
        ASSERT_GE(h.size(), 5u);
        EXPECT_EQ(h.substr(0, 2), "\n<") << sjis_to_utf8(h);
        EXPECT_EQ(h.substr(h.size() - 2), ">\n") << sjis_to_utf8(h);
        // The search starts at 1 to pass over the leading feed. The next feed must then be the
        // last byte, so the name itself holds no line break.
        EXPECT_EQ(h.find('\n', 1), h.size() - 1) << sjis_to_utf8(h);
    }
}

TEST(MessageText, PaletteEntryLinesBeginWithPositionAndColour) {
    for (const char* line :
         {msg::entry_line, msg::frequent_1_line, msg::frequent_2_line, msg::dispersed_line}) {
        // rfind with position 0 can match only at the very start, so it gives 0 for a text with
        // this prefix and npos for any other, without searching the rest.
        EXPECT_EQ(std::string(line).rfind("%3d : %3d %3d %3d", 0), 0u) << line;
    }
}

TEST(MessageText, InputFileMessagesNameTheInputOnce) {
    for (const char* message :
         {msg::not_bmp, msg::unsupported_bmp, msg::compressed_bmp, msg::pixel_data_short}) {
        const std::string m = message;
        EXPECT_EQ(m.rfind("%s: ", 0), 0u) << sjis_to_utf8(m);
        // Position 0 holds the percent sign of "%s", so the search from 1 finds a second
        // conversion anywhere later. These messages therefore take one argument, the file name.
        EXPECT_EQ(m.find('%', 1), std::string::npos) << sjis_to_utf8(m);
    }
    // These texts take no argument. A percent sign in one of them, the usage text included, would
    // be read as a conversion wherever the text serves as a format.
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

// The literal above is broken after each \x60 because a hex escape takes in every hex digit that
// follows: written in one piece, "\x60" and "64" would become the single escape \x6064. The pieces
// are joined only after the escapes are read.
TEST(UsageText, IsByteExact) {
    EXPECT_EQ(std::string(msg::usage_text), std::string(expected_usage));
    // std::string stops at the first null byte, while sizeof counts the whole array. The length
    // check therefore also catches a null that slipped into the expected literal, which the
    // comparison above would not see.
    EXPECT_EQ(std::strlen(msg::usage_text), sizeof expected_usage - 1);
}

// Decodes the same bytes as a reader of Japanese text would see them, so that a failure shows
// legible lines where the byte comparison shows escapes.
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
    // One option line in its three parts, kept unpadded so that the test computes the padding
    // itself instead of repeating it from the usage text.
    struct Column {
        std::string option;
        std::string bracket; // empty for the -l line
        std::string range;
    };
    // Only lines with a range are listed. The other five of the thirteen are the two opening
    // lines, -sysc, -nomes and -pal, which have no default or range column.
    const Column columns[] = {
        {"-bit <bit>", "[4]", "1,4,8"},      {"-psiz <pal_size>", "[16]", "2" + wave + "64"},
        {"-y <y>", "[6]", "2" + wave + "8"}, {"-r <r>", "[4]", "2" + wave + "8"},
        {"-b <b>", "[4]", "2" + wave + "8"}, {"-f <f>", "[1]", "0" + wave + "10"},
        {"-l <l>", "", "1" + wave + "20"},   {"-s <s>", "[9]", "0" + wave + "10"},
    };
    std::istringstream lines(msg::usage_text);
    std::vector<std::string> all;
    // getline drops the line feeds, and the feed that ends the text does not yield an empty last
    // line, so the count below is the number of printed lines.
    for (std::string line; std::getline(lines, line);) {
        all.push_back(line);
    }
    ASSERT_EQ(all.size(), 13u);
    for (const Column& c : columns) {
        std::string expected = "\t" + c.option;
        // The 1 is the leading tab, counted as one character. "-bit <bit>" has 10 characters and
        // gets 8 spaces; "-psiz <pal_size>" has 16 and gets 2. A longer option would be cut by
        // resize and so fail to match.
        expected.resize(1 + 18, ' ');
        std::string bracket = c.bracket;
        // "[4]" becomes "[4]  " and "[16]" becomes "[16] ". The empty bracket of -l becomes five
        // spaces, which keeps its range in the same column as the others.
        bracket.resize(5, ' ');
        expected += bracket + c.range;
        bool found = false;
        for (const std::string& line : all) {
            // A match needs the whole line, trailing spaces included, but may come at any
            // position: this test is about columns, and the byte comparison above already fixes
            // the order.
            found = found || line == expected;
        }
        EXPECT_TRUE(found) << "no line \"" << expected << "\"";
    }
}

// The usage text is an error report, so a caller that redirects standard output must find nothing
// of it there. A Console made from a capture alone prints the Shift-JIS table, hence the
// comparison with expected_usage.
TEST(UsageText, IsWrittenToStandardErrorAlone) {
    ConsoleCapture capture;
    print_usage(Console(&capture));
    EXPECT_EQ(capture.out, "");
    EXPECT_EQ(capture.err, expected_usage);
}

// Pointers, since a table is identified by its address throughout these tests.
const Texts* const every_table[] = {&sjis_texts, &utf8_texts, &english_texts};

// Labels failures only. Whatever is neither of the first two tables is called English, so a table
// added to every_table needs a branch here too.
const char* table_name(const Texts* table) {
    return table == &sjis_texts ? "Shift-JIS" : table == &utf8_texts ? "UTF-8" : "English";
}

// Strict UTF-8 with no control character but tab and line feed: what a terminal shows as text.
bool is_printable_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        // char may be signed, and a byte such as 0xE3 would then be negative and pass as below
        // 0x80; the cast comes before any comparison for that reason.
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            if ((lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7F) {
                return false;
            }
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence and the top bits of the code. 0xC0 and
        // 0xC1 are left out because they could only begin overlong forms of ASCII, and 0xF5 and up
        // because they would pass U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            // Reached by a continuation byte (0x80 to 0xBF) standing where a character should
            // begin, and by the lead bytes excluded above.
            return false;
        }
        // Must come before the loop, which reads text[i + k] without a check of its own. A
        // character cut off at the end of the text is refused here.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            // Each continuation byte adds six bits. For E3 80 9C, code goes from 0x3 to 0xC0 to
            // 0x301C, the wave dash.
            code = code << 6 | (next & 0x3Fu);
        }
        // Overlong forms, surrogates, beyond Unicode, and the C1 controls.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // least is indexed by the sequence length, so its first two entries are never used. E0 80
        // AF decodes to 0x2F, below the 0x800 that three bytes must reach; ED A0 80 gives the
        // surrogate 0xD800; F4 90 80 80 gives 0x110000, past the last code point.
        if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
            (code >= 0x80 && code <= 0x9F)) {
            return false;
        }
        i += length;
    }
    return true;
}

TEST(TextTables, Utf8TableIsTheShiftJisTableThroughIconv) {
    // glibc's SHIFT_JIS reads the wave dash 0x81 0x60 as U+301C, and so must the table.
    for (std::size_t i = 0; i < std::size(every_text); ++i) {
        // A pointer to a member of Texts, not to a string: applied with .* to two tables, it picks
        // the same text from both.
        const char* Texts::*text = every_text[i];
        EXPECT_EQ(utf8_texts.*text, sjis_to_utf8(sjis_texts.*text)) << "text " << i;
    }
    EXPECT_NE(std::string(utf8_texts.usage_text).find("2\u301C64\n"), std::string::npos);
}

TEST(TextTables, EnglishTextsArePrintableAndNoJapaneseIsLeft) {
    for (std::size_t i = 0; i < std::size(every_text); ++i) {
        const char* Texts::*text = every_text[i];
        const std::string english = english_texts.*text;
        // An entry left out of the table's initialiser or left blank would otherwise pass the
        // checks below, since an empty text is trivially printable and ASCII.
        EXPECT_FALSE(english.empty()) << "text " << i;
        EXPECT_TRUE(is_printable_utf8(english)) << "text " << i << ": " << english;
        // Plain ASCII, so that any terminal of a locale other than Japanese shows it.
        EXPECT_TRUE(
            std::all_of(english.begin(), english.end(), [](char c) { return (c & 0x80) == 0; }))
            << "text " << i << ": " << english;
        // A text that is Japanese in Shift-JIS must not have been copied from the UTF-8 table.
        const std::string sjis = sjis_texts.*text;
        // A byte with its high bit set marks a text that is not plain ASCII. The usage text counts
        // as one through its wave dashes alone, while "Width    : %ld\n" does not.
        const bool japanese =
            std::any_of(sjis.begin(), sjis.end(), [](char c) { return (c & 0x80) != 0; });
        if (japanese) {
            EXPECT_NE(english, utf8_texts.*text) << "text " << i;
        } else {
            // The number lines are the same in each language, so tools that read them need no
            // knowledge of the language chosen.
            EXPECT_EQ(english, sjis) << "text " << i << ": the ASCII texts are the same in English";
        }
    }
}

// The arguments of a print stay the same whichever table supplies the format. A translation with a
// conversion added, dropped or changed in type would make the formatting read arguments that were
// never passed or have another type.
TEST(TextTables, EveryTableTakesTheConversionsOfTheShiftJisOne) {
    for (const Texts* table : every_table) {
        for (std::size_t i = 0; i < std::size(every_text); ++i) {
            const char* Texts::*text = every_text[i];
            EXPECT_TRUE(same_conversions(table->*text, sjis_texts.*text))
                << table_name(table) << " text " << i << ": " << table->*text;
        }
    }
}

TEST(TextTables, ConversionsAreComparedWhole) {
    struct Pair {
        const char* a;
        const char* b;
        bool same;
    };
    // Tests the comparison that the previous test relies on. Words between the conversions do not
    // count; the number of conversions, their order, width, precision and length modifier do.
    for (const Pair& p : {
             Pair{"%s: text\n", "%s: other words\n", true},
             Pair{"no conversion", "none either", true}, Pair{"%3d : %3d", "%3d - %3d!", true},
             Pair{"%6.2lf%% of it", "%6.2lf of it", true},          // "%%" takes no argument
             Pair{"a %% b", "a b", true}, Pair{"%d", "%ld", false}, // the length
             Pair{"%3d", "%d", false},                              // the width
             Pair{"%6.2lf", "%6.1lf", false}, Pair{"%s %d", "%d %s", false}, // the order
             Pair{"%s", "", false}, Pair{"", "%s", false}, Pair{"%d %d", "%d", false},
             Pair{"100%", "100", false}, // a lone percent sign is a broken conversion
         }) {
        EXPECT_EQ(same_conversions(p.a, p.b), p.same) << "\"" << p.a << "\" / \"" << p.b << "\"";
        // The swapped call shows that the order of the two texts is of no account. It matters for
        // pairs such as "%d %d" and "%d", where a comparison that stopped at the end of its first
        // argument would pass one way round.
        EXPECT_EQ(same_conversions(p.b, p.a), p.same) << "\"" << p.b << "\" / \"" << p.a << "\"";
    }
}

// Extends the checks made above on the msg constants to the tables themselves, so that a
// translated text keeps the layout that surrounds the words. The byte searches hold in UTF-8 too,
// where ASCII bytes never occur inside a longer character.
TEST(TextTables, EveryTableKeepsTheShapeOfEachText) {
    const char* Texts::*headings[] = {&Texts::head_output_info,
                                      &Texts::head_system_palette,
                                      &Texts::head_optimised_palette,
                                      &Texts::head_census,
                                      &Texts::head_sort,
                                      &Texts::head_specified,
                                      &Texts::head_frequent_1,
                                      &Texts::head_frequent_2,
                                      &Texts::head_frequent_centroids,
                                      &Texts::head_dispersed_centroids,
                                      &Texts::head_dispersed,
                                      &Texts::head_conversion};
    const char* Texts::*input_messages[] = {&Texts::not_bmp, &Texts::unsupported_bmp,
                                            &Texts::compressed_bmp, &Texts::pixel_data_short};
    for (const Texts* table : every_table) {
        for (const char* Texts::*heading : headings) {
            const std::string h = table->*heading;
            // An ASSERT for the same reason as before: the arithmetic on size() below needs at
            // least two bytes.
            ASSERT_GE(h.size(), 5u) << table_name(table);
            EXPECT_EQ(h.substr(0, 2), "\n<") << table_name(table) << ": " << h;
            EXPECT_EQ(h.substr(h.size() - 2), ">\n") << table_name(table) << ": " << h;
            EXPECT_EQ(h.find('\n', 1), h.size() - 1) << table_name(table) << ": " << h;
        }
        for (const char* Texts::*message : input_messages) {
            // Only the opening is checked here; that no further conversion follows comes from the
            // comparison of conversions above.
            EXPECT_EQ(std::string(table->*message).rfind("%s: ", 0), 0u)
                << table_name(table) << ": " << table->*message;
        }
        // One line each, ending in a line feed.
        for (const char* Texts::*message : {&Texts::same_file, &Texts::too_few_usable,
                                            &Texts::slot_beyond_size, &Texts::internal_error}) {
            const std::string m = table->*message;
            EXPECT_EQ(m.find('\n'), m.size() - 1) << table_name(table) << ": " << m;
        }
    }
}

// Each run prints through its own console: two runs at once, one in English with the reason,
// one in Shift-JIS without, each get their own table and keep their text apart.
TEST(Console, EachRunKeepsItsOwnTablesAndChannels) {
    // 99 lies outside the range of -psiz, so each run ends at the command line with the usage text
    // and in.bmp need not exist.
    const char* const argv[] = {"vexa", "-psiz", "99", "in.bmp", "out.bmp"};
    ConsoleCapture english_capture;
    ConsoleCapture sjis_capture;
    // The first table is for standard output, the second for standard error, and the flag asks for
    // the line that gives the reason.
    const Console english(TextChoice{&english_texts, &english_texts, true}, &english_capture);
    const Console sjis(&sjis_capture);
    // A run gives 0 or more, so -1 left in place would show that a thread never ran its loop.
    int english_status = -1;
    int sjis_status = -1;
    // The lambda captures by reference, yet the threads do not meet on a variable: this one writes
    // english_status and its console's capture, the main thread the other pair. Twenty runs on
    // each side make it likely that they overlap.
    std::thread other([&] {
        for (int k = 0; k < 20; ++k) {
            english_status = run_vexa(english, 5, argv);
        }
    });
    for (int k = 0; k < 20; ++k) {
        sjis_status = run_vexa(sjis, 5, argv);
    }
    // Has to come before the checks. Until the join, the other thread may still be writing
    // english_status and english_capture, and reading them would be a data race.
    other.join();
    EXPECT_EQ(english_status, 1);
    EXPECT_EQ(sjis_status, 1);
    std::string english_err;
    std::string sjis_err;
    // The captures gather all twenty runs, so the expected text is built as often. A single line
    // that strayed into the other capture, or was lost, changes the whole string.
    for (int k = 0; k < 20; ++k) {
        english_err += std::string("-psiz takes 2 to 64, not 99\n") + english_texts.usage_text;
        sjis_err += expected_usage;
    }
    EXPECT_EQ(english_capture.err, english_err);
    EXPECT_EQ(sjis_capture.err, sjis_err);
    EXPECT_EQ(english_capture.out, "");
    EXPECT_EQ(sjis_capture.out, "");
}

TEST(UsageText, EnglishWritesTheRangesWithAHyphen) {
    std::string expected;
    for (const char* p = expected_usage; *p != '\0'; ++p) {
        // Turns the expected Shift-JIS text into the English one, so "2", 0x81, 0x60, "64" becomes
        // "2-64". The extra ++p skips the second byte of the dash. Reading p[1] stays inside the
        // array because p[0] is not the terminator.
        if (p[0] == '\x81' && p[1] == '\x60') {
            expected += '-';
            ++p;
        } else {
            expected += *p;
        }
    }
    EXPECT_EQ(english_texts.usage_text, expected);
}

TEST(TextsFor, OnlyTheTwoNamedValuesLeaveShiftJis) {
    struct Choice {
        const char* value;
        const Texts* table;
    };
    // The value is compared whole and with its case: "UTF-8", "utf8" and "utf-8 " with a trailing
    // space all stay with Shift-JIS. A null pointer stands for a variable that is not set.
    for (const Choice& c :
         {Choice{nullptr, &sjis_texts}, Choice{"", &sjis_texts}, Choice{"utf-8", &utf8_texts},
          Choice{"en", &english_texts}, Choice{"UTF-8", &sjis_texts}, Choice{"utf8", &sjis_texts},
          Choice{"utf-8 ", &sjis_texts}, Choice{"EN", &sjis_texts},
          Choice{"en_GB.UTF-8", &sjis_texts}, Choice{"ja", &sjis_texts},
          Choice{"sjis", &sjis_texts}, Choice{"shift-jis", &sjis_texts}}) {
        // Compares addresses, so texts_for must return a reference to one of the shared tables; an
        // equal copy would fail.
        EXPECT_EQ(&texts_for(c.value), c.table) << (c.value == nullptr ? "unset" : c.value);
    }
}

// A terminal's table comes from the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty, read from its text: Japanese in UTF-8 or in Shift-JIS, English for everything else.
TEST(TextsForLocale, ReadsTheFirstSetVariable) {
    // The three variables stand in their order of precedence.
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const Texts* table;
    };
    // The language must be exactly "ja", so "jav_ID.UTF-8" is English. The encoding is read
    // loosely, "UTF-8" like "utf8" and "Shift_JIS" like "shift-jis", and a modifier after "@" is
    // passed over. Japanese without an encoding, or in one that no table has, such as eucJP, gets
    // English. "C" in LC_ALL hides a Japanese LANG, while an empty LC_ALL passes the choice on.
    for (const Case& c : {
             Case{nullptr, nullptr, nullptr, &english_texts},
             Case{nullptr, nullptr, "ja_JP.UTF-8", &utf8_texts},
             Case{nullptr, nullptr, "ja_JP.utf8", &utf8_texts},
             Case{nullptr, nullptr, "ja.UTF-8", &utf8_texts},
             Case{nullptr, nullptr, "ja_JP.UTF-8@cjknarrow", &utf8_texts},
             Case{nullptr, nullptr, "ja_JP.SJIS", &sjis_texts},
             Case{nullptr, nullptr, "ja_JP.Shift_JIS", &sjis_texts},
             Case{nullptr, nullptr, "ja_JP.shift-jis", &sjis_texts},
             Case{nullptr, nullptr, "ja_JP.CP932", &sjis_texts},
             Case{nullptr, nullptr, "ja_JP.eucJP", &english_texts},
             Case{nullptr, nullptr, "ja_JP", &english_texts},
             Case{nullptr, nullptr, "ja", &english_texts},
             Case{nullptr, nullptr, "jav_ID.UTF-8", &english_texts},
             Case{nullptr, nullptr, "en_US.UTF-8", &english_texts},
             Case{nullptr, nullptr, "C", &english_texts},
             Case{nullptr, nullptr, "POSIX", &english_texts},
             Case{nullptr, nullptr, "C.UTF-8", &english_texts},
             Case{"C", "ja_JP.UTF-8", "ja_JP.UTF-8", &english_texts},
             Case{"", "ja_JP.UTF-8", "C", &utf8_texts},
             Case{nullptr, "", "ja_JP.SJIS", &sjis_texts},
             Case{"", "", "", &english_texts},
         }) {
        EXPECT_EQ(&texts_for_locale(c.lc_all, c.lc_messages, c.lang), c.table)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// Each channel: a terminal gets the locale's table unless VEXA_MESSAGES is set; a pipe always
// what the variable selects. Reasons on a terminal's standard error, or for utf-8 and en.
TEST(ChooseTexts, TerminalsFollowTheLocaleAndPipesTheVariable) {
    struct Case {
        const char* value;
        bool out_terminal;
        bool err_terminal;
        const Texts* out;
        const Texts* err;
        bool reasons;
    };
    // Stands for whatever the locale gave. It differs from the Shift-JIS default, so a case shows
    // whether the locale was followed.
    const Texts* locale = &utf8_texts;
    // The channels are judged apart: with no value, and only standard output on a terminal, out
    // takes the locale's table, err stays Shift-JIS and no reason is given. An empty value counts
    // as unset. "UTF-8" is set but not recognised, so it selects Shift-JIS even on a terminal, and
    // the reasons then depend on standard error being a terminal.
    for (const Case& c : {
             Case{nullptr, false, false, &sjis_texts, &sjis_texts, false},
             Case{nullptr, true, true, locale, locale, true},
             Case{nullptr, true, false, locale, &sjis_texts, false},
             Case{nullptr, false, true, &sjis_texts, locale, true},
             Case{"", true, true, locale, locale, true},
             Case{"", false, false, &sjis_texts, &sjis_texts, false},
             Case{"shift-jis", true, true, &sjis_texts, &sjis_texts, true},
             Case{"shift-jis", false, false, &sjis_texts, &sjis_texts, false},
             Case{"en", false, false, &english_texts, &english_texts, true},
             Case{"en", true, true, &english_texts, &english_texts, true},
             Case{"utf-8", false, true, &utf8_texts, &utf8_texts, true},
             Case{"UTF-8", false, false, &sjis_texts, &sjis_texts, false},
             Case{"UTF-8", true, true, &sjis_texts, &sjis_texts, true},
         }) {
        const TextChoice choice = choose_texts(c.value, *locale, c.out_terminal, c.err_terminal);
        const std::string what = std::string(c.value ? c.value : "unset") +
                                 (c.out_terminal ? " out:terminal" : " out:pipe") +
                                 (c.err_terminal ? " err:terminal" : " err:pipe");
        EXPECT_EQ(choice.out, c.out) << what;
        EXPECT_EQ(choice.err, c.err) << what;
        EXPECT_EQ(choice.reasons, c.reasons) << what;
    }
}

// Whole runs of the binary under each VEXA_MESSAGES value, with ASCII file names.
std::vector<std::uint8_t> colourful_picture() {
    BmpSpec spec;
    spec.width = 40;
    spec.height = 30;
    // Each channel stays within a byte (at most 234, 232 and 204), so none spills into its
    // neighbour. Each of the 1200 pixels has a colour of its own, far more than the palettes in
    // these runs hold, so the reduction has real work to do.
    for (std::uint32_t y = 0; y < 30; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            spec.pixels.push_back((x * 6) << 16 | (y * 8) << 8 | ((x + y) * 3));
        }
    }
    return build_bmp(spec);
}

// One command line and what it must print. args leaves out the program's name and, where files are
// given, ends with the input and the output. A null err means that standard error is not compared
// with a table's text, only between the runs.
struct WholeRun {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* Texts::*err; // the whole of standard error ("%s" the input name); null: none
    std::vector<const char * Texts::*> headings; // on standard output, in this order
    // The line that names a refused command line's fault, in English and in Japanese; it comes
    // before the usage text when VEXA_MESSAGES asks for UTF-8 or English, never in Shift-JIS
    // through a pipe.
    const char* reason_en = nullptr;
    const char* reason_ja = nullptr;
};

// googletest finds this by argument-dependent lookup and prints the case by its words; without it
// a failure would show the struct's raw bytes.
void PrintTo(const WholeRun& c, std::ostream* os) {
    *os << c.what;
}

class UnderEachChoice : public ::testing::TestWithParam<WholeRun> {};

TEST_P(UnderEachChoice, TheTextsFollowTheChoiceAndNothingElseChanges) {
    const WholeRun& c = GetParam();
    TempDir dir;
    write_file(dir.file("in.bmp"), colourful_picture());
    // Five bytes that do not begin with "BM", for the case of an input that is no BMP.
    write_file(dir.file("text.bmp"), {'h', 'e', 'l', 'l', 'o'});
    const auto run = [&](const char* value) {
        // The runs share one folder. Without this, a run that wrote nothing would appear to have
        // made the file left by the run before it.
        std::filesystem::remove(dir.file("out.bmp"));
        const RunResult r =
            run_binary(c.args, dir.path(),
                       value == nullptr ? Environment{} : Environment{{"VEXA_MESSAGES", value}});
        // A missing file becomes an empty vector, so "no output" can be compared between runs like
        // any content.
        return std::pair(r, file_exists(dir.file("out.bmp")) ? read_file(dir.file("out.bmp"))
                                                             : std::vector<std::uint8_t>{});
    };
    const auto [plain, plain_file] = run(nullptr);
    const auto [utf8, utf8_file] = run("utf-8");
    const auto [english, english_file] = run("en");
    // The other runs are measured against this one, so the test stops here if the reference itself
    // ended with the wrong status.
    ASSERT_EQ(plain.status, c.status) << plain.err;

    // Each run prints its own table's texts.
    const auto expect_texts = [&](const RunResult& r, const Texts& table) {
        std::string err;
        // All these runs print to pipes, where the reason comes only with utf-8 or en; the
        // Shift-JIS run must print the table's text alone.
        if (c.reason_en != nullptr && &table != &sjis_texts) {
            err = &table == &english_texts ? c.reason_en : c.reason_ja;
        }
        if (c.err != nullptr) {
            err += table.*(c.err);
            // Fills in the input name, the last argument but one: for "text.bmp out.bmp" the
            // message begins "text.bmp: ". The case without arguments never reaches the index,
            // because the usage text has no "%s".
            if (const std::size_t at = err.find("%s"); at != std::string::npos) {
                err.replace(at, 2, c.args[c.args.size() - 2]);
            }
            EXPECT_EQ(r.err, err) << table_name(&table);
        }
        // Guards the table of cases: a row with a reason but no err text would otherwise skip the
        // comparison above and pass unchecked.
        if (c.err == nullptr && c.reason_en != nullptr) {
            ADD_FAILURE() << "a reason goes with the usage text";
        }
        std::size_t from = 0;
        for (const char* Texts::*heading : c.headings) {
            // Each search starts just past the start of the heading found before, so the headings
            // must come in the listed order with anything between them. After a miss, from stays
            // where it was, so that one missing heading does not fail all the later ones.
            const std::size_t at = r.out.find(table.*heading, from);
            EXPECT_NE(at, std::string::npos) << table_name(&table) << ": " << table.*heading;
            from = at == std::string::npos ? from : at + 1;
        }
        // An empty list means a refused or a quiet run, and then nothing at all may be printed on
        // standard output.
        if (c.headings.empty()) {
            EXPECT_EQ(r.out, "") << table_name(&table);
        }
    };
    expect_texts(plain, sjis_texts);
    expect_texts(utf8, utf8_texts);
    expect_texts(english, english_texts);

    // UTF-8 is exactly the Shift-JIS text passed through iconv; English is printable text.
    EXPECT_EQ(utf8.out, sjis_to_utf8(plain.out));
    // Past the reason line, standard error too.
    const auto past_reason = [&](const std::string& err) {
        // Cuts the first line, feed included, from a run that gave a reason, leaving the usage
        // text that can be compared with the plain run's. Rows without a reason are returned
        // whole, as their first line is the message itself.
        return c.reason_en == nullptr ? err : err.substr(err.find('\n') + 1);
    };
    // For the missing input, whose text comes from no table, this comparison with the plain run is
    // the one that checks the message's content.
    EXPECT_EQ(past_reason(utf8.err), sjis_to_utf8(plain.err));
    EXPECT_TRUE(is_printable_utf8(english.out)) << english.out;
    EXPECT_TRUE(is_printable_utf8(english.err)) << english.err;
    for (const RunResult* r : {&utf8, &english}) {
        EXPECT_EQ(r->status, plain.status);
    }
    // The choice of language must not reach the picture: the output files are equal byte for byte.
    EXPECT_EQ(utf8_file, plain_file);
    EXPECT_EQ(english_file, plain_file);
    // Ties the file to the status: a run that ends with 0 leaves a file with content, and a
    // refused one leaves none.
    EXPECT_EQ(plain_file.empty(), c.status != 0);

    // Any other value is no choice: today's bytes.
    for (const char* other : {"", "UTF-8", "utf8", "EN", "ja_JP.SJIS"}) {
        const auto [r, file] = run(other);
        EXPECT_EQ(r.status, plain.status) << other;
        EXPECT_EQ(r.out, plain.out) << other;
        EXPECT_EQ(r.err, plain.err) << other;
        EXPECT_EQ(file, plain_file) << other;
    }
}

// Rows that stop at the command line carry the usage text with both reasons; later failures carry
// their own message and no reason. The two full runs list their headings in the order in which the
// steps print them.
INSTANTIATE_TEST_SUITE_P(
    Table, UnderEachChoice,
    ::testing::Values(
        WholeRun{"no file names",
                 {},
                 1,
                 &Texts::usage_text,
                 {},
                 "no input and no output file name\n",
                 "入力ファイル名と出力ファイル名がありません。\n"},
        WholeRun{"a bad option",
                 {"-bit", "3", "in.bmp", "out.bmp"},
                 1,
                 &Texts::usage_text,
                 {},
                 "-bit takes 1, 4 or 8, not 3\n",
                 "-bit には 1、4、8 のいずれかを指定します（3 は不可）。\n"},
        WholeRun{"a missing input", {"gone.bmp", "out.bmp"}, 1, nullptr, {}},
        WholeRun{"not a BMP", {"text.bmp", "out.bmp"}, 1, &Texts::not_bmp, {}},
        WholeRun{"too few usable entries",
                 {"-psiz", "2", "-pal", "x", "in.bmp", "out.bmp"},
                 1,
                 &Texts::too_few_usable,
                 {}},
        WholeRun{"a slot beyond the size",
                 {"-psiz", "4", "-pal", "5:F00", "in.bmp", "out.bmp"},
                 1,
                 &Texts::slot_beyond_size,
                 {}},
        WholeRun{"the optimised palette",
                 {"-psiz", "24", "-pal", "0:FF0000", "in.bmp", "out.bmp"},
                 0,
                 nullptr,
                 {&Texts::head_output_info, &Texts::head_optimised_palette, &Texts::head_census,
                  &Texts::head_specified, &Texts::head_sort, &Texts::head_frequent_1,
                  &Texts::head_frequent_2, &Texts::head_frequent_centroids, &Texts::head_dispersed,
                  &Texts::head_dispersed_centroids, &Texts::head_conversion}},
        WholeRun{"the system palette",
                 {"-sysc", "in.bmp", "out.bmp"},
                 0,
                 nullptr,
                 {&Texts::head_output_info, &Texts::head_system_palette, &Texts::head_conversion}},
        WholeRun{"a quiet run", {"-nomes", "in.bmp", "out.bmp"}, 0, nullptr, {}}),
    [](const ::testing::TestParamInfo<WholeRun>& param_info) {
        // Test names may hold only letters, digits and underscores, so "a bad option" becomes
        // "a_bad_option". Two descriptions that differ only in punctuation would give the same
        // name, which googletest refuses.
        std::string name = param_info.param.what;
        for (char& ch : name) {
            // isalnum is undefined for negative values, which a plain char may have; hence the
            // cast.
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

} // namespace
} // namespace vexa::test
