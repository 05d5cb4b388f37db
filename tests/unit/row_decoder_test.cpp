// SPDX-License-Identifier: MIT
// The rows of the input: row lengths, each depth's decoding of hand-built rows read through the
// BMP source, and repeated passes over one file.

#include "api/run.hpp"
#include "bmp/bmp_input.hpp"
#include "model/rows.hpp"
#include "model/run_context.hpp"
#include "platform/streams.hpp"
#include "support/bmp_builder.hpp"
#include "support/hbmp_support.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <stdexcept>

namespace vexa::test {

namespace {

// The palette entry i of the tests. The casts wrap: entry 16 has red 257, stored as 1, green 111
// and blue 592 & 255 = 80. Red is odd for every i, so no entry is black and none can be mistaken
// for the colour of an index beyond the palette.
Rgb colour_of(int i) {
    return Rgb{static_cast<std::uint8_t>(i * 16 + 1), static_cast<std::uint8_t>(255 - i * 9),
               static_cast<std::uint8_t>((i * 37) & 255)};
}

// An index's colour, or black for one the palette does not have.
Rgb entry_or_black(std::uint32_t index, int pal_size) {
    // With 12 colours, index 11 gives colour_of(11) and index 12 gives black.
    return static_cast<int>(index) < pal_size ? colour_of(static_cast<int>(index)) : Rgb{0, 0, 0};
}

// Any depth other than 1, 4 and 8 falls to bgr8; the tests here pass only 24 for that.
PixelFormat format_of(std::int16_t bits) {
    switch (bits) {
    case 1:
        return PixelFormat::index1;
    case 4:
        return PixelFormat::index4;
    case 8:
        return PixelFormat::index8;
    default:
        return PixelFormat::bgr8;
    }
}

// Decodes one row of the input record's width, the three components of each pixel in turn;
// in runs of 8 pixels when asked, each starting where a thread's share of a row may start.
std::vector<std::int16_t> decode_row(const RunContext& run, const std::uint8_t* row, bool ycc,
                                     bool in_runs) {
    const RowDecoder decode = select_row_decoder(run.in_format, ycc);
    const auto width = static_cast<std::uint32_t>(run.in_image.width);
    // Filled with -1, which no RGB component can be, so a pixel the decoder leaves out shows up in
    // the comparison.
    std::vector<std::int16_t> c1(width, -1);
    std::vector<std::int16_t> c2(width, -1);
    std::vector<std::int16_t> c3(width, -1);
    // Eight pixels fill one byte at 1 bit and four bytes at 4 bits, so each run starts on a byte
    // boundary at every depth.
    const std::uint32_t step = in_runs ? 8 : width;
    for (std::uint32_t first = 0; first < width; first += step) {
        // The last run is cut to what is left: width 9 gives a run of 8 and a run of 1, and
        // nothing is written beyond the vectors.
        const std::uint32_t count = width - first < step ? width - first : step;
        // The decoder gets the start of the row and finds the run by first, while the output
        // pointers are already moved to the run's first pixel.
        decode(run.in_image, row, first, count, &c1[first], &c2[first], &c3[first]);
    }
    std::vector<std::int16_t> pixels;
    for (std::uint32_t x = 0; x < width; ++x) {
        pixels.insert(pixels.end(), {c1[x], c2[x], c3[x]});
    }
    return pixels;
}

} // namespace

// Row lengths and padding for the first widths at every depth, and for wide images.
TEST(RowDecoderRows, RowBytesAndPadding) {
    // The bytes are the width times the depth in bits, rounded up to whole bytes; the padding
    // fills them up to a multiple of four. At 4 bits, width 5 is 20 bits, so 3 bytes and 1 of
    // padding.
    struct Case {
        std::int16_t bits;
        std::int32_t width;
        std::int64_t bytes;
        std::int16_t padding;
    };
    // The last width at 24 bits makes a row of 3000000003 bytes, more than a signed 32-bit number
    // holds, so the lengths must be computed in 64 bits; 3000000003 leaves 3 when divided by four,
    // hence 1 byte of padding.
    const std::vector<Case> cases = {
        {1, 1, 1, 3},
        {1, 2, 1, 3},
        {1, 3, 1, 3},
        {1, 4, 1, 3},
        {1, 5, 1, 3},
        {1, 6, 1, 3},
        {1, 7, 1, 3},
        {1, 8, 1, 3},
        {1, 9, 2, 2},
        {4, 1, 1, 3},
        {4, 2, 1, 3},
        {4, 3, 2, 2},
        {4, 4, 2, 2},
        {4, 5, 3, 1},
        {4, 6, 3, 1},
        {4, 7, 4, 0},
        {4, 8, 4, 0},
        {4, 9, 5, 3},
        {8, 1, 1, 3},
        {8, 2, 2, 2},
        {8, 3, 3, 1},
        {8, 4, 4, 0},
        {8, 5, 5, 3},
        {8, 6, 6, 2},
        {8, 7, 7, 1},
        {8, 8, 8, 0},
        {8, 9, 9, 3},
        {24, 1, 3, 1},
        {24, 2, 6, 2},
        {24, 3, 9, 3},
        {24, 4, 12, 0},
        {24, 5, 15, 1},
        {24, 6, 18, 2},
        {24, 7, 21, 3},
        {24, 8, 24, 0},
        {24, 9, 27, 1},
        {1, 32, 4, 0},
        {1, 65537, 8193, 3},
        {4, 40001, 20001, 3},
        {8, 32769, 32769, 3},
        {24, 1000000001, 3000000003, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, width " + std::to_string(c.width));
        EXPECT_EQ(row_bytes(c.bits, c.width), c.bytes);
        EXPECT_EQ(row_padding(c.bytes), c.padding);
        // A row in memory is as long as a stored row without its padding.
        EXPECT_EQ(row_size(format_of(c.bits), static_cast<std::uint32_t>(c.width)),
                  static_cast<std::size_t>(c.bytes));
    }
}

// Each depth's rows laid out by hand, read through the BMP source and decoded in both colour
// forms: bit 7 first at 1 bit, the high nibble first at 4 bits, blue-green-red at 24 bits; the
// row's unused bits are dropped, its padding is skipped, and an index the palette lacks reads
// as black.
TEST(RowDecoderRows, HandBuiltRows) {
    // The pixels are listed in the order of the stored rows, not from the top of the picture,
    // because they are compared with the rows as the source serves them.
    struct Case {
        const char* what;
        std::int16_t bits;
        std::int32_t width;
        int pal_size;
        std::int64_t row_bytes;
        std::vector<std::vector<std::uint8_t>> rows; // stored rows with their padding
        std::vector<std::uint32_t> pixels;           // indices, or 0xRRGGBB at 24 bits
    };
    // In the first case 0xA5 is 10100101, the first eight pixels, and the top bit of 0x80 is the
    // ninth; two bytes of padding follow. The second row ends in 0x7F, whose top bit is 0 and
    // whose seven unused bits are all set, so a decoder that used them would show. At 24 bits the
    // stored bytes 0x30, 0x20, 0x10 are the pixel 0x102030.
    const std::vector<Case> cases = {
        {"1 bit, width 9",
         1,
         9,
         2,
         2,
         {{0xA5, 0x80, 0xFF, 0xFF}, {0x3C, 0x7F, 0xFF, 0xFF}},
         {1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0}},
        {"1 bit, width 3",
         1,
         3,
         2,
         1,
         {{0xDF, 0xFF, 0xFF, 0xFF}, {0x5F, 0xFF, 0xFF, 0xFF}},
         {1, 1, 0, 0, 1, 0}},
        {"1 bit, width 32, no padding",
         1,
         32,
         2,
         4,
         {{0x80, 0x00, 0x00, 0x01}, {0xFF, 0xFF, 0xFF, 0xFE}},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"1 bit, index 1 beyond a one-colour palette",
         1,
         2,
         1,
         1,
         {{0x40, 0x00, 0x00, 0x00}},
         {0, 1}},
        {"4 bits, width 1", 4, 1, 16, 1, {{0x2F, 0xFF, 0xFF, 0xFF}, {0xF2, 0, 0, 0}}, {2, 15}},
        {"4 bits, width 5, indices beyond a 12-colour palette",
         4,
         5,
         12,
         3,
         {{0x12, 0x34, 0x5F, 0xFF}, {0xAB, 0xCD, 0xE7, 0xFF}},
         {1, 2, 3, 4, 5, 10, 11, 12, 13, 14}},
        {"4 bits, width 4",
         4,
         4,
         16,
         2,
         {{0x01, 0x23, 0xFF, 0xFF}, {0xFE, 0xDC, 0x00, 0x00}},
         {0, 1, 2, 3, 15, 14, 13, 12}},
        {"8 bits, width 5, indices beyond an 8-colour palette",
         8,
         5,
         8,
         5,
         {{0, 1, 200, 255, 7, 0xFF, 0xFF, 0xFF}},
         {0, 1, 200, 255, 7}},
        {"8 bits, width 4",
         8,
         4,
         256,
         4,
         {{9, 8, 7, 6}, {250, 251, 252, 253}},
         {9, 8, 7, 6, 250, 251, 252, 253}},
        {"24 bits, width 1",
         24,
         1,
         0,
         3,
         {{0x30, 0x20, 0x10, 0xFF}, {0xFF, 0x00, 0x80, 0xFF}},
         {0x102030, 0x8000FF}},
        {"24 bits, width 4",
         24,
         4,
         0,
         12,
         {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
         {0x030201, 0x060504, 0x090807, 0x0C0B0A}},
        {"24 bits, width 3",
         24,
         3,
         0,
         9,
         {{0, 0, 255, 0, 255, 0, 255, 0, 0, 0xAA, 0xBB, 0xCC}},
         {0xFF0000, 0x00FF00, 0x0000FF}},
    };
    for (const Case& c : cases) {
        // The header and colour table of a file of this shape, then the rows as laid out.
        BmpSpec spec;
        spec.bit_count = static_cast<std::uint16_t>(c.bits);
        spec.width = c.width;
        spec.height = static_cast<std::int32_t>(c.rows.size());
        for (int i = 0; i < c.pal_size; ++i) {
            spec.palette.push_back(colour_of(i));
        }
        std::vector<std::uint8_t> bytes = build_bmp(spec);
        // File header of 14 bytes and information header of 40, then four bytes for each palette
        // entry: with two colours the rows start at 62.
        const std::size_t offset = 54 + 4 * spec.palette.size();
        // Cuts off whatever build_bmp put after the colour table, so that the pixel data is
        // exactly the rows laid out above, with their own padding bytes.
        bytes.resize(offset);
        for (const auto& row : c.rows) {
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
        for (const bool ycc : {false, true}) {
            for (const bool in_runs : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (ycc ? ", Ycc" : ", RGB") +
                             (in_runs ? ", runs of 8" : ", whole rows"));
                InStream in;
                in.open_memory(bytes.data(), bytes.size(), "rows.bmp");
                BmpSource source;
                RunContext run;
                std::vector<std::uint32_t> got;
                const Outcome o = capture_run([&] {
                    Status status = source.open(in);
                    if (status) {
                        // decode_row takes the input format and the image record from run, so the
                        // run has to be loaded before any row is decoded.
                        status = load_source(run, source.info());
                    }
                    if (!status) {
                        return status;
                    }
                    const std::size_t size = row_size(source.info().format, source.info().width);
                    EXPECT_EQ(static_cast<std::int64_t>(size), c.row_bytes);
                    for (std::size_t row = 0; status && row < c.rows.size(); ++row) {
                        const std::int64_t start = in.tell();
                        std::vector<std::uint8_t> stored(size);
                        status = source.read_row(stored.data());
                        // The source must step over the whole stored row although the buffer gets
                        // only its pixel bytes: at 8 bits and width 5 it delivers 5 bytes and
                        // moves on by 8.
                        EXPECT_EQ(in.tell() - start, static_cast<std::int64_t>(c.rows[row].size()))
                            << "row " << row;
                        for (const std::int16_t v : decode_row(run, stored.data(), ycc, in_runs)) {
                            // Kept as the low 16 bits, as the expected values are, so a negative
                            // component compares the same on both sides: -1 is 0xFFFF in both.
                            got.push_back(static_cast<std::uint32_t>(v & 0xFFFF));
                        }
                    }
                    return status;
                });
                ASSERT_FALSE(o.ended) << sjis_to_utf8(o.err);
                std::vector<std::uint32_t> want;
                for (const std::uint32_t p : c.pixels) {
                    const Rgb rgb = c.bits == 24 ? Rgb{static_cast<std::uint8_t>(p >> 16),
                                                       static_cast<std::uint8_t>(p >> 8),
                                                       static_cast<std::uint8_t>(p)}
                                                 : entry_or_black(p, c.pal_size);
                    if (!ycc) {
                        want.insert(want.end(), {rgb.r, rgb.g, rgb.b});
                    } else {
                        // The expected values come from converting the single colour, so the
                        // decoder must agree with ycc_of for every pixel, black ones included. The
                        // order is y, cr, cb, with cr before cb, as decode_row lays out the three
                        // components.
                        const Ycc3 converted = ycc_of(rgb);
                        for (const int v : {converted.y, converted.cr, converted.cb}) {
                            want.push_back(static_cast<std::uint32_t>(v) & 0xFFFF);
                        }
                    }
                }
                EXPECT_EQ(got, want);
            }
        }
    }
}

// Passes over a whole file, each after a rewind of the source, deliver the same pixels every time,
// odd widths at 1 and 4 bits included; the unused bits of each row are set to show that they
// are dropped, and the colour tables are smaller than the indices used.
TEST(RowDecoderPasses, RewindGivesSamePixels) {
    // A negative height stands for rows stored from the top down; the count of pixels and the
    // loops over the rows use its absolute value.
    struct Case {
        std::uint16_t bits;
        std::int32_t width;
        std::int32_t height;
        int colours;
    };
    // Ten colours at 4 bits leave the indices 10 to 15 without an entry, and 20 colours at 8 bits
    // leave 20 to 255; the tables at 1 bit, and the one of 16 colours at 4 bits, cover every
    // index.
    const std::vector<Case> cases = {
        {1, 9, 3, 2},  {1, 13, -3, 2}, {1, 1, 2, 2},   {4, 5, 3, 10},  {4, 7, -3, 10},
        {4, 1, 2, 16}, {8, 5, 3, 20},  {8, 6, -2, 20}, {24, 3, -3, 0}, {24, 1, 2, 0},
    };
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    // A fixed seed makes each run of the test use the same pixels. It is carried from case to
    // case, so a case put in the middle changes the pixels of those after it.
    std::uint32_t seed = 12345;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        BmpSpec spec;
        spec.bit_count = c.bits;
        spec.width = c.width;
        spec.height = c.height;
        for (int i = 0; i < c.colours; ++i) {
            spec.palette.push_back(colour_of(i));
        }
        const std::size_t count =
            static_cast<std::size_t>(c.width) * static_cast<std::size_t>(std::abs(c.height));
        // The largest value of the depth: 1 at 1 bit, 15 at 4 bits, 255 at 8 bits.
        const std::uint32_t mask = c.bits == 24 ? 0xFFFFFF : (1u << c.bits) - 1;
        std::vector<Rgb> want;
        for (std::size_t k = 0; k < count; ++k) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat quickly, the lowest simply alternating
            // between 0 and 1, which would make a plain stripe at 1 bit; so the value is taken
            // from bit 8 up.
            const std::uint32_t v = (seed >> 8) & mask;
            // The file's pixels and the expected colours are filled side by side, in the order in
            // which the rows are stored, whichever sign the height has.
            spec.pixels.push_back(v);
            want.push_back(c.bits == 24 ? Rgb{static_cast<std::uint8_t>(v >> 16),
                                              static_cast<std::uint8_t>(v >> 8),
                                              static_cast<std::uint8_t>(v)}
                                        : entry_or_black(v, c.colours));
        }
        // Padding that is not zero, so that bytes of it taken for pixels could show in the
        // comparison.
        spec.padding_byte = 0xA5;
        std::vector<std::uint8_t> bytes = build_bmp(spec);
        // Set the unused low bits of each row's last byte.
        const std::size_t row = bmp_row_bytes(c.width, c.bits);
        // At 1 bit, width 13 takes two bytes and leaves 16 - 13 = 3 bits unused; at 8 and 24 bits
        // nothing is left over.
        const std::size_t unused =
            row * 8 - static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.bits);
        for (std::size_t r = 0; r < static_cast<std::size_t>(std::abs(c.height)); ++r) {
            // The row length without padding finds the last pixel byte, the stride finds the row.
            // For row 1 of the picture at 4 bits, width 5 and 10 colours, this is 54 + 40 + 4 + 3
            // - 1 = 100.
            const std::size_t last =
                54 + 4 * spec.palette.size() + r * bmp_stride(c.width, c.bits) + row - 1;
            // Three unused bits give the mask 7; with none the mask is 0 and the byte stays as it
            // is. Pixels sit in the high bits, so they are not touched.
            bytes[last] = static_cast<std::uint8_t>(bytes[last] | ((1u << unused) - 1));
        }
        write_file(path, bytes);

        // The middle pass decodes to Ycc and the outer two to RGB, so the third also shows that a
        // pass in the other colour form leaves nothing behind.
        std::vector<std::vector<std::int16_t>> passes(3);
        std::vector<std::int64_t> ends;
        InStream in;
        ASSERT_TRUE(in.open(path.c_str()));
        BmpSource source;
        RunContext run;
        const Outcome o = capture_run([&] {
            Status status = source.open(in);
            if (status) {
                status = load_source(run, source.info());
            }
            std::vector<std::uint8_t> stored(row_size(source.info().format, source.info().width));
            for (std::size_t pass = 0; status && pass < passes.size(); ++pass) {
                status = source.rewind();
                for (std::uint32_t y = 0; status && y < source.info().height; ++y) {
                    status = source.read_row(stored.data());
                    const std::vector<std::int16_t> pixels =
                        decode_row(run, stored.data(), pass == 1, false);
                    passes[pass].insert(passes[pass].end(), pixels.begin(), pixels.end());
                }
                // Where the pass stopped; compared below with the file's size, which also proves
                // that the padding of the last row was consumed.
                ends.push_back(in.tell());
            }
            return status;
        });
        // Checked before the comparisons, since a run that ended early leaves passes with rows
        // missing.
        ASSERT_FALSE(o.ended) << sjis_to_utf8(o.err);
        std::vector<std::int16_t> want_rgb;
        std::vector<std::int16_t> want_ycc;
        for (const Rgb& p : want) {
            want_rgb.insert(want_rgb.end(), {p.r, p.g, p.b});
            const Ycc3 y = ycc_of(p);
            want_ycc.insert(want_ycc.end(),
                            {static_cast<std::int16_t>(y.y), static_cast<std::int16_t>(y.cr),
                             static_cast<std::int16_t>(y.cb)});
        }
        EXPECT_EQ(passes[0], want_rgb);
        EXPECT_EQ(passes[1], want_ycc);
        EXPECT_EQ(passes[2], want_rgb);
        for (const std::int64_t end : ends) {
            EXPECT_EQ(end, static_cast<std::int64_t>(bytes.size())) << "a pass reads every byte";
        }
    }
}

} // namespace vexa::test
