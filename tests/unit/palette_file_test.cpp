// SPDX-License-Identifier: MIT
// Palette files: each format read from a file written by hand after the format's rules, the
// refusals of damaged ones, and save then load giving the palette back.
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include "types/vexa_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::test {
namespace {

// Only the colour is set. The reserved mark keeps PalEntry's default, which the expectations for
// plain colours rely on.
PalEntry colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    PalEntry entry;
    entry.color = Color{r, g, b};
    return entry;
}

// The mark is kept apart from the colour, so a plain black and a reserved black are two different
// entries. The tests below use both.
PalEntry reserved_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    PalEntry entry = colour(r, g, b);
    entry.reserved = true;
    return entry;
}

// Carriage returns and line feeds stay as written and no closing zero is added, so a text can end
// without a line end, as one JASC case does.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// An .act table: the colours, then black up to 768 bytes, then the count when counted.
std::vector<std::uint8_t> act_table(const std::vector<Color>& colours, int count = -1) {
    // 256 entries of three bytes. The zero fill is what makes the black tail, and the loop does
    // not check its bounds, so colours must hold 256 entries at most.
    std::vector<std::uint8_t> table(768, 0);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        table[3 * i] = colours[i].r;
        table[3 * i + 1] = colours[i].g;
        table[3 * i + 2] = colours[i].b;
    }
    // The default of -1 leaves the bare 768 bytes; a count from 0 up adds four bytes and makes
    // 772. The high byte goes first: 3 is stored as 00 03 and 257 as 01 01. The count is written
    // as given, whatever the number of colours, so that a case can state one that differs.
    if (count >= 0) {
        table.push_back(static_cast<std::uint8_t>(count >> 8));
        table.push_back(static_cast<std::uint8_t>(count));
        table.push_back(0xFF);
        table.push_back(0xFF);
    }
    return table;
}

// A RIFF palette: "RIFF", size, "PAL ", an unrelated chunk, then "data" with version 0x0300,
// the count and R, G, B, flags per colour.
std::vector<std::uint8_t> riff_palette(const std::vector<Color>& colours) {
    // Least significant byte first, as RIFF stores its sizes: 3 becomes 03 00 00 00.
    auto le32 = [](std::vector<std::uint8_t>& v, std::uint32_t n) {
        for (int i = 0; i < 4; ++i) {
            v.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        }
    };
    // The version and the count are two bytes each, low byte first. The count's high byte is fixed
    // at 0, so this builder is good for 255 colours at most; 256 would be written as 0.
    std::vector<std::uint8_t> data = {0x00, 0x03, static_cast<std::uint8_t>(colours.size()), 0};
    for (const Color& c : colours) {
        data.insert(data.end(), {c.r, c.g, c.b, 0});
    }
    std::vector<std::uint8_t> body = {'P', 'A', 'L', ' ', 'n', 'o', 't', 'e'};
    // The size says 3 although four bytes follow, because a RIFF chunk's padding is not counted in
    // its size. A reader that steps on by 3 alone lands on the padding byte and misses the "data"
    // chunk.
    le32(body, 3);
    body.insert(body.end(), {'a', 'b', 'c', 0}); // odd size, padded
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    le32(body, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
    // The outer size counts what follows it, from "PAL " on. With two colours data has 4 + 2 * 4 =
    // 12 bytes, body 4 + 12 + 8 + 12 = 36, and the whole file 44.
    le32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// A 4-bit BMP of 16 table colours whose pixels use indices up to 5 only.
std::vector<std::uint8_t> indexed_bmp() {
    BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.bit_count = 4;
    for (int i = 0; i < 16; ++i) {
        // Red is 16 times the index, so each entry tells its place in the table: entry 5 is (80,
        // 7, 200).
        spec.palette.push_back(Rgb{static_cast<std::uint8_t>(i * 16), 7, 200});
    }
    // Two rows of three pixels. The highest index is 5 and none is 4, yet the expected palette
    // holds entry 4 as well: the table is cut after the highest index used, and gaps below it
    // stay, so that indices keep their meaning.
    spec.pixels = {0, 5, 2, 1, 1, 3};
    return build_bmp(spec);
}

// Here end is the number of bytes taken off the tail, not a position, and it must not exceed the
// size. Sizes stored inside the bytes are left alone, so they then promise more than is there.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t end) {
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(end), bytes.end());
    return bytes;
}

// A 1-bit BMP of width 10 whose only set pixel is the last of its second byte's: entry 1 used.
std::vector<std::uint8_t> one_bit_bmp(bool set) {
    BmpSpec spec;
    spec.width = 10;
    spec.height = 1;
    spec.bit_count = 1;
    spec.palette = {Rgb{1, 2, 3}, Rgb{4, 5, 6}};
    spec.pixels.assign(10, 0);
    // Ten pixels of one bit take two bytes. Pixel 9 is the second highest bit of the second byte
    // (0x40), which a reader taking only the 10 / 8 = 1 full byte would miss. Without it index 0
    // alone is used, and the palette is one entry long.
    spec.pixels[9] = set ? 1 : 0;
    return build_bmp(spec);
}

struct ReadCase {
    // Shown in failure messages only; it plays no part in the reading.
    const char* what;
    // Serves both as the name given to the parser and as the name of the file written, so both
    // ways see the same extension.
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<PalEntry> entries;
};

class PaletteFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PaletteFileRead, GivesTheFileColoursInOrder) {
    const ReadCase& c = GetParam();
    Expected<std::vector<PalEntry>> parsed =
        parse_palette_file(c.bytes.data(), c.bytes.size(), c.name);
    // Ends the test on a refusal, since the next line dereferences the result and needs a value
    // there.
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.status().message();
    EXPECT_EQ(*parsed, c.entries) << c.what;
    // From a file, by its name, the same.
    TempDir dir;
    write_file(dir.file(c.name), c.bytes);
    Expected<std::vector<PalEntry>> loaded = load_palette_file(dir.file(c.name));
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.status().message();
    EXPECT_EQ(*loaded, c.entries) << c.what;
}

// The extension alone does not settle the format: .pal stands for both JASC and RIFF, and .txt for
// a GIMP palette in one case and a hex list in another. The two .act cases differ on trailing
// black: without a count it is dropped, while a count of 3 keeps two black entries. Black between
// other colours stays in both.
INSTANTIATE_TEST_SUITE_P(
    Table, PaletteFileRead,
    ::testing::Values(
        ReadCase{
            "gpl with header, comments, blank lines and names",
            "a.gpl",
            bytes_of("GIMP Palette\nName: Test\nColumns: 4\n#\n# a comment\n"
                     "255   0   0\tRed\n  0 128   0 Dark green\n\n 10\t20\t30\n"
                     "0 0 0\tvexa: reserved\n"),
            {colour(255, 0, 0), colour(0, 128, 0), colour(10, 20, 30), reserved_colour(0, 0, 0)}},
        ReadCase{"gpl with CRLF line ends, whatever the extension",
                 "a.txt",
                 bytes_of("GIMP Palette\r\nName: x\r\n1 2 3\r\n"),
                 {colour(1, 2, 3)}},
        ReadCase{"JASC",
                 "b.pal",
                 bytes_of("JASC-PAL\r\n0100\r\n3\r\n255 0 0\r\n0 255 0\r\n0 0 255\r\n"),
                 {colour(255, 0, 0), colour(0, 255, 0), colour(0, 0, 255)}},
        ReadCase{"JASC without a final line end",
                 "b.pal",
                 bytes_of("JASC-PAL\n0100\n1\n9 8 7"),
                 {colour(9, 8, 7)}},
        ReadCase{"RIFF",
                 "c.pal",
                 riff_palette({{1, 2, 3}, {250, 251, 252}}),
                 {colour(1, 2, 3), colour(250, 251, 252)}},
        ReadCase{"act of 768 bytes: the black after the last colour is dropped",
                 "d.act",
                 act_table({{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {12, 34, 56}}),
                 {colour(0, 0, 0), colour(255, 255, 255), colour(0, 0, 0), colour(12, 34, 56)}},
        ReadCase{"act of 772 bytes: the count as it stands",
                 "d.ACT",
                 act_table({{66, 77, 1}, {0, 0, 0}}, 3),
                 {colour(66, 77, 1), colour(0, 0, 0), colour(0, 0, 0)}},
        ReadCase{"hex list with both forms and comments",
                 "e.hex",
                 bytes_of("; a comment\nFF0000\n#00ff00\n# 123456 is a comment: a blank\n"
                          "#Palette name\n  0000Ff  \n"),
                 {colour(255, 0, 0), colour(0, 255, 0), colour(0, 0, 255)}},
        ReadCase{"hex list with a reserved mark",
                 "e.txt",
                 bytes_of("112233\n; vexa: reserved\n000000\n"),
                 {colour(0x11, 0x22, 0x33), reserved_colour(0, 0, 0)}},
        ReadCase{"indexed BMP: its table up to the highest index a pixel uses",
                 "f.bmp",
                 indexed_bmp(),
                 {colour(0, 7, 200), colour(16, 7, 200), colour(32, 7, 200), colour(48, 7, 200),
                  colour(64, 7, 200), colour(80, 7, 200)}},
        ReadCase{"1-bit BMP, the last pixel set",
                 "g.bmp",
                 one_bit_bmp(true),
                 {colour(1, 2, 3), colour(4, 5, 6)}},
        ReadCase{"1-bit BMP, no pixel set", "g.bmp", one_bit_bmp(false), {colour(1, 2, 3)}}),
    [](const ::testing::TestParamInfo<ReadCase>& param_info) {
        // GoogleTest allows only letters, digits and underscores in these names, so the text in
        // what, with its spaces, cannot serve.
        return std::to_string(param_info.index);
    });

struct RefusalCase {
    const char* what;
    const char* name;
    std::vector<std::uint8_t> bytes;
    Code code;
    std::uint32_t line;
};

class PaletteFileRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PaletteFileRefusal, NamesTheFileAndLine) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    write_file(dir.file(c.name), c.bytes);
    Expected<std::vector<PalEntry>> loaded = load_palette_file(dir.file(c.name));
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.status().code, c.code) << c.what << ": " << loaded.status().message();
    EXPECT_EQ(loaded.status().line, c.line) << c.what;
    // The status holds the whole path as it was passed in, while the message is only required to
    // contain the file's own name.
    EXPECT_EQ(loaded.status().name, dir.file(c.name)) << c.what;
    EXPECT_NE(loaded.status().message().find(c.name), std::string::npos) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PaletteFileRefusal,
    ::testing::Values(
        RefusalCase{"gpl component above 255", "a.gpl", bytes_of("GIMP Palette\n1 2 3\n1 256 3\n"),
                    Code::bad_palette_file, 3},
        RefusalCase{"gpl line of two numbers", "a.gpl", bytes_of("GIMP Palette\n#\n12 13\n"),
                    Code::bad_palette_file, 3},
        RefusalCase{"gpl without colours", "a.gpl", bytes_of("GIMP Palette\nName: none\n#\n"),
                    Code::empty_palette, 0},
        RefusalCase{"JASC truncated before its count's colours", "b.pal",
                    bytes_of("JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n"), Code::bad_palette_file, 6},
        RefusalCase{"JASC of another version", "b.pal", bytes_of("JASC-PAL\n0200\n1\n1 2 3\n"),
                    Code::bad_palette_file, 2},
        RefusalCase{"JASC count not a number", "b.pal", bytes_of("JASC-PAL\n0100\nthree\n"),
                    Code::bad_palette_file, 3},
        RefusalCase{"JASC colour with a fourth number", "b.pal",
                    bytes_of("JASC-PAL\n0100\n1\n1 2 3 4\n"), Code::bad_palette_file, 4},
        RefusalCase{"JASC lines beyond its count", "b.pal",
                    bytes_of("JASC-PAL\n0100\n1\n1 2 3\n4 5 6\n"), Code::bad_palette_file, 5},
        RefusalCase{"JASC of no colours", "b.pal", bytes_of("JASC-PAL\n0100\n0\n"),
                    Code::empty_palette, 0},
        RefusalCase{"RIFF cut short", "c.pal", cut(riff_palette({{1, 2, 3}, {4, 5, 6}}), 3),
                    Code::bad_palette_file, 0},
        RefusalCase{"act of another size", "d.act", std::vector<std::uint8_t>(700, 1),
                    Code::bad_palette_file, 0},
        RefusalCase{"act all black", "d.act", act_table({}), Code::empty_palette, 0},
        RefusalCase{"act count above 256", "d.act", act_table({{1, 1, 1}}, 257),
                    Code::bad_palette_file, 0},
        RefusalCase{"hex of five digits", "e.hex", bytes_of("FF0000\n\nFF000\n"),
                    Code::bad_palette_file, 3},
        RefusalCase{"hex of a name", "e.txt", bytes_of("red\n"), Code::bad_palette_file, 1},
        RefusalCase{"an empty file", "e.hex", {}, Code::empty_palette, 0},
        RefusalCase{"an empty gpl-named file", "e.gpl", {}, Code::empty_palette, 0},
        RefusalCase{"a file of no known kind", "f.dat", bytes_of("FF0000\n"),
                    Code::bad_palette_file, 0},
        RefusalCase{"a text palette beyond 1 MiB", "g.hex",
                    std::vector<std::uint8_t>(palette_text_limit + 1, '\n'), Code::palette_too_big,
                    0},
        RefusalCase{"a 24-bit BMP has no palette", "h.bmp", build_bmp(BmpSpec{}),
                    Code::bad_palette_file, 0}),
    [](const ::testing::TestParamInfo<RefusalCase>& param_info) {
        // The index changes when a case is put in before this one, so a filter that names a case
        // by number must then be adjusted.
        return std::to_string(param_info.index);
    });

TEST(PaletteFile, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    Expected<std::vector<PalEntry>> folder = load_palette_file(dir.path());
    ASSERT_FALSE(folder);
    // A folder is refused on opening, by the system's own word for it.
    EXPECT_TRUE(folder.status().code == Code::system_error ||
                folder.status().code == Code::not_regular_file);
#if !defined(_WIN32)
    // The device opens without error and reads as empty, so only a check of the file's kind gives
    // this code instead of empty_palette.
    Expected<std::vector<PalEntry>> device = load_palette_file("/dev/null");
    ASSERT_FALSE(device);
    EXPECT_EQ(device.status().code, Code::not_regular_file);
#endif
    Expected<std::vector<PalEntry>> missing = load_palette_file(dir.file("none.gpl"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.status().code, Code::system_error);
}

// Every format written gives back the colours, and the formats that hold a mark the reserved
// slots; the others give the reserved slot's colour as a plain one.
TEST(PaletteFile, SaveThenLoadGivesThePaletteBack) {
    // Black comes plain and reserved side by side, which shows that equal colours are not merged.
    // The list ends in plain black on purpose: a bare 768-byte .act would lose that entry on
    // loading, so the saved one has to carry its count.
    const std::vector<PalEntry> saved = {colour(0, 0, 0),          reserved_colour(0, 0, 0),
                                         colour(255, 254, 253),    colour(1, 2, 3),
                                         reserved_colour(9, 9, 9), colour(0, 0, 0)};
    struct Format {
        const char* name;
        // Whether the format can store the reserved mark.
        bool marks;
    };
    // The upper-case .PAL also checks that saving and loading ignore the extension's case.
    for (const Format format :
         {Format{"p.gpl", true}, Format{"p.PAL", false}, Format{"p.act", false},
          Format{"p.hex", true}, Format{"p.txt", true}}) {
        TempDir dir;
        ASSERT_TRUE(save_palette_file(saved, dir.file(format.name))) << format.name;
        Expected<std::vector<PalEntry>> loaded = load_palette_file(dir.file(format.name));
        ASSERT_TRUE(loaded) << format.name << ": " << loaded.status().message();
        std::vector<PalEntry> expected = saved;
        if (!format.marks) {
            // Only the mark is cleared. The slot stays with its colour, since dropping it would
            // shift the index of the entries after it.
            for (PalEntry& e : expected) {
                e.reserved = false;
            }
        }
        EXPECT_EQ(*loaded, expected) << format.name;
    }
}

TEST(PaletteFile, SaveRefusesAnUnknownExtensionAndWritesNothing) {
    TempDir dir;
    // Only the end of the last path component counts: .bak hides the .gpl before it, and the dot
    // in "dir.gpl/p" belongs to a folder. That folder does not exist, so getting bad_palette_name
    // rather than a system error shows the name is judged before anything is opened.
    for (const char* name : {"p.png", "p", "p.gpl.bak", "dir.gpl/p"}) {
        const Status status = save_palette_file({colour(1, 2, 3)}, dir.file(name));
        EXPECT_EQ(status.code, Code::bad_palette_name) << name;
        EXPECT_EQ(check_palette_file_name(dir.file(name)).code, Code::bad_palette_name) << name;
        EXPECT_FALSE(file_exists(dir.file(name))) << name;
    }
    // The check looks at the name alone, in either letter case; no such file is made here.
    EXPECT_TRUE(check_palette_file_name("a.Gpl"));
}

} // namespace
} // namespace vexa::test
