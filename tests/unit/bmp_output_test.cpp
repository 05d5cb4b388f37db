// SPDX-License-Identifier: MIT
// The output file: header fields and sizes, the palette, the packing of each depth, a top-down
// image kept top down, and a write that does not reach the disk.

#include "bmp/bmp_output.hpp"
#include "support/bmp_builder.hpp"
#include "support/hbmp_support.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace vexa::test {

namespace {

Rgb palette_colour(int i) {
    return Rgb{static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3),
               static_cast<std::uint8_t>(i * 7 + 1)};
}

} // namespace

// The header's computed and fixed fields, and the palette right after it, for a set of sizes
// worked out by hand: padded row length x |height|, 54 + 4 x palette, and their sum.
TEST(BmpOutputHeader, FieldsAndPalette) {
    struct Case {
        std::int16_t bits;
        std::int32_t width;
        std::int32_t height;
        std::int16_t pal_size;
        std::uint32_t image_size;
        std::uint32_t offset;
        std::uint32_t file_size;
    };
    const std::vector<Case> cases = {
        {1, 10, 2, 2, 8, 62, 70},
        {4, 3, 2, 16, 8, 118, 126},
        {8, 5, 3, 64, 24, 310, 334},
        {4, 640, 480, 16, 153600, 118, 153718},
        {1, 1, 1, 2, 4, 62, 66},
        {4, 5, 1, 3, 4, 66, 70},
        {8, 7, 0, 40, 0, 214, 214},
        // Top down: the height keeps its sign, the sizes count |height| rows.
        {1, 10, -2, 2, 8, 62, 70},
        {4, 3, -2, 16, 8, 118, 126},
        {8, 5, -3, 64, 24, 310, 334},
        // Wider than 16 bits could count.
        {8, 40000, 3, 17, 120000, 122, 120122},
        {1, 65537, 2, 2, 16392, 62, 16454},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " x " +
                     std::to_string(c.height) + ", palette " + std::to_string(c.pal_size));
        OutputFormat format;
        format.bit = c.bits;
        format.width = static_cast<std::uint32_t>(c.width);
        format.height = c.height;
        format.pal_size = c.pal_size;
        std::vector<Color> palette;
        for (int i = 0; i < c.pal_size; ++i) {
            const Rgb p = palette_colour(i);
            palette.push_back(Color{p.r, p.g, p.b});
        }
        Bytes out;
        BmpSink sink(out);
        const Outcome o = capture_run([&] { return sink.begin(format, palette); });
        EXPECT_FALSE(o.ended) << sjis_to_utf8(o.err);
        const std::vector<std::uint8_t>& b = out.bytes;
        ASSERT_EQ(b.size(), 54u + 4u * static_cast<std::size_t>(c.pal_size));
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(get_le32(b, 2), c.file_size);
        EXPECT_EQ(get_le32(b, 6), 0u);
        EXPECT_EQ(get_le32(b, 10), c.offset);
        EXPECT_EQ(get_le32(b, 14), 40u);
        EXPECT_EQ(get_le32(b, 18), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(get_le32(b, 22), static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(get_le16(b, 26), 1u);
        EXPECT_EQ(get_le16(b, 28), static_cast<std::uint16_t>(c.bits));
        EXPECT_EQ(get_le32(b, 30), 0u);
        EXPECT_EQ(get_le32(b, 34), c.image_size);
        EXPECT_EQ(get_le32(b, 38), 0u);
        EXPECT_EQ(get_le32(b, 42), 0u);
        EXPECT_EQ(get_le32(b, 46), static_cast<std::uint32_t>(c.pal_size));
        EXPECT_EQ(get_le32(b, 50), 0u);
        for (int i = 0; i < c.pal_size; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const Rgb p = palette_colour(i);
            const std::size_t at = 54 + 4 * static_cast<std::size_t>(i);
            EXPECT_EQ(b[at], p.b);
            EXPECT_EQ(b[at + 1], p.g);
            EXPECT_EQ(b[at + 2], p.r);
            EXPECT_EQ(b[at + 3], 0);
        }
    }
}

// Each depth's row packer lays rows of indices out as worked by hand: the leftmost pixel in
// the high bits, a partial last byte filled with zero bits, then zero padding to 4 bytes.
TEST(BmpOutputWriters, PackingAtEveryWidth) {
    struct Case {
        const char* what;
        std::int16_t bits;
        std::int32_t width;
        std::vector<std::vector<std::uint8_t>> rows;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"1 bit, width 10",
         1,
         10,
         {{1, 0, 1, 1, 0, 0, 1, 0, 1, 1}, {0, 1, 0, 0, 1, 1, 0, 1, 0, 1}},
         {0xB2, 0xC0, 0, 0, 0x4D, 0x40, 0, 0}},
        {"1 bit, width 1", 1, 1, {{1}}, {0x80, 0, 0, 0}},
        {"1 bit, width 8 ends on a byte", 1, 8, {{1, 1, 1, 1, 0, 0, 0, 1}}, {0xF1, 0, 0, 0}},
        {"1 bit, width 16",
         1,
         16,
         {{0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
         {0x01, 0x80, 0, 0}},
        {"1 bit, width 3, each row afresh",
         1,
         3,
         {{1, 1, 1}, {0, 0, 1}},
         {0xE0, 0, 0, 0, 0x20, 0, 0, 0}},
        {"1 bit, width 33",
         1,
         33,
         {{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1,
           0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1}},
         {0xFF, 0x00, 0xAA, 0x55, 0x80, 0, 0, 0}},
        {"4 bits, width 3", 4, 3, {{1, 2, 3}, {15, 15, 15}}, {0x12, 0x30, 0, 0, 0xFF, 0xF0, 0, 0}},
        {"4 bits, width 4 ends on a byte", 4, 4, {{0, 1, 2, 3}}, {0x01, 0x23, 0, 0}},
        {"4 bits, width 1", 4, 1, {{9}, {10}}, {0x90, 0, 0, 0, 0xA0, 0, 0, 0}},
        {"4 bits, width 7", 4, 7, {{1, 2, 3, 4, 5, 6, 7}}, {0x12, 0x34, 0x56, 0x70}},
        {"8 bits, width 5", 8, 5, {{0, 1, 2, 40, 63}}, {0, 1, 2, 40, 63, 0, 0, 0}},
        {"8 bits, width 4", 8, 4, {{5, 6, 7, 8}, {63, 0, 0, 1}}, {5, 6, 7, 8, 63, 0, 0, 1}},
        {"8 bits, width 2", 8, 2, {{200, 255}}, {200, 255, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(select_row_packer(c.bits), nullptr);
        EXPECT_EQ(stored_row_size(c.bits, static_cast<std::uint32_t>(c.width)),
                  bmp_stride(c.width, c.bits));
        OutputFormat format;
        format.bit = c.bits;
        format.width = static_cast<std::uint32_t>(c.width);
        format.height = static_cast<std::int32_t>(c.rows.size());
        format.pal_size = 0;
        Bytes out;
        BmpSink sink(out);
        const Outcome o = capture_run([&] {
            Status status = sink.begin(format, {});
            for (std::size_t k = 0; status && k < c.rows.size(); ++k) {
                status = sink.write_row(c.rows[k].data());
            }
            return status ? sink.finish() : status;
        });
        EXPECT_FALSE(o.ended) << sjis_to_utf8(o.err);
        ASSERT_GE(out.bytes.size(), 54u);
        EXPECT_EQ(std::vector<std::uint8_t>(out.bytes.begin() + 54, out.bytes.end()), c.bytes);
    }
}

// A depth that no packer exists for stops the output with the internal-error message before
// a byte is written.
TEST(BmpOutputWriters, UnknownDepthIsAnInternalError) {
    for (const std::int16_t depth : std::initializer_list<std::int16_t>{0, 2, 16, 24, 32, -1}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        EXPECT_EQ(select_row_packer(depth), nullptr);
        OutputFormat format;
        format.bit = depth;
        format.width = 4;
        format.height = 1;
        format.pal_size = 2;
        Bytes out;
        BmpSink sink(out);
        const Outcome o = capture_run([&] { return sink.begin(format, {Color{}, Color{}}); });
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(sjis_to_utf8(o.err), kInternal);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(out.bytes.empty());
    }
}

// A whole run keeps the input's row order: a top-down input gives a top-down output with the
// negative height in its header, its sizes counting |height| rows. Pure system colours map to
// their own index with no error to spread, so the indices are known in advance.
TEST(BmpOutputRun, TopDownInputGivesTopDownOutput) {
    // System palette entries by index: black, blue, red, magenta, green, cyan, yellow, white.
    const std::vector<std::uint32_t> colours = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF,
                                                0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF};
    const std::vector<int> indices = {7, 0, 2, 4, 1, 3, 3, 6, 5, 0, 1, 1, 2, 7, 4};
    TempDir dir;
    for (const std::int32_t height : {3, -3}) {
        SCOPED_TRACE("height " + std::to_string(height));
        BmpSpec spec;
        spec.width = 5;
        spec.height = height;
        for (const int i : indices) {
            spec.pixels.push_back(colours[static_cast<std::size_t>(i)]);
        }
        write_file(dir.file("in.bmp"), build_bmp(spec));
        const RunResult r =
            run_in_process({"-sysc", "-nomes", dir.file("in.bmp"), dir.file("out.bmp")});
        ASSERT_EQ(r.status, 0) << sjis_to_utf8(r.err);
        const std::vector<std::uint8_t> bytes = read_file(dir.file("out.bmp"));
        // 4 bits, width 5: 3 bytes a row padded to 4; 16 palette entries.
        ASSERT_EQ(bytes.size(), 130u);
        EXPECT_EQ(get_le32(bytes, 22), static_cast<std::uint32_t>(height));
        EXPECT_EQ(get_le32(bytes, 34), 12u);
        EXPECT_EQ(get_le32(bytes, 10), 118u);
        EXPECT_EQ(get_le32(bytes, 2), 130u);
        const DecodedBmp d = decode_bmp(bytes);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.indices, indices);
    }
}

// A write that cannot reach the disk ends the run with the system's report for the output name,
// whether it fails while the pixels are written or only when the file is closed.
TEST(BmpOutputRun, FullDiskIsReported) {
    struct Case {
        const char* what;
        std::int32_t width;
        std::int32_t height;
    };
    const std::vector<Case> cases = {
        {"small file, fails at close", 3, 2},
        {"file larger than the stream's buffer", 400, 400},
    };
    TempDir dir;
    const std::string expected = std::string("/dev/full: ") + std::strerror(ENOSPC) + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        write_file(dir.file("in.bmp"), build_bmp(spec));
        const RunResult binary = run_binary({"-sysc", "-nomes", dir.file("in.bmp"), "/dev/full"});
        EXPECT_EQ(binary.status, 1);
        EXPECT_EQ(binary.out, "");
        EXPECT_EQ(binary.err, expected);
        const RunResult inside =
            run_in_process({"-sysc", "-nomes", dir.file("in.bmp"), "/dev/full"});
        EXPECT_EQ(inside.status, 1);
        EXPECT_EQ(inside.err, expected);
    }
}

} // namespace vexa::test
