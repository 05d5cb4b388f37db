// SPDX-License-Identifier: MIT
// The command line: option keywords, value conversion, ranges and the two file names.
#include "api/pal_text.hpp"
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::test {
namespace {

// Parses into a fresh command line, as the tool starts with; the names in it point into args.
int parse(const std::vector<std::string>& args, CommandLine& line) {
    // One CommandLine can serve several parses in a row, as in the palette test, so the old
    // contents are dropped first. Without this, entries and names from the previous call could
    // pass for results of the new one.
    line = CommandLine{};
    // The slot before the arguments stands for the program name, so args holds only what a user
    // would type after it.
    std::vector<const char*> argv{"vexa"};
    for (const std::string& a : args) {
        // Only pointers are collected, so args has to outlive every use of line.infile and
        // line.outfile. A caller that passes a braced list loses the strings at the end of that
        // statement and may then test the names only for null.
        argv.push_back(a.c_str());
    }
    // Unlike the argv of main, this array has no null pointer after its last element; the count is
    // the only end it has.
    return parse_options(static_cast<int>(argv.size()), argv.data(), line);
}

// Turns a name into a std::string so that EXPECT_EQ compares characters instead of addresses.
// Building a std::string from null is undefined, hence the placeholder; a table row must not use
// "(none)" as a real file name, since it would match a missing one.
std::string name_or_none(const char* name) {
    return name == nullptr ? "(none)" : name;
}

// One text and the number it must read as, after reduction to 16 bits.
struct ValueCase {
    const char* text;
    // The expected result has to be written already wrapped: 65535 is entered as -1, because the
    // braces of a row reject a constant that does not fit the type.
    std::int16_t value;
};

// Holds no state of its own; it only ties the table of texts to the test below.
class OptionValue : public ::testing::TestWithParam<ValueCase> {};

// The command line's reading of its values, and the library's of a palette text's slot numbers.
TEST_P(OptionValue, ConvertsLikeTheCommandLineDoes) {
    // Both conversions are held to the same table, so a change to one that the other does not
    // follow fails here. EXPECT lets the second run even when the first is wrong, and the quoted
    // text in the message makes blanks and empty input visible.
    EXPECT_EQ(option_number(GetParam().text), GetParam().value)
        << "value \"" << GetParam().text << "\"";
    EXPECT_EQ(option_value(GetParam().text), GetParam().value)
        << "value \"" << GetParam().text << "\"";
}

// Leading blanks are skipped, one sign may follow, and digits count up to the first other
// character: "1 2" gives 1, "- 5" gives 0. The result keeps the low 16 bits as a signed number:
// 65540 is 65536 + 4 and gives 4, while 32768 becomes -32768. Text without digits reads as 0 and
// is not an error at this level; the range of each option decides whether 0 is acceptable.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionValue,
    ::testing::Values(ValueCase{"16", 16}, ValueCase{"16abc", 16}, ValueCase{"+16", 16},
                      ValueCase{"   +16", 16}, ValueCase{" \t\n\v\f\r16", 16}, ValueCase{"abc", 0},
                      ValueCase{"", 0}, ValueCase{"+", 0}, ValueCase{"-", 0}, ValueCase{"+-5", 0},
                      ValueCase{"- 5", 0}, ValueCase{"0x10", 0}, ValueCase{"1 2", 1},
                      ValueCase{"8.5", 8}, ValueCase{"-1", -1}, ValueCase{"-0", 0},
                      ValueCase{"007", 7}, ValueCase{"32767", 32767}, ValueCase{"32768", -32768},
                      ValueCase{"-32768", -32768}, ValueCase{"65535", -1}, ValueCase{"65536", 0},
                      ValueCase{"65540", 4}, ValueCase{"-65540", -4}, ValueCase{"-65535", 1},
                      // 2^32 + 9 and 10^20 - 1: accumulated without an overflow test.
                      ValueCase{"4294967305", 9}, ValueCase{"99999999999999999999", -1}));

// What an accepted command line leaves, with the values of a line that gives no option.
struct Parsed {
    // -1 marks an option that was not given. The table rows use designated initializers, which
    // must follow the order of declaration, so moving a field here breaks rows that name it.
    std::int16_t bit = -1;
    std::int16_t psiz = -1;
    bool sysc = false;
    bool quality = false;
    // Compared with the command line itself, not with its options as most other fields are; -nomes
    // turns it off.
    bool messages = true;
    std::int16_t y = -1; // not given: the run's default, which -q chooses
    std::int16_t r = -1;
    std::int16_t b = -1;
    // The one number whose default is not -1. As 0 is in range too, a row with .f = 0 proves that
    // the value was read and not left alone.
    std::int16_t f = 1;
    std::int16_t l = -1;
    // 0 is a valid value, so it has to stay distinct from the -1 of an absent option; the rows
    // with -s 0 check that.
    std::int16_t s = -1;
    // The same kind that "-dither fs" selects, so the row for that keyword expects nothing beyond
    // the defaults and shows only that it is accepted.
    Dither dither = Dither::fs;
    const char* infile = nullptr;
    const char* outfile = nullptr;
};

// The arguments without the program name, and the full state they must produce. A row states only
// the fields that differ from the defaults in Parsed; the rest are still compared, so an option
// that disturbs another one is noticed.
struct AcceptedCase {
    std::vector<std::string> args;
    Parsed expected;
};

class AcceptedCommandLine : public ::testing::TestWithParam<AcceptedCase> {};

// Each row is parsed once and then compared field by field, with one EXPECT per field so that a
// single run reports every mismatch.
TEST_P(AcceptedCommandLine, FillsTheOptions) {
    const AcceptedCase& c = GetParam();
    CommandLine line;
    // A refused line may be only partly filled, so the comparisons below would mean nothing;
    // ASSERT ends the test here.
    ASSERT_EQ(parse(c.args, line), 0);
    const Parsed& e = c.expected;
    const Options& o = line.options;
    EXPECT_EQ(o.bit, e.bit);
    EXPECT_EQ(o.psiz, e.psiz);
    EXPECT_EQ(o.sysc, e.sysc);
    EXPECT_EQ(o.quality, e.quality);
    EXPECT_EQ(line.messages, e.messages);
    EXPECT_EQ(o.y, e.y);
    EXPECT_EQ(o.r, e.r);
    EXPECT_EQ(o.b, e.b);
    EXPECT_EQ(o.f, e.f);
    EXPECT_EQ(o.l, e.l);
    EXPECT_EQ(o.s, e.s);
    EXPECT_EQ(o.dither, e.dither);
    // The names are compared by content, since the expected ones are separate literals. Whether
    // the pointers are the arguments themselves is tested further down.
    EXPECT_EQ(name_or_none(line.infile), name_or_none(e.infile));
    EXPECT_EQ(name_or_none(line.outfile), name_or_none(e.outfile));
    // Parsed has no field for the palette, so a row whose -pal leaves entries would fail here;
    // such lines belong in the palette test at the end.
    EXPECT_TRUE(o.pal.empty());
}

// Numeric rows sit at both ends of each accepted range: 2 and 64 for -psiz, 1 and 8 for -y, -r and
// -b, 0 and 10 for -f and -s, 1 and 20 for -l; -bit takes just 1, 4 and 8. The range applies to
// the wrapped number: -psiz 65552 is 65536 + 16 and passes as 16, and -l -65535 passes as 1. When
// a range changes, its neighbours in the refused table have to change too.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedCommandLine,
    ::testing::Values(
        AcceptedCase{{"a", "b"}, {.infile = "a", .outfile = "b"}},
        AcceptedCase{{"-bit", "1", "a", "b"}, {.bit = 1, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-bit", "4", "a", "b"}, {.bit = 4, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-bit", "8", "a", "b"}, {.bit = 8, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-bit", "65540", "a", "b"}, {.bit = 4, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-bit", "65537", "a", "b"}, {.bit = 1, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-psiz", "2", "a", "b"}, {.psiz = 2, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-psiz", "64", "a", "b"}, {.psiz = 64, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-psiz", "16abc", "a", "b"}, {.psiz = 16, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-psiz", "+16", "a", "b"}, {.psiz = 16, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-psiz", "  +16", "a", "b"}, {.psiz = 16, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-psiz", "65552", "a", "b"}, {.psiz = 16, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-sysc", "a", "b"}, {.sysc = true, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"a", "-q", "b", "-s", "0"},
                     {.quality = true, .s = 0, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-nomes", "a", "b"}, {.messages = false, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-y", "1", "a", "b"}, {.y = 1, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-y", "8", "a", "b"}, {.y = 8, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-r", "1", "a", "b"}, {.r = 1, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-r", "8", "a", "b"}, {.r = 8, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-b", "1", "a", "b"}, {.b = 1, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-b", "8", "a", "b"}, {.b = 8, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-f", "0", "a", "b"}, {.f = 0, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-f", "10", "a", "b"}, {.f = 10, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-f", "abc", "a", "b"}, {.f = 0, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-f", "", "a", "b"}, {.f = 0, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-f", "-65536", "a", "b"}, {.f = 0, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-l", "1", "a", "b"}, {.l = 1, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-l", "20", "a", "b"}, {.l = 20, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-l", "-65535", "a", "b"}, {.l = 1, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-s", "0", "a", "b"}, {.s = 0, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-s", "10", "a", "b"}, {.s = 10, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-s", "4294967305", "a", "b"}, {.s = 9, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-dither", "fs", "a", "b"}, {.infile = "a", .outfile = "b"}},
        AcceptedCase{{"-dither", "serpentine", "a", "b"},
                     {.dither = Dither::serpentine, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"a", "-dither", "ordered", "-s", "4", "b"},
                     {.s = 4, .dither = Dither::ordered, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-dither", "none", "a", "b"},
                     {.dither = Dither::none, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-dither", "none", "-dither", "ordered", "a", "b"},
                     {.dither = Dither::ordered, .infile = "a", .outfile = "b"}},
        // The value of -s is the next argument, even "-dither", which reads as 0.
        AcceptedCase{{"-dither", "ordered", "-s", "-dither", "a", "b"},
                     {.s = 0, .dither = Dither::ordered, .infile = "a", .outfile = "b"}},
        // The value of -f is the next argument whatever it holds; 5 then names the input.
        AcceptedCase{{"-f", "-s", "5", "b"}, {.f = 0, .infile = "5", .outfile = "b"}},
        // Options before, between and after the names.
        AcceptedCase{{"a", "-bit", "8", "b", "-nomes"},
                     {.bit = 8, .messages = false, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"a", "b", "-y", "2", "-sysc"},
                     {.sysc = true, .y = 2, .infile = "a", .outfile = "b"}},
        // The last value wins.
        AcceptedCase{{"-bit", "1", "-bit", "8", "a", "b"},
                     {.bit = 8, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-y", "3", "a", "-y", "1", "b"}, {.y = 1, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-sysc", "-sysc", "-nomes", "-nomes", "a", "b"},
                     {.sysc = true, .messages = false, .infile = "a", .outfile = "b"}},
        AcceptedCase{{"-bit", "4", "-psiz", "9", "-y", "5", "-r", "6", "-b", "7", "-f", "3", "-l",
                      "12", "-s", "2", "in.bmp", "out.bmp"},
                     {.bit = 4,
                      .psiz = 9,
                      .y = 5,
                      .r = 6,
                      .b = 7,
                      .f = 3,
                      .l = 12,
                      .s = 2,
                      .infile = "in.bmp",
                      .outfile = "out.bmp"}}));

// Arguments that must be turned down; why is printed when they are accepted after all.
struct RefusedCase {
    std::vector<std::string> args;
    const char* why;
};

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

// Any nonzero result counts as a refusal. Neither the particular code nor what is left in the line
// is checked here.
TEST_P(RefusedCommandLine, IsUnusable) {
    CommandLine line;
    EXPECT_NE(parse(GetParam().args, line), 0) << GetParam().why;
}

// Numeric rows lie just outside the accepted ranges, also after wrapping: 65538 is 65536 + 2, and
// -bit 2 is not allowed. An explicit -1 equals the mark for "not given", so it can be told apart
// only while the argument is being read, not from the finished options. An option that needs a
// value takes the next argument whatever it is: "-dither a b" looks for a kind called "a", and an
// option standing last has nothing to take.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCommandLine,
    ::testing::Values(
        RefusedCase{{}, "no arguments"}, RefusedCase{{"a"}, "only an input name"},
        RefusedCase{{"-sysc", "a"}, "only an input name, with an option"},
        RefusedCase{{"a", "b", "c"}, "a third file name"},
        RefusedCase{{"-bit", "0", "a", "b"}, "-bit 0"},
        RefusedCase{{"-bit", "2", "a", "b"}, "-bit 2"},
        RefusedCase{{"-bit", "3", "a", "b"}, "-bit 3"},
        RefusedCase{{"-bit", "5", "a", "b"}, "-bit 5"},
        RefusedCase{{"-bit", "6", "a", "b"}, "-bit 6"},
        RefusedCase{{"-bit", "7", "a", "b"}, "-bit 7"},
        RefusedCase{{"-bit", "9", "a", "b"}, "-bit 9"},
        RefusedCase{{"-bit", "24", "a", "b"}, "-bit 24"},
        RefusedCase{{"-bit", "-1", "a", "b"}, "-bit -1 given explicitly"},
        RefusedCase{{"-bit", "65538", "a", "b"}, "-bit 65538 reads as 2"},
        RefusedCase{{"-psiz", "1", "a", "b"}, "-psiz 1"},
        RefusedCase{{"-psiz", "65", "a", "b"}, "-psiz 65"},
        RefusedCase{{"-psiz", "-1", "a", "b"}, "-psiz -1 given explicitly"},
        RefusedCase{{"-psiz", "abc", "a", "b"}, "-psiz abc reads as 0"},
        RefusedCase{{"-psiz", "+ 2", "a", "b"}, "a blank after the sign leaves no digits"},
        RefusedCase{{"-psiz", "--2", "a", "b"}, "two signs leave no digits"},
        RefusedCase{{"-psiz", "65537", "a", "b"}, "-psiz 65537 reads as 1"},
        RefusedCase{{"-y", "0", "a", "b"}, "-y 0"}, RefusedCase{{"-y", "9", "a", "b"}, "-y 9"},
        RefusedCase{{"-r", "0", "a", "b"}, "-r 0"}, RefusedCase{{"-r", "9", "a", "b"}, "-r 9"},
        RefusedCase{{"-b", "0", "a", "b"}, "-b 0"}, RefusedCase{{"-b", "9", "a", "b"}, "-b 9"},
        RefusedCase{{"-f", "-1", "a", "b"}, "-f -1"}, RefusedCase{{"-f", "11", "a", "b"}, "-f 11"},
        RefusedCase{{"-l", "0", "a", "b"}, "-l 0"}, RefusedCase{{"-l", "21", "a", "b"}, "-l 21"},
        RefusedCase{{"-l", "-1", "a", "b"}, "-l -1 given explicitly"},
        RefusedCase{{"-s", "-1", "a", "b"}, "-s -1"}, RefusedCase{{"-s", "11", "a", "b"}, "-s 11"},
        RefusedCase{{"-BIT", "8", "a", "b"}, "keywords are case-sensitive"},
        RefusedCase{{"-Sysc", "a", "b"}, "keywords are case-sensitive"},
        RefusedCase{{"--bit", "8", "a", "b"}, "two dashes"},
        RefusedCase{{"-", "a", "b"}, "a lone dash"},
        RefusedCase{{"-sysc1", "a", "b"}, "the keyword is the whole argument"},
        RefusedCase{{"-nomesx", "a", "b"}, "the keyword is the whole argument"},
        RefusedCase{{"-qq", "a", "b"}, "the keyword is the whole argument"},
        RefusedCase{{"-Q", "a", "b"}, "keywords are case-sensitive"},
        RefusedCase{{"-bi", "8", "a", "b"}, "no abbreviations"},
        RefusedCase{{"-x", "a", "b"}, "unknown keyword"},
        RefusedCase{{"-5", "a", "b"}, "a dash and digits is an option, not a name"},
        RefusedCase{{"-pal", "#FF0000", "a", "b"}, "a palette text that is refused"},
        RefusedCase{{"-pal", "-", "a", "b"}, "a dash consumed as the palette text"},
        RefusedCase{{"a", "b", "-bit"}, "-bit standing last has no value"},
        RefusedCase{{"a", "b", "-psiz"}, "-psiz standing last has no value"},
        RefusedCase{{"a", "b", "-pal"}, "-pal standing last has no value"},
        RefusedCase{{"a", "b", "-f"}, "-f standing last has no value"},
        RefusedCase{{"a", "b", "-l"}, "-l standing last has no value"},
        RefusedCase{{"a", "b", "-s"}, "-s standing last has no value"},
        RefusedCase{{"-dither", "FS", "a", "b"}, "dither kinds are case-sensitive"},
        RefusedCase{{"-dither", "bayer", "a", "b"}, "an unknown dither kind"},
        RefusedCase{{"-dither", "", "a", "b"}, "an empty dither kind"},
        RefusedCase{{"-dither", "ordered ", "a", "b"}, "the kind is the whole argument"},
        RefusedCase{{"-dither", "3", "a", "b"}, "kinds go by name, not number"},
        RefusedCase{{"-dither", "a", "b"}, "-dither takes the first name as its kind"},
        RefusedCase{{"a", "b", "-dither"}, "-dither standing last has no value"},
        RefusedCase{{"-dithe", "fs", "a", "b"}, "no abbreviations"}));

// -y 0 is out of range, so the valid -bit 8 and the two names behind it must leave no trace: bit
// keeps its -1 and both names stay null.
TEST(OptionParsing, StopsAtTheFirstFault) {
    CommandLine line;
    EXPECT_NE(parse({"-y", "0", "-bit", "8", "a", "b"}, line), 0);
    EXPECT_EQ(line.options.bit, -1);
    EXPECT_EQ(line.infile, nullptr);
    EXPECT_EQ(line.outfile, nullptr);
}

// EXPECT_EQ on two const char* compares addresses, which is intended here: the parser must hand
// back the caller's pointers, not copies. parse() would not do, because its argv is local and the
// test could not compare against it.
TEST(OptionParsing, FileNamesAreTheArgumentsThemselves) {
    std::vector<const char*> argv{"vexa", "in.bmp", "out.bmp"};
    CommandLine names;
    ASSERT_EQ(parse_options(3, argv.data(), names), 0);
    EXPECT_EQ(names.infile, argv[1]);
    EXPECT_EQ(names.outfile, argv[2]);
}

// The first element is itself a keyword. Were it read, -bit would take "a" as its value, which
// converts to 0 and is refused; instead the call succeeds with "a" and "b" as names and bit still
// at -1.
TEST(OptionParsing, TheProgramNameIsNeverLookedAt) {
    std::vector<const char*> argv{"-bit", "a", "b"};
    CommandLine named;
    EXPECT_EQ(parse_options(3, argv.data(), named), 0);
    EXPECT_EQ(named.options.bit, -1);
}

// The text comes into the options as its entries, in the order given; a later -pal replaces
// an earlier one, an empty one leaves none.
TEST(OptionParsing, PaletteTextGivesItsEntriesAndALaterOneReplacesThem) {
    // Expected entries for the texts below: "x" gives a reserved one, and each digit of a
    // three-digit colour stands for a full channel, so F00 is 255, 0, 0.
    PalEntry reserved;
    reserved.reserved = true;
    PalEntry red;
    red.color = Color{255, 0, 0};
    PalEntry green;
    green.color = Color{0, 255, 0};

    CommandLine line;
    ASSERT_EQ(parse({"-pal", "x,F00", "a", "b"}, line), 0);
    EXPECT_EQ(line.options.pal, (std::vector<PalEntry>{reserved, red}));

    // The first text is repeated within this command line because parse() starts from a fresh one;
    // otherwise there would be nothing to replace. One entry must remain, not three.
    ASSERT_EQ(parse({"-pal", "x,F00", "-pal", "0F0", "a", "b"}, line), 0);
    EXPECT_EQ(line.options.pal, (std::vector<PalEntry>{green}));

    // An empty text is accepted and clears the two entries of the earlier -pal, whereas an empty
    // -dither kind is refused.
    ASSERT_EQ(parse({"-pal", "x,F00", "-pal", "", "a", "b"}, line), 0);
    EXPECT_TRUE(line.options.pal.empty());
}

} // namespace
} // namespace vexa::test
