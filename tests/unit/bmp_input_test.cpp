// SPDX-License-Identifier: MIT
// The input file's header checks, its colour table and the check that the pixel data is there.

#include "bmp/bmp_input.hpp"
#include "model/color_model.hpp"
#include "support/bmp_builder.hpp"
#include "support/hbmp_support.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::test {

namespace {

// A name that is not the file's path: messages must show exactly what was typed.
const std::string kTypedName = "./pics/../In.BMP";

std::vector<Rgb> ramp(int count) {
    std::vector<Rgb> colours;
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / std::max(count - 1, 1));
        colours.push_back(Rgb{v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(i)});
    }
    return colours;
}

// A valid file: 3 x 2 pixels, with a full colour table below 24 bits.
BmpSpec basic(std::uint16_t bits, std::int32_t width = 3, std::int32_t height = 2) {
    BmpSpec spec;
    spec.bit_count = bits;
    spec.width = width;
    spec.height = height;
    if (bits < 24) {
        spec.palette = ramp(1 << bits);
    }
    return spec;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(std::min(bytes.size(), size));
    return bytes;
}

using Maker = std::function<std::vector<std::uint8_t>()>;

Maker file(BmpSpec spec) {
    return [spec] { return build_bmp(spec); };
}

Maker cut_file(BmpSpec spec, std::size_t size) {
    return [spec, size] { return cut(build_bmp(spec), size); };
}

BmpSpec with(BmpSpec spec, const std::function<void(BmpSpec&)>& change) {
    change(spec);
    return spec;
}

BmpSpec offsets(std::uint16_t bits, std::int64_t clr_used, std::int64_t off_bits,
                int table_entries) {
    BmpSpec spec = basic(bits);
    spec.palette = ramp(table_entries);
    spec.clr_used = clr_used;
    spec.off_bits = off_bits;
    return spec;
}

struct HeaderCase {
    const char* what;
    Maker make;
    std::string message; // empty: accepted
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int16_t bit_type = 0;
    std::int16_t pal_size = 0;
};

} // namespace

// Every check in its order, with its words and the input name as typed; accepted files give
// their size, depth and colour count, and leave the stream at the first pixel byte.
TEST(BmpInputHeader, ChecksInOrderWithTheirMessages) {
    const std::vector<HeaderCase> cases = {
        {"valid 24-bit file", file(basic(24)), "", 3, 2, 24, 0},
        {"valid 8-bit file", file(basic(8)), "", 3, 2, 8, 256},
        // Signature.
        {"signature BA", file(with(basic(24), [](BmpSpec& s) { s.signature = "BA"; })), kNotBmp},
        {"signature MB", file(with(basic(24), [](BmpSpec& s) { s.signature = "MB"; })), kNotBmp},
        {"signature bm", file(with(basic(24), [](BmpSpec& s) { s.signature = "bm"; })), kNotBmp},
        {"bad signature before every other fault",
         file(with(basic(16),
                   [](BmpSpec& s) {
                       s.signature = "XX";
                       s.header_size = 12;
                       s.compression = 1;
                       s.off_bits = 0;
                       s.width = 0;
                   })),
         kNotBmp},
        {"empty file", [] { return std::vector<std::uint8_t>{}; }, kNotBmp},
        {"only the byte B", [] { return std::vector<std::uint8_t>{'B'}; }, kNotBmp},
        // Information header size.
        {"header size 12", file(with(basic(24), [](BmpSpec& s) { s.header_size = 12; })),
         kUnsupported},
        {"header size 108", file(with(basic(8), [](BmpSpec& s) { s.header_size = 108; })),
         kUnsupported},
        {"header size 124", file(with(basic(8), [](BmpSpec& s) { s.header_size = 124; })),
         kUnsupported},
        {"header size 40 in its low bytes only",
         file(with(basic(8), [](BmpSpec& s) { s.header_size = 0x01000028; })), kUnsupported},
        {"header size checked before compression",
         file(with(basic(8),
                   [](BmpSpec& s) {
                       s.header_size = 12;
                       s.compression = 1;
                   })),
         kUnsupported},
        {"file of the two bytes BM",
         [] {
             return std::vector<std::uint8_t>{'B', 'M'};
         },
         kUnsupported},
        // Compression.
        {"RLE8 8-bit file", file(with(basic(8), [](BmpSpec& s) { s.compression = 1; })),
         kCompressed},
        {"RLE4 4-bit file", file(with(basic(4), [](BmpSpec& s) { s.compression = 2; })),
         kCompressed},
        {"bit-field 16-bit file", file(with(basic(16), [](BmpSpec& s) { s.compression = 3; })),
         kCompressed},
        {"compression in its high bytes",
         file(with(basic(24), [](BmpSpec& s) { s.compression = 0x00010000; })), kCompressed},
        {"compression checked before offset and depth",
         file(with(basic(16),
                   [](BmpSpec& s) {
                       s.compression = 1;
                       s.off_bits = 0;
                   })),
         kCompressed},
        {"header cut before the compression field", cut_file(basic(24), 30), kCompressed},
        // Pixel-data offset, worked out in 16 bits and sign-extended.
        {"8 bits, 0 colours, offset 1078", file(offsets(8, 0, 1078, 256)), "", 3, 2, 8, 256},
        {"8 bits, 0 colours, offset 54", file(offsets(8, 0, 54, 0)), kUnsupported},
        {"8 bits, 256 colours, offset 1078", file(offsets(8, 256, 1078, 256)), "", 3, 2, 8, 256},
        {"8 bits, 2 colours, offset 62", file(offsets(8, 2, 62, 2)), "", 3, 2, 8, 2},
        {"8 bits, 2 colours, offset 1078", file(offsets(8, 2, 1078, 2)), kUnsupported},
        {"4 bits, 5 colours, offset 74", file(offsets(4, 5, 74, 5)), "", 3, 2, 4, 5},
        {"4 bits, 5 colours, offset 118", file(offsets(4, 5, 118, 5)), kUnsupported},
        {"4 bits, 0 colours, offset 118", file(offsets(4, 0, 118, 16)), "", 3, 2, 4, 16},
        {"1 bit, 0 colours, offset 62", file(offsets(1, 0, 62, 2)), "", 3, 2, 1, 2},
        {"1 bit, 0 colours, offset 54", file(offsets(1, 0, 54, 0)), kUnsupported},
        {"24 bits, 0 colours, offset 54", file(offsets(24, 0, 54, 0)), "", 3, 2, 24, 0},
        {"24 bits, 16 colours, offset 118", file(offsets(24, 16, 118, 16)), "", 3, 2, 24, 16},
        {"24 bits, 16 colours, offset 54", file(offsets(24, 16, 54, 16)), kUnsupported},
        {"24 bits, 0 colours, offset 1078", file(offsets(24, 0, 1078, 0)), kUnsupported},
        {"colour count 0x00010010 is 16", file(offsets(8, 0x00010010, 118, 16)), "", 3, 2, 8, 16},
        {"colour count 0x00010010 with the offset of 65552 colours",
         file(offsets(8, 0x00010010, 54 + 4 * 0x00010010, 16)), kUnsupported},
        {"colour count 0xFFFF with offset 50", file(offsets(8, 0xFFFF, 50, 0)), "", 3, 2, 8, -1},
        {"colour count 0xFFFF with offset 54", file(offsets(8, 0xFFFF, 54, 0)), kUnsupported},
        {"24 bits, colour count 0xFFFF with offset 50", file(offsets(24, 0xFFFF, 50, 0)), "", 3, 2,
         24, -1},
        {"colour count -14 wants the sign-extended offset -2",
         file(offsets(8, 0xFFF2, 0xFFFFFFFE, 0)), "", 3, 2, 8, -14},
        {"colour count -14 with offset 0xFFFE", file(offsets(8, 0xFFF2, 0xFFFE, 0)), kUnsupported},
        {"colour count -32768 wraps to offset 54", file(offsets(8, 0x8000, 54, 0)), "", 3, 2, 8,
         -32768},
        {"header cut before the colour count", cut_file(basic(8), 34), kUnsupported},
        // Depth.
        {"16 bits, 0 colours, offset 54", file(offsets(16, 0, 54, 0)), kUnsupported},
        {"32 bits, 0 colours, offset 54", file(offsets(32, 0, 54, 0)), kUnsupported},
        {"2 bits, 0 colours, offset 70", file(offsets(2, 0, 70, 4)), kUnsupported},
        {"0 bits, 0 colours, offset 58", file(offsets(0, 0, 58, 1)), kUnsupported},
        {"depth 0xFFFF, offset 54", file(offsets(0xFFFF, 0, 54, 0)), kUnsupported},
        // Colour count above 256.
        {"8 bits, 257 colours, offset 1082", file(offsets(8, 257, 1082, 257)), kUnsupported},
        {"8 bits, 32767 colours, offset 50 in 16 bits", file(offsets(8, 0x7FFF, 50, 0)),
         kUnsupported},
        {"colour count checked before the data size", cut_file(offsets(24, 300, 1254, 0), 54),
         kUnsupported},
        // Image size.
        {"width 0", file(basic(24, 0, 2)), kUnsupported},
        {"width -1", file(basic(8, -1, 2)), kUnsupported},
        {"width -2147483648", file(basic(4, INT32_MIN, 1)), kUnsupported},
        {"width checked before the data size", cut_file(basic(24, 0, 5), 54), kUnsupported},
        {"width 1", file(basic(1, 1, 1)), "", 1, 1, 1, 2},
        {"height 0", file(basic(24, 5, 0)), "", 5, 0, 24, 0},
        {"height -2 (top down)", file(basic(4, 3, -2)), "", 3, -2, 4, 16},
        {"width and height above 32767", file(basic(1, 40000, 2)), "", 40000, 2, 1, 2},
        // A header that passes on its 0xFF bytes reaches the data check.
        {"header cut at the colour count, offset 50",
         cut_file(with(basic(8, 1, 1), [](BmpSpec& s) { s.off_bits = 50; }), 46), kDataShort},
    };
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.make());
        std::int64_t position = -1;
        ImageDesc in_image;
        const Outcome o = read_input(path, kTypedName, in_image, [&](InStream& in) {
            position = in.tell();
            return Status{};
        });
        EXPECT_EQ(o.out, "");
        if (c.message.empty()) {
            EXPECT_FALSE(o.ended) << sjis_to_utf8(o.err);
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(in_image.width, c.width);
            EXPECT_EQ(in_image.height, c.height);
            EXPECT_EQ(in_image.bit_type, c.bit_type);
            EXPECT_EQ(in_image.pal_size, c.pal_size);
            EXPECT_EQ(position, 54 + 4 * std::max<std::int64_t>(c.pal_size, 0));
        } else {
            EXPECT_TRUE(o.ended);
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(sjis_to_utf8(o.err), kTypedName + c.message);
        }
    }
}

// The colour table goes into all six planes; the reserved byte is dropped and the entries from
// the colour count on stay 0, whatever bytes follow the table.
TEST(BmpInputPalette, ColourTableIntoRgbAndYccPlanes) {
    struct Case {
        const char* what;
        std::uint16_t bits;
        std::vector<Rgb> table;
    };
    const std::vector<Case> cases = {
        {"4 bits, 5 colours",
         4,
         {{10, 20, 30}, {255, 0, 0}, {1, 0, 0}, {0, 0, 255}, {200, 100, 50}}},
        {"8 bits, 3 colours", 8, {{255, 255, 255}, {0, 1, 0}, {7, 99, 3}}},
        {"1 bit, 2 colours", 1, {{0, 0, 0}, {128, 64, 255}}},
        {"24 bits, 16 colours (read, not used)", 24, ramp(16)},
    };
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpSpec spec = basic(c.bits, 2, 1);
        spec.palette = c.table;
        spec.pixels = {1, 1};
        std::vector<std::uint8_t> bytes = build_bmp(spec);
        // The table on file, laid out here byte by byte: blue, green, red, reserved.
        for (std::size_t i = 0; i < c.table.size(); ++i) {
            bytes[54 + 4 * i] = c.table[i].b;
            bytes[54 + 4 * i + 1] = c.table[i].g;
            bytes[54 + 4 * i + 2] = c.table[i].r;
            bytes[54 + 4 * i + 3] = 0xAB;
        }
        // Pixel bytes that would show through if more than the table were read.
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(54 + 4 * c.table.size()), bytes.end(),
                  std::uint8_t{0x77});
        write_file(path, bytes);
        ImageDesc in_image;
        const Outcome o = read_input(path, "in.bmp", in_image);
        ASSERT_FALSE(o.ended) << sjis_to_utf8(o.err);
        ASSERT_EQ(in_image.pal_size, static_cast<std::int16_t>(c.table.size()));
        for (std::size_t i = 0; i < 256; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const Rgb want = i < c.table.size() ? c.table[i] : Rgb{0, 0, 0};
            const Ycc3 want_ycc = i < c.table.size() ? ycc_of(want) : Ycc3{0, 0, 0};
            EXPECT_EQ((Rgb{in_image.pal_r[i], in_image.pal_g[i], in_image.pal_b[i]}), want);
            EXPECT_EQ((Ycc3{in_image.pal_y[i], in_image.pal_cr[i], in_image.pal_cb[i]}), want_ycc);
        }
    }
}

// A colour table cut short by the end of the file reads 0xFF for the missing bytes; with no
// rows to read that file passes, with one row it lacks pixel data.
TEST(BmpInputPalette, ColourTableCutShortReadsFF) {
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    for (const std::int32_t height : {0, 1}) {
        SCOPED_TRACE("height " + std::to_string(height));
        BmpSpec spec = basic(8, 1, height);
        spec.palette = {{1, 2, 3}, {40, 50, 60}};
        // The header, entry 0 and the blue byte of entry 1.
        write_file(path, cut(build_bmp(spec), 54 + 4 + 1));
        ImageDesc in_image;
        const Outcome o = read_input(path, kTypedName, in_image);
        EXPECT_EQ(in_image.pal_size, 2);
        EXPECT_EQ((Rgb{in_image.pal_r[0], in_image.pal_g[0], in_image.pal_b[0]}), (Rgb{1, 2, 3}));
        EXPECT_EQ((Rgb{in_image.pal_r[1], in_image.pal_g[1], in_image.pal_b[1]}),
                  (Rgb{0xFF, 0xFF, 60}));
        EXPECT_EQ((Ycc3{in_image.pal_y[1], in_image.pal_cr[1], in_image.pal_cb[1]}),
                  ycc_of(Rgb{0xFF, 0xFF, 60}));
        if (height == 0) {
            EXPECT_FALSE(o.ended) << sjis_to_utf8(o.err);
        } else {
            EXPECT_TRUE(o.ended);
            EXPECT_EQ(sjis_to_utf8(o.err), kTypedName + kDataShort);
        }
    }
}

namespace {

struct DataCase {
    std::uint16_t bits;
    std::int32_t width;
    std::size_t row;    // bytes of one row's pixels
    std::size_t stride; // with the padding
};

// Row lengths worked out by hand from the depth and the width.
const std::vector<DataCase> kDataCases = {
    {1, 9, 2, 4}, {1, 32, 4, 4}, {4, 1, 1, 4},  {4, 5, 3, 4},
    {8, 5, 5, 8}, {8, 4, 4, 4},  {24, 1, 3, 4}, {24, 3, 9, 12},
};

BmpSpec data_spec(const DataCase& c, std::int32_t height) {
    BmpSpec spec = basic(c.bits, c.width, height);
    for (std::size_t k = 0; k < static_cast<std::size_t>(c.width) * 3; ++k) {
        spec.pixels.push_back(c.bits == 24 ? 0x102030u * static_cast<std::uint32_t>(k + 1)
                                           : static_cast<std::uint32_t>(k));
    }
    spec.padding_byte = 0xEE;
    return spec;
}

} // namespace

// The file must hold every row but the last one's padding: exactly that is accepted, one byte
// fewer is refused, and the accepted file's pixels can all be read.
TEST(BmpInputData, NeedsEveryRowButTheLastPadding) {
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    for (const DataCase& c : kDataCases) {
        for (const std::int32_t height : {1, 3, -3}) {
            const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
            const std::size_t offset = 54 + (c.bits < 24 ? 4u << c.bits : 0u);
            const std::size_t needed = (rows - 1) * c.stride + c.row;
            const std::vector<std::uint8_t> full = build_bmp(data_spec(c, height));
            ASSERT_EQ(full.size(), offset + rows * c.stride);
            struct Size {
                const char* what;
                std::size_t size;
                bool accepted;
            };
            for (const Size& s : {Size{"complete", full.size(), true},
                                  Size{"last padding missing", offset + needed, true},
                                  Size{"one byte fewer", offset + needed - 1, false},
                                  Size{"no pixel data", offset, false}}) {
                SCOPED_TRACE(std::to_string(c.bits) + " bits, width " + std::to_string(c.width) +
                             ", height " + std::to_string(height) + ", " + s.what);
                const std::vector<std::uint8_t> bytes = cut(full, s.size);
                std::size_t pixels = 0;
                // Opened and read the way a run reads its input: every row through the source.
                const Outcome o = capture_run([&]() -> Status {
                    InStream in;
                    in.open_memory(bytes.data(), bytes.size(), kTypedName.c_str());
                    BmpSource source;
                    Status status = source.open(in);
                    const SourceInfo& info = source.info();
                    std::vector<std::uint8_t> row(row_size(info.format, info.width));
                    for (std::uint32_t y = 0; status && y < info.height; ++y) {
                        status = source.read_row(row.data());
                        if (status) {
                            pixels += info.width;
                        }
                    }
                    return status;
                });
                if (s.accepted) {
                    EXPECT_FALSE(o.ended) << sjis_to_utf8(o.err);
                    EXPECT_EQ(pixels, rows * static_cast<std::size_t>(c.width));
                } else {
                    EXPECT_TRUE(o.ended);
                    EXPECT_EQ(o.status, 1);
                    EXPECT_EQ(sjis_to_utf8(o.err), kTypedName + kDataShort);
                    EXPECT_EQ(pixels, 0u) << "refused before any pixel was read";
                }
            }
        }
    }
}

// Rows asked for anywhere, in any number, from a file or from memory, are the rows a reading in
// turn gives, the last one's padding missing too; a file cut short after it was opened reads
// short with the same refusal.
TEST(BmpInputData, RowsReadAnywhereAreTheRowsReadInTurn) {
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    for (const DataCase& c : kDataCases) {
        const std::size_t offset = 54 + (c.bits < 24 ? 4u << c.bits : 0u);
        const std::vector<std::uint8_t> full = build_bmp(data_spec(c, 3));
        for (const bool from_file : {false, true}) {
            for (const bool last_padding : {true, false}) {
                SCOPED_TRACE(std::to_string(c.bits) + " bits, width " + std::to_string(c.width) +
                             (from_file ? ", file" : ", memory") +
                             (last_padding ? "" : ", last padding missing"));
                const std::vector<std::uint8_t> bytes =
                    cut(full, last_padding ? full.size() : offset + 2 * c.stride + c.row);
                InStream in;
                if (from_file) {
                    write_file(path, bytes);
                    ASSERT_TRUE(in.open(path.c_str()));
                } else {
                    in.open_memory(bytes.data(), bytes.size(), "memory");
                }
                BmpSource source;
                ASSERT_TRUE(source.open(in).ok());
                // Row k's pixels lie at offset + k * stride, from the file's layout.
                std::vector<std::uint8_t> want;
                for (std::size_t k = 0; k < 3; ++k) {
                    want.insert(want.end(),
                                bytes.begin() + static_cast<std::ptrdiff_t>(offset + k * c.stride),
                                bytes.begin() +
                                    static_cast<std::ptrdiff_t>(offset + k * c.stride + c.row));
                }
                for (std::uint32_t first = 0; first < 3; ++first) {
                    for (std::uint32_t count = 1; first + count <= 3; ++count) {
                        std::vector<std::uint8_t> got(count * c.row);
                        ASSERT_TRUE(source.read_rows(first, count, got.data()).ok());
                        EXPECT_TRUE(
                            std::equal(got.begin(), got.end(),
                                       want.begin() + static_cast<std::ptrdiff_t>(first * c.row)))
                            << "rows " << first << " to " << first + count - 1;
                    }
                }
                // A reading in turn afterwards starts where it should.
                ASSERT_TRUE(source.rewind().ok());
                std::vector<std::uint8_t> row(c.row);
                for (std::size_t k = 0; k < 3; ++k) {
                    ASSERT_TRUE(source.read_row(row.data()).ok());
                    EXPECT_TRUE(std::equal(row.begin(), row.end(),
                                           want.begin() + static_cast<std::ptrdiff_t>(k * c.row)));
                }
                if (from_file) {
                    std::filesystem::resize_file(path, offset + c.stride + c.row - 1);
                    std::vector<std::uint8_t> got(2 * c.row);
                    const Status status = source.read_rows(1, 2, got.data());
                    EXPECT_EQ(status.code, Code::pixel_data_short);
                    EXPECT_EQ(status.name, path);
                }
            }
        }
    }
}

// The whole tool converts a file that lacks only its last row's padding, in both palette modes.
TEST(BmpInputData, FileWithoutLastPaddingConverts) {
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("out.bmp");
    for (const DataCase& c : kDataCases) {
        if (c.row == c.stride) {
            continue;
        }
        for (const char* mode : {"-sysc", "-bit"}) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits, width " + std::to_string(c.width) + ", " +
                         mode);
            const std::vector<std::uint8_t> full = build_bmp(data_spec(c, 3));
            write_file(in, cut(full, full.size() - (c.stride - c.row)));
            std::vector<std::string> args = {"-nomes", in, out};
            args.insert(args.begin(), mode);
            if (std::string(mode) == "-bit") {
                args.insert(args.begin() + 1, "4");
            }
            const RunResult r = run_in_process(args);
            EXPECT_EQ(r.status, 0) << sjis_to_utf8(r.err);
            EXPECT_EQ(r.err, "");
            const DecodedBmp d = decode_bmp(read_file(out));
            EXPECT_TRUE(d.ok) << d.error;
            EXPECT_EQ(d.indices.size(), 3u * static_cast<std::size_t>(c.width));
        }
    }
}

// A header that promises billions of rows in a tiny file is refused before anything is read
// or created, whatever the depth (rows x row length can pass 64 bits).
TEST(BmpInputData, HugeHeaderInTinyFileRefusedAtOnce) {
    struct Case {
        std::uint16_t bits;
        std::int32_t width;
        std::int32_t height;
    };
    const std::vector<Case> cases = {
        {1, 2000000000, 2000000000},   {4, 2000000000, 2000000000},
        {8, 2000000000, 2000000000},   {24, 2000000000, 2000000000},
        {24, 2000000000, -2000000000}, {24, INT32_MAX, INT32_MIN},
        {8, INT32_MAX, INT32_MIN},     {24, 1, INT32_MIN},
    };
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("out.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        BmpSpec spec = basic(c.bits, 1, 1);
        std::vector<std::uint8_t> bytes = build_bmp(spec);
        set_le32(bytes, 18, static_cast<std::uint32_t>(c.width));
        set_le32(bytes, 22, static_cast<std::uint32_t>(c.height));
        bytes.resize(bytes.size() + 16, 0);
        write_file(in, bytes);
        ImageDesc in_image;
        const Outcome o = read_input(in, kTypedName, in_image);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(sjis_to_utf8(o.err), kTypedName + kDataShort);
        if (!o.ended) {
            continue; // a whole run would go on to allocate rows for this width
        }
        const RunResult r = run_in_process({"-sysc", "-nomes", in, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The name is read as Shift-JIS like the rest: a Windows folder's backslash is a yen sign.
        EXPECT_EQ(sjis_to_utf8(r.err), sjis_to_utf8(in) + kDataShort);
        EXPECT_FALSE(file_exists(out));
    }
}

// The whole tool's refusals: the name exactly as typed, status 1, and an existing output file
// left as it was.
TEST(BmpInputRun, RefusalsNameTheInputAsTyped) {
    struct Case {
        const char* what;
        Maker make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty file", [] { return std::vector<std::uint8_t>{}; }, kNotBmp},
        {"short file",
         [] {
             return std::vector<std::uint8_t>{'B', 'M', 0x10};
         },
         kUnsupported},
        {"not BMP", file(with(basic(24), [](BmpSpec& s) { s.signature = "PK"; })), kNotBmp},
        {"header size 12", file(with(basic(24), [](BmpSpec& s) { s.header_size = 12; })),
         kUnsupported},
        // Run-length coding is read at its own depth only.
        {"RLE8 at 4 bits", file(with(basic(4), [](BmpSpec& s) { s.compression = 1; })),
         kCompressed},
        {"2 bits", file(offsets(2, 0, 54, 0)), kUnsupported},
        {"257 colours", file(offsets(8, 257, 1082, 257)), kUnsupported},
        {"width 0", file(basic(24, 0, 1)), kUnsupported},
        {"truncated pixels", cut_file(basic(24, 3, 2), 54 + 12 + 8), kDataShort},
    };
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    const std::string typed = dir.path() + "/sub/.././in.bmp";
    const std::string out = dir.file("out.bmp");
    const std::vector<std::uint8_t> kept = {'k', 'e', 'p', 't'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("in.bmp"), c.make());
        write_file(out, kept);
        const RunResult r = run_in_process({"-sysc", typed, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The name is read as Shift-JIS like the rest: a Windows folder's backslash is a yen sign.
        EXPECT_EQ(sjis_to_utf8(r.err), sjis_to_utf8(typed) + c.message);
        EXPECT_EQ(read_file(out), kept);
    }
    // The built program with a relative name.
    write_file(dir.file("in.bmp"),
               build_bmp(with(basic(8), [](BmpSpec& s) { s.compression = 4; })));
    const RunResult r = run_binary({"-sysc", "in.bmp", "out2.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sjis_to_utf8(r.err), "in.bmp" + kCompressed);
    EXPECT_FALSE(file_exists(dir.file("out2.bmp")));
}

// The pixels are read up to four times, so an input that cannot seek (a pipe) is refused with
// the system's report for its name.
#if !defined(_WIN32)
// Named pipes are a POSIX matter.
TEST(BmpInputRun, PipeInputIsReadLikeTheSameBytesInAFile) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Larger than a pipe holds and than one copy buffer, in a depth with a colour table.
    const std::vector<std::uint8_t> bytes = build_bmp(basic(8, 301, 700));
    write_file(dir.file("file.bmp"), bytes);
    // The writer waits for the tool to open the pipe, but not for ever.
    std::thread writer([&] {
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const ssize_t ignored = write(fd, bytes.data(), bytes.size());
            static_cast<void>(ignored);
            close(fd);
        }
    });
    const RunResult piped = run_in_process({"-psiz", "5", fifo, dir.file("piped.bmp")});
    writer.join();
    const RunResult filed =
        run_in_process({"-psiz", "5", dir.file("file.bmp"), dir.file("filed.bmp")});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, filed.out);
    ASSERT_TRUE(file_exists(dir.file("piped.bmp")));
    EXPECT_EQ(read_file(dir.file("piped.bmp")), read_file(dir.file("filed.bmp")));
}

#endif

} // namespace vexa::test
