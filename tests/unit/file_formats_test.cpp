// SPDX-License-Identifier: MIT
// The table of file formats: which reader a file's first bytes choose and which writer an
// output name, and the library's file functions on top of it.
#include "formats/file_formats.hpp"
#include "formats/pnm/pnm_source.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vexa::Code;

// Copies the characters one for one. A std::string made from a plain literal ends before the
// literal's first zero byte, so the cases that need a zero inside pass their length to the
// constructor, as std::string("\xFF\xD8\x00", 3) does.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Binary mode keeps 0x0A and 0x0D bytes from being translated on platforms that do so. A file that
// can't be opened reads as an empty vector, so a comparison with expected content still fails.
std::vector<std::uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks for an exact, case-sensitive match among the names the library lists. The tests ask it
// before they expect a format by name, so they also hold where the library doesn't list that
// format.
bool built_with(const char* format) {
    for (const std::string& name : vexa::image_formats()) {
        if (name == format) {
            return true;
        }
    }
    return false;
}

TEST(FileFormats, TheFirstBytesChooseTheReader) {
    struct Case {
        const char* what;
        std::string head;
        const char* format;
    };
    const Case cases[] = {
        {"BMP signature", "BM\x36\x00", "BMP"},
        {"PNG signature", std::string("\x89PNG\r\n\x1A\n", 8), "PNG"},
        {"JPEG start of image and a marker", "\xFF\xD8\xFF\xE0", "JPEG"},
        {"raw PPM", "P6\n3 2\n255\n", "PNM"},
        {"plain PBM with a comment at once", "P1# x\n", "PNM"},
        {"PGM with a tab", "P5\t1 1 255 ", "PNM"},
        // Anything else goes to the BMP reader, which refuses it as before.
        {"empty", "", "BMP"},
        {"a lone B", "B", "BMP"},
        {"JPEG start without a marker", std::string("\xFF\xD8\x00", 3), "BMP"},
        {"P7 (PAM)", "P7\nWIDTH", "BMP"},
        {"P6 run into the width", "P63 2 255", "BMP"},
        {"P0", "P0 1 1", "BMP"},
        {"text", "hello", "BMP"},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> head = bytes_of(c.head);
        // A format that isn't listed falls back to BMP like any unknown head: without PNG in the
        // list, the PNG signature must choose the BMP entry.
        const char* want = built_with(c.format) ? c.format : "BMP";
        EXPECT_STREQ(vexa::input_format(head.data(), head.size()).name, want) << c.what;
    }
}

TEST(FileFormats, TheOutputNameChoosesTheWriter) {
    struct Case {
        const char* name;
        const char* format;
    };
    // Only the ending after the last dot counts, in either case, and a dot in a folder name has no
    // effect. The dot is required, so "png" alone gives BMP, while ".png" is enough. PNM has a
    // reader here but no writer chosen by name, so "out.ppm" gives BMP too.
    const Case cases[] = {
        {"out.png", "PNG"}, {"OUT.PNG", "PNG"}, {"dir.bmp/a.Png", "PNG"},
        {".png", "PNG"},    {"out.bmp", "BMP"}, {"out.png.bmp", "BMP"},
        {"png", "BMP"},     {"out.pn", "BMP"},  {"out.jpg", "BMP"},
        {"out.ppm", "BMP"}, {"", "BMP"},        {"out.pngx", "BMP"},
    };
    for (const Case& c : cases) {
        const char* want = built_with(c.format) ? c.format : "BMP";
        EXPECT_STREQ(vexa::output_format(c.name).name, want) << c.name;
        // Each name must lead to an entry that can write, including those that fall back to BMP.
        EXPECT_NE(vexa::output_format(c.name).sink, nullptr) << c.name;
    }
}

// Worked cases: 1 of 2 is 127.5 and goes up to 128; 2 of 1000 is 0.51 and gives 1. A sample above
// its maxval, 300 of 255, stops at 255. For maxval 65535, 0x12FF must give its high byte 0x12,
// where rounding 18.92 would give 0x13.
TEST(FileFormats, PnmSamplesScaleByTheirMaxval) {
    struct Case {
        std::uint32_t value;
        std::uint32_t maxval;
        std::uint8_t want;
    };
    // round(v x 255 / maxval), halves up; 255 as it is; 65535 by the high byte.
    const Case cases[] = {
        {0, 1, 0},
        {1, 1, 255},
        {7, 15, 119},
        {8, 15, 136},
        {1, 2, 128},
        {50, 100, 128},
        {49, 100, 125},
        {200, 255, 200},
        {255, 255, 255},
        {300, 255, 255},
        {0x12FF, 65535, 0x12},
        {0xFFFF, 65535, 255},
        {0x807F, 65535, 0x80},
        {1000, 1000, 255},
        {999, 1000, 255},
        {2, 1000, 1},
        {500, 1000, 128},
        {65534, 65534, 255},
        {32767, 65534, 128},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vexa::scale_pnm_sample(c.value, c.maxval), c.want)
            << c.value << " of " << c.maxval;
    }
}

TEST(FileFormats, ReadImageTakesEveryPnmKindAsItsBmpWould) {
    struct Case {
        const char* what;
        std::string file;
        vexa::PixelFormat format;
        std::size_t palette;
        std::vector<std::uint8_t> rows; // from the top down
    };
    // Plain PBM row 1 0 1 turns into indices 0 1 0, stored as 0100 0000, or 0x40, with the unused
    // bits zero. A raw row is inverted as whole bytes, so 0xA0 becomes 0x5F and its unused bits
    // end up as ones. In the PGM of maxval 4, sample 1 scales from 63.75 to 64. The 16-bit samples
    // come high byte first, so 0x12 0x34 gives 0x12. Rows carry no padding to 4 bytes.
    const Case cases[] = {
        // A PBM's 1 is black, index 0 of the 1-bit palette; rows are packed from the high bit.
        {"plain PBM", "P1\n3 2\n1 0 1\n010\n", vexa::PixelFormat::index1, 2, {0x40, 0xA0}},
        {"raw PBM",
         std::string("P4\n3 2\n\xA0\x40", 9),
         vexa::PixelFormat::index1,
         2,
         {0x5F, 0xBF}},
        {"plain PGM, maxval 4", "P2 2 1 4 1 4", vexa::PixelFormat::index8, 256, {64, 255}},
        {"raw PGM with comments",
         "P5\n#a\n2 #b\n1\n255\n\x10\x20",
         vexa::PixelFormat::index8,
         256,
         {0x10, 0x20}},
        {"plain PPM", "P3 1 2 255 1 2 3\n4 5 6", vexa::PixelFormat::rgb8, 0, {1, 2, 3, 4, 5, 6}},
        {"raw 16-bit PPM",
         std::string("P6 1 1 65535\n\x12\x34\xAB\xCD\x00\xFF", 19),
         vexa::PixelFormat::rgb8,
         0,
         {0x12, 0xAB, 0x00}},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> data = bytes_of(c.file);
        vexa::Expected<vexa::Image> image = vexa::read_image(data.data(), data.size(), "in.pnm");
        ASSERT_TRUE(image) << c.what << ": " << image.status().message();
        EXPECT_EQ(image->format, c.format) << c.what;
        // The order is bottom_up for these files even though the pixels compared below start with
        // the top row.
        EXPECT_EQ(image->order, vexa::RowOrder::bottom_up) << c.what;
        EXPECT_EQ(image->palette.size(), c.palette) << c.what;
        EXPECT_EQ(image->pixels, c.rows) << c.what;
    }
}

TEST(FileFormats, ReadImageRefusesWhatNoFormatTakes) {
    struct Case {
        const char* what;
        std::string file;
        Code code;
    };
    // Data that no signature claims reaches the BMP reader and ends as not_bmp. A faulty header or
    // a character that can't belong to a sample gives bad_pnm, even right after the last digit
    // needed, as in "2x". Well-formed data that runs out gives pixel_data_short: the raw PGM has 3
    // of its 4 bytes.
    const Case cases[] = {
        {"empty", "", Code::not_bmp},
        {"text", "hello world", Code::not_bmp},
        {"PNM without height", "P5 3\n", Code::bad_pnm},
        {"PNM of width 0", "P5 0 3 255\n", Code::bad_pnm},
        {"PNM with a letter in a sample", "P2 2 1 255 1 q", Code::bad_pnm},
        {"PNM sample after a digit", "P2 2 1 255 1 2x", Code::bad_pnm},
        {"raw PNM cut short", "P5 2 2 255\n\x01\x02\x03", Code::pixel_data_short},
        {"plain PNM cut short", "P3 1 1 255 1 2", Code::pixel_data_short},
        {"plain PBM cut short", "P1 2 2 1 0 1", Code::pixel_data_short},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> data = bytes_of(c.file);
        vexa::Expected<vexa::Image> image = vexa::read_image(data.data(), data.size(), "in.x");
        ASSERT_FALSE(image) << c.what;
        EXPECT_EQ(image.status().code, c.code) << c.what << ": " << image.status().message();
        // The status carries the name passed to read_image, which a message can then show for data
        // that came from memory.
        EXPECT_EQ(image.status().name, "in.x") << c.what;
    }
}

// A result written by name: a PNG holds the palette's colours at the indices, read back through
// the same table; any other name gets exactly the BMP that encode_bmp makes.
TEST(FileFormats, WriteImageFileChoosesTheFormatByName) {
    vexa::Reduced reduced;
    reduced.width = 3;
    reduced.height = 2;
    reduced.bit = 4;
    reduced.palette = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
    // One byte per pixel, row by row, whatever the bit depth. Swapping the two rows would give 2 1
    // 0 0 1 2, so a flipped picture fails the comparison below.
    reduced.indices = {0, 1, 2, 2, 1, 0};
    vexa::test::TempDir folder;
    ASSERT_TRUE(vexa::write_image_file(reduced, folder.file("out.bmp")));
    EXPECT_EQ(slurp(folder.file("out.bmp")), vexa::encode_bmp(reduced));
    ASSERT_TRUE(vexa::write_image_file(reduced, folder.file("OUT.jpg")));
    EXPECT_EQ(slurp(folder.file("OUT.jpg")), vexa::encode_bmp(reduced));
    if (built_with("PNG")) {
        ASSERT_TRUE(vexa::write_image_file(reduced, folder.file("out.PNG")));
        const std::vector<std::uint8_t> png = slurp(folder.file("out.PNG"));
        // This has to stop the test, since memcmp below reads from the buffer.
        ASSERT_GE(png.size(), 8u);
        EXPECT_EQ(std::memcmp(png.data(), "\x89PNG", 4), 0);
        vexa::Expected<vexa::Image> back = vexa::read_image_file(folder.file("out.PNG"));
        ASSERT_TRUE(back) << back.status().message();
        ASSERT_EQ(back->format, vexa::PixelFormat::rgb8);
        // 3 x 2 pixels of 3 bytes each; the loop below reads up to index 17.
        ASSERT_EQ(back->pixels.size(), 18u);
        for (std::size_t i = 0; i < 6; ++i) {
            const vexa::Color& want = reduced.palette[reduced.indices[i]];
            EXPECT_EQ(back->pixels[3 * i], want.r) << i;
            EXPECT_EQ(back->pixels[3 * i + 1], want.g) << i;
            EXPECT_EQ(back->pixels[3 * i + 2], want.b) << i;
        }
    }
    // A result that describes no picture leaves an existing file as it was, whatever the format.
    vexa::Reduced spoilt = reduced;
    // The palette has three colours, so index 7 points beyond it.
    spoilt.indices[0] = 7;
    for (const char* name : {"keep.png", "keep.bmp"}) {
        {
            // The inner block closes the stream, so "kept" is in the file before write_image_file
            // is called on the same name.
            std::ofstream keep(folder.file(name), std::ios::binary);
            keep << "kept";
        }
        EXPECT_EQ(vexa::write_image_file(spoilt, folder.file(name)).code, Code::bad_picture);
        EXPECT_EQ(slurp(folder.file(name)), bytes_of("kept")) << name;
    }
}

// A file read whole and row by row gives the same rows, and a bottom-up source's rows come
// bottom first.
TEST(FileFormats, OpenImageSourceServesTheRowsOfReadImageFile) {
    vexa::test::TempDir folder;
    // The samples run from 1 to 18, so no zero byte ends the string early.
    const std::string pnm = "P6 2 3 255\n"
                            "\x01\x02\x03\x04\x05\x06"
                            "\x07\x08\x09\x0A\x0B\x0C"
                            "\x0D\x0E\x0F\x10\x11\x12";
    for (const char* name : {"plain.x", "raw.x"}) {
        std::string text = pnm;
        if (std::strcmp(name, "plain.x") == 0) {
            text = "P3 2 3 255\n1 2 3 4 5 6\n7 8 9 10 11 12\n13 14 15 16 17 18\n";
        }
        {
            std::ofstream out(folder.file(name), std::ios::binary);
            out << text;
        }
        vexa::Expected<vexa::Image> whole = vexa::read_image_file(folder.file(name));
        ASSERT_TRUE(whole) << name << ": " << whole.status().message();
        EXPECT_EQ(whole->pixels, std::vector<std::uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                            13, 14, 15, 16, 17, 18}))
            << name;
        vexa::Expected<std::unique_ptr<vexa::RowSource>> source =
            vexa::open_image_source(folder.file(name));
        ASSERT_TRUE(source) << name;
        // The second pass shows that rewind goes back to the first row after the last one has been
        // read.
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_TRUE((*source)->rewind());
            for (int k = 0; k < 3; ++k) {
                std::uint8_t row[6];
                ASSERT_TRUE((*source)->read_row(row));
                // The first samples of the rows are 1, 7 and 13 from the top down, so bottom first
                // they come as 13, 7 and 1 for k = 0, 1 and 2.
                EXPECT_EQ(row[0], 13 - 6 * k) << name << " row " << k;
            }
        }
    }
}

} // namespace
