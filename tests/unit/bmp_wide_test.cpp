// SPDX-License-Identifier: MIT
// The BMP kinds beyond the plain 40-byte file, as a RowSource: rows read again after a rewind
// (re-decoded for run-length coding), rows read anywhere equal to the rows read in turn, known
// pixels by the scaling rules, and headers broken every way without a fault. Whole runs against
// Pillow and ImageMagick are in tests/bmp/check_bmp_kinds.py.

#include "bmp/bmp_input.hpp"
#include "bmp/bmp_layout.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vexa::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
}

// A file: the file header, an information header of header_size bytes (the 40 common bytes,
// then masks where the header has room for them, then zeros), extra bytes after it, a colour
// table, a gap of gap bytes and the pixel data.
Bytes make_file(std::uint32_t header_size, std::int32_t width, std::int32_t height,
                std::uint16_t bits, std::uint32_t compression, const Bytes& extra,
                const Bytes& table, std::size_t gap, const Bytes& data,
                const std::vector<std::uint32_t>& header_masks = {}) {
    Bytes info;
    put(info, header_size, 4);
    put(info, static_cast<std::uint32_t>(width), 4);
    put(info, static_cast<std::uint32_t>(height), 4);
    put(info, 1, 2);
    put(info, bits, 2);
    put(info, compression, 4);
    put(info, static_cast<std::uint32_t>(data.size()), 4);
    put(info, 0, 4);
    put(info, 0, 4);
    put(info, static_cast<std::uint32_t>(table.size() / 4), 4);
    put(info, 0, 4);
    for (const std::uint32_t mask : header_masks) {
        put(info, mask, 4);
    }
    info.resize(header_size, 0);
    Bytes file = {'B', 'M'};
    const auto offset =
        static_cast<std::uint32_t>(14 + info.size() + extra.size() + table.size() + gap);
    put(file, offset + static_cast<std::uint32_t>(data.size()), 4);
    put(file, 0, 4);
    put(file, offset, 4);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), extra.begin(), extra.end());
    file.insert(file.end(), table.begin(), table.end());
    file.insert(file.end(), gap, 0xA5);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

Bytes grey_table(int count) {
    Bytes t;
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (count - 1));
        t.insert(t.end(), {v, v, v, 0});
    }
    return t;
}

// 16-bit pixels of a row, little-endian, padded to 4 bytes.
Bytes row16(const std::vector<std::uint16_t>& pixels) {
    Bytes b;
    for (const std::uint16_t p : pixels) {
        put(b, p, 2);
    }
    b.resize((b.size() + 3) / 4 * 4, 0);
    return b;
}

struct WideCase {
    const char* what;
    Bytes file;
    bool anywhere; // rows can be read anywhere
};

std::vector<WideCase> wide_cases() {
    std::vector<WideCase> cases;
    // 5 x 3, 32-bit bit fields in a 124-byte header, junk in the bits no mask takes.
    Bytes data32;
    for (std::uint32_t k = 0; k < 15; ++k) {
        put(data32, 0x3F000000u | (k * 0x0D1E2Fu & 0xFFFFFF), 4);
    }
    cases.push_back({"32-bit fields, 124-byte header",
                     make_file(124, 5, 3, 32, 3, {}, {}, 0, data32, {0xFF0000, 0xFF00, 0xFF, 0}),
                     true});
    Bytes data16;
    for (int y = 0; y < 4; ++y) {
        const Bytes r = row16({0xF800, 0x07E0, 0x001F, static_cast<std::uint16_t>(0x8410 + y)});
        data16.insert(data16.end(), r.begin(), r.end());
    }
    Bytes masks565;
    put(masks565, 0xF800, 4);
    put(masks565, 0x07E0, 4);
    put(masks565, 0x001F, 4);
    cases.push_back({"16-bit 5-6-5, masks after the header, top down",
                     make_file(40, 4, -4, 16, 3, masks565, {}, 0, data16), true});
    Bytes data8;
    for (int k = 0; k < 3 * 8; ++k) {
        data8.push_back(static_cast<std::uint8_t>(k * 7));
    }
    cases.push_back(
        {"8-bit after a gap", make_file(40, 7, 3, 8, 0, {}, grey_table(256), 10, data8), true});
    const Bytes rle8 = {3, 9, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 8, 0, 0, 0, 1};
    cases.push_back({"RLE8", make_file(40, 6, 4, 8, 1, {}, grey_table(256), 0, rle8), false});
    const Bytes rle4 = {5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 3, 1, 6, 0xAB, 0, 1};
    cases.push_back({"RLE4", make_file(40, 9, 3, 4, 2, {}, grey_table(16), 2, rle4), false});
    // 4 x 2, 32-bit, a 2-bit alpha mask whose four values all occur.
    Bytes data_alpha;
    for (std::uint32_t k = 0; k < 8; ++k) {
        put(data_alpha, (k % 4) << 30 | (k * 100) << 20 | (k * 50) << 10 | (1023 - k * 100), 4);
    }
    cases.push_back({"32-bit fields, a 2-bit alpha mask",
                     make_file(108, 4, 2, 32, 3, {}, {}, 0, data_alpha,
                               {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}),
                     true});
    return cases;
}

std::vector<Bytes> all_rows(RowSource& source) {
    std::vector<Bytes> rows;
    const std::size_t bytes = row_size(source.info().format, source.info().width);
    for (std::uint32_t k = 0; k < source.info().height; ++k) {
        Bytes row(bytes);
        const Status status = source.read_row(row.data());
        EXPECT_TRUE(status.ok()) << status.message();
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// Rows again after a rewind, and anywhere where the kind allows, are the rows read in turn.
TEST(BmpWide, RowsAgainAndAnywhereAreTheRowsInTurn) {
    for (const WideCase& c : wide_cases()) {
        SCOPED_TRACE(c.what);
        InStream in;
        in.open_memory(c.file.data(), c.file.size(), "wide.bmp");
        BmpSource source;
        const Status status = source.open(in);
        ASSERT_TRUE(status.ok()) << status.message();
        const std::vector<Bytes> first = all_rows(source);
        ASSERT_TRUE(source.rewind().ok());
        EXPECT_EQ(all_rows(source), first);
        const RowsAnywhere* anywhere = rows_anywhere(source);
        EXPECT_EQ(anywhere != nullptr, c.anywhere);
        if (anywhere == nullptr) {
            continue;
        }
        const std::uint32_t rows = source.info().height;
        const std::size_t bytes = first[0].size();
        for (std::uint32_t at = 0; at < rows; ++at) {
            for (std::uint32_t count = 1; at + count <= rows; ++count) {
                Bytes got(count * bytes);
                ASSERT_TRUE(anywhere->read_rows(at, count, got.data()).ok());
                for (std::uint32_t k = 0; k < count; ++k) {
                    EXPECT_TRUE(std::equal(first[at + k].begin(), first[at + k].end(),
                                           got.begin() + static_cast<std::ptrdiff_t>(k * bytes)))
                        << "row " << at + k << " of " << at << ".." << at + count - 1;
                }
            }
        }
    }
}

// Known pixels: the 16-bit layouts Pillow reads scale by truncation (v * 255 / max), other
// masks by rounding, alpha as a colour of its mask would be; run-length escapes place their
// pixels and leave the rest at index 0.
TEST(BmpWide, PixelsFollowTheRules) {
    const std::vector<WideCase> cases = wide_cases();
    struct Want {
        std::size_t which;
        std::vector<Bytes> rows;
        PixelFormat format = PixelFormat::bgr8; // of the pixels beyond 8 bits
    };
    // 0x8410 + y: red 16 of 31 -> 131, green 32 of 63 -> 129, blue 16 + y of 31 -> 131, 139...
    const std::vector<Want> wants = {
        {1,
         {{0, 0, 255, 0, 255, 0, 255, 0, 0, 131, 129, 131},
          {0, 0, 255, 0, 255, 0, 255, 0, 0, 139, 129, 131},
          {0, 0, 255, 0, 255, 0, 255, 0, 0, 148, 129, 131},
          {0, 0, 255, 0, 255, 0, 255, 0, 0, 156, 129, 131}}},
        // Runs of 3 x 9 and 1, 2, 3; an end of line; a delta of 2 right and 1 down; 2 x 8.
        {3, {{9, 9, 9, 1, 2, 3}, {0, 0, 0, 0, 0, 0}, {0, 0, 8, 8, 0, 0}, {0, 0, 0, 0, 0, 0}}},
        // 1, 2, 1, 2, 1 and 3, 4, 5; an end of line; a delta of 3 right and 1 down; 6 x (A, B).
        {4, {{0x12, 0x12, 0x13, 0x45, 0x00}, {0, 0, 0, 0, 0}, {0x00, 0x0A, 0xBA, 0xBA, 0xB0}}},
        // Red, green, blue, alpha: 10-bit channels k x 100, k x 50, 1023 - k x 100 and a
        // 2-bit alpha k % 4, each rounded to 8 bits (700 -> 174, 250 -> 62, alpha 1 -> 85).
        {5,
         {{0, 0, 255, 0, 25, 12, 230, 85, 50, 25, 205, 170, 75, 37, 180, 255},
          {100, 50, 155, 0, 125, 62, 130, 85, 150, 75, 105, 170, 174, 87, 81, 255}},
         PixelFormat::rgba8},
    };
    for (const Want& want : wants) {
        const WideCase& c = cases[want.which];
        SCOPED_TRACE(c.what);
        InStream in;
        in.open_memory(c.file.data(), c.file.size(), "wide.bmp");
        BmpSource source;
        ASSERT_TRUE(source.open(in).ok());
        if (c.anywhere) {
            EXPECT_EQ(source.info().format, want.format);
        }
        EXPECT_EQ(all_rows(source), want.rows);
    }
}

// Every header byte set to each of a few values, and every cut of the file: each opening
// succeeds or is refused with a file's refusal, and the rows of what opens can be read.
TEST(BmpWide, BrokenHeadersAreRefusedOrRead) {
    for (const WideCase& c : wide_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> files;
        for (std::size_t at = 0; at < std::min<std::size_t>(c.file.size(), 200); ++at) {
            for (const int value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                Bytes f = c.file;
                f[at] = static_cast<std::uint8_t>(value);
                files.push_back(f);
            }
        }
        for (std::size_t size = 0; size < c.file.size(); ++size) {
            files.emplace_back(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(size));
        }
        for (const Bytes& f : files) {
            InStream in;
            in.open_memory(f.data(), f.size(), "broken.bmp");
            BmpSource source;
            const Status status = source.open(in);
            if (!status.ok()) {
                EXPECT_TRUE(status.code == Code::not_bmp || status.code == Code::unsupported_bmp ||
                            status.code == Code::compressed_bmp ||
                            status.code == Code::pixel_data_short)
                    << status.message();
                continue;
            }
            const SourceInfo& info = source.info();
            // A coded picture may be large for its bytes: a few rows of it are enough here.
            const std::uint32_t rows = std::min<std::uint32_t>(info.height, 64);
            Bytes row(row_size(info.format, info.width));
            for (std::uint32_t k = 0; k < rows; ++k) {
                const Status read = source.read_row(row.data());
                EXPECT_TRUE(read.ok() || read.code == Code::pixel_data_short) << read.message();
            }
        }
    }
}

// The longest coding a picture allows, for a reader that must know where a coded file ends.
TEST(BmpWide, LongestRunLengthCoding) {
    EXPECT_EQ(bmp_rle_max_bytes(1, 1), 8u);
    EXPECT_EQ(bmp_rle_max_bytes(10, 3), 4u * 30 + 6 + 2);
    EXPECT_EQ(bmp_rle_max_bytes(1u << 20, 1u << 24), (std::uint64_t{4} << 44) + (2u << 24) + 2);
    const Bytes rle = wide_cases()[3].file; // RLE8, 6 x 4, its pixels at 1078
    EXPECT_EQ(bmp_coded_file_limit(rle.data(), rle.size()), 1078 + 4 * 24 + 8 + 2);
    EXPECT_EQ(bmp_coded_file_limit(rle.data(), 53), -1);
    const Bytes plain = wide_cases()[0].file;
    EXPECT_EQ(bmp_coded_file_limit(plain.data(), plain.size()), -1);
}

} // namespace vexa::test
