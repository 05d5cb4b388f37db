// SPDX-License-Identifier: MIT
// PNG files damaged or bent by hand, one fault each, against what the format's rules make of
// them: refused as damaged, taken, or taken as transparent. Also what a decoded picture costs
// the scratch file: its pixels, 3 bytes each, written once.
#if defined(VEXA_HAVE_PNG)

#include "png/png_source.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using vexa::Code;
using Bytes = std::vector<std::uint8_t>;

// Copies the characters without a closing zero, so side() has to push the zero that ends its
// keyword.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Most significant byte first, the order PNG uses for lengths, sizes and checksums: 8 becomes 00
// 00 00 08. The caller must own four writable bytes at the address.
void set32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

// One chunk; crc_delta spoils its checksum.
Bytes chunk(const std::string& type, const Bytes& data, std::uint32_t crc_delta = 0) {
    // The 12 bytes around the data are the length, the type and the checksum, 4 each. Data
    // therefore start at offset 8, and a chunk without data, such as iend, is exactly 12 bytes
    // long.
    Bytes out(12 + data.size());
    // The length field counts the data alone, not the type or the checksum.
    set32(out.data(), static_cast<std::uint32_t>(data.size()));
    std::memcpy(out.data() + 4, type.data(), 4);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) {
        std::memcpy(out.data() + 8, data.data(), data.size());
    }
    // The checksum covers the type and the data but not the length, hence the start at offset 4
    // and the 4 added to the size.
    const uLong crc = crc32(0L, out.data() + 4, static_cast<uInt>(4 + data.size()));
    // XOR with a non-zero delta is sure to change the stored value, whichever bits it has, while
    // the default of 0 leaves it right.
    set32(out.data() + 8 + data.size(), static_cast<std::uint32_t>(crc) ^ crc_delta);
    return out;
}

// Bytes 10 and 11, the compression and filter methods, stay 0, the one value PNG defines for them.
// Colour is 0 for grey, 2 for RGB and 3 for palette; interlace 1 stands for the seven Adam7
// passes.
Bytes ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour, int interlace = 0) {
    Bytes data(13, 0);
    set32(data.data(), width);
    set32(data.data() + 4, height);
    data[8] = static_cast<std::uint8_t>(depth);
    data[9] = static_cast<std::uint8_t>(colour);
    data[12] = static_cast<std::uint8_t>(interlace);
    return chunk("IHDR", data);
}

// The buffer starts at zlib's worst-case size, and compress2 replaces size with the length it
// really used. Without the resize, the unused zeros would follow the stream into the IDAT and
// count as bytes after its end. EXPECT is used because ASSERT cannot stand in a function that
// returns a value.
Bytes zlib_of(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// An 8 x 4 picture of filter-0 rows: RGB (40, 50, 60) everywhere, or palette indices 0 and 1.
constexpr std::uint32_t width = 8;
constexpr std::uint32_t height = 4;

// Each row is a filter byte and 8 * 3 samples, 25 bytes, so the picture is 100 bytes before
// compression. The cases with too much or too little data are built by changing this length.
Bytes rgb_rows() {
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) {
            raw.insert(raw.end(), {40, 50, 60});
        }
    }
    return raw;
}

// One byte a pixel at 8 bits, so a row is 9 bytes with its filter byte. The value must lie in 0 to
// 255, as the cast drops higher bits.
Bytes grey_rows(int value) {
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), width, static_cast<std::uint8_t>(value));
    }
    return raw;
}

// Columns alternate 0, 1, 0, 1, so both entries of plte are in use, and a tRNS has to clear both
// before the whole picture is transparent.
Bytes index_rows() {
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) {
            raw.push_back(static_cast<std::uint8_t>(x % 2));
        }
    }
    return raw;
}

// Puts the 8-byte PNG signature before the parts and keeps their order unchecked, which lets a
// case misplace, repeat or leave out chunks. A part may be empty or hold several chunks.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The cases about the end of the file cut 1, 4 or 12 bytes from a good file, and rely on this
// chunk being last and 12 bytes long.
const Bytes iend = chunk("IEND", {});
// Two entries: index 0 is (10, 20, 30) and index 1 is (200, 100, 0).
const Bytes plte = chunk("PLTE", {10, 20, 30, 200, 100, 0});

// Wraps a stream as an 8-bit RGB file. The chunks before and after the IDAT may be empty or a
// whole run, and the IDAT checksum is computed from whatever data came in, so a spoiled stream
// still sits in a sound chunk.
Bytes rgb_png(const Bytes& before_idat, const Bytes& idat_data, const Bytes& after_idat) {
    return join(
        {ihdr(width, height, 8, 2), before_idat, chunk("IDAT", idat_data), after_idat, iend});
}

// An RGB tRNS holds three 16-bit samples even when the pixels have 8 bits. A red of 0x128 is
// stored as 01 28, and its low byte, 0x28, is the pixels' 40: a reader that looked at the low byte
// alone would see a match.
Bytes key16(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    return {static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r),
            static_cast<std::uint8_t>(g >> 8), static_cast<std::uint8_t>(g),
            static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b)};
}

// The size is that of the whole data, keyword included: 10 gives "k", a zero and eight times "v".
// A size of 1 cuts the zero off again and leaves just "k".
Bytes side(const std::string& type, std::size_t size) {
    Bytes data = text("k");
    data.push_back(0);
    data.resize(size, 'v');
    return chunk(type, data);
}

// Copies one chunk end to end, giving a run that rgb_png() can take as a single argument.
Bytes repeated(const Bytes& one, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// Bytes [from, to) of b.
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    // The caller keeps from <= to <= b.size(); nothing here checks it.
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

// Like join() but without the signature, for a run of chunks that goes inside a file.
Bytes join_parts(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// One row of the table. The file comes from a function, not a stored vector, so the ones with up
// to 64 MiB of side chunks are built one at a time and freed before the next case.
struct IntegrityCase {
    const char* fault;
    std::function<Bytes()> make;
    Code code;
    const char* detail; // a part of the refusal's detail, or empty
};

constexpr std::size_t mib = std::size_t{1} << 20;

// Cases share one sound stream and change one thing around it, so that the expected code can be
// laid to that change. Where several faults could give bad_png, the detail tells which rule
// refused the file.
TEST(PngIntegrity, EachFaultHasItsOutcome) {
    const Bytes z = zlib_of(rgb_rows());
    const Bytes good = rgb_png({}, z, {});
    const Bytes pal_z = zlib_of(index_rows());
    // For a palette picture, tRNS holds one alpha value per entry; two zeros clear both colours of
    // plte.
    const Bytes clear = chunk("tRNS", {0, 0});
    const IntegrityCase cases[] = {
        {"a sound file", [&] { return good; }, Code::ok, ""},
        // tRNS: its checksum, its place, and a colour key compared on all 16 bits.
        {"a palette tRNS that clears every pixel",
         [&] {
             return join({ihdr(width, height, 8, 3), plte, clear, chunk("IDAT", pal_z), iend});
         },
         Code::transparent_png, ""},
        {"that tRNS with a bad checksum",
         [&] {
             // Same alpha values as before with a wrong checksum: the damage has to be reported,
             // not the transparency.
             return join({ihdr(width, height, 8, 3), plte, chunk("tRNS", {0, 0}, 1),
                          chunk("IDAT", pal_z), iend});
         },
         Code::bad_png, "checksum"},
        {"that tRNS before PLTE",
         [&] {
             return join({ihdr(width, height, 8, 3), clear, plte, chunk("IDAT", pal_z), iend});
         },
         Code::bad_png, "tRNS"},
        {"that tRNS after the picture data",
         [&] {
             return join({ihdr(width, height, 8, 3), plte, chunk("IDAT", pal_z), clear, iend});
         },
         Code::bad_png, "tRNS"},
        {"two tRNS",
         [&] {
             // Both chunks say opaque, and an entry without an alpha value counts as opaque too,
             // so nothing but the repetition gives cause for refusal.
             return join({ihdr(width, height, 8, 3), plte, chunk("tRNS", {255}),
                          chunk("tRNS", {255}), chunk("IDAT", pal_z), iend});
         },
         Code::bad_png, "tRNS"},
        {"an RGB key of the pixels' colour",
         [&] { return rgb_png(chunk("tRNS", key16(40, 50, 60)), z, {}); }, Code::transparent_png,
         ""},
        {"an RGB key of red 0x0128, beyond 8 bits",
         [&] { return rgb_png(chunk("tRNS", key16(0x128, 50, 60)), z, {}); }, Code::ok, ""},
        {"an RGB key of blue 0x013C, beyond 8 bits",
         [&] { return rgb_png(chunk("tRNS", key16(40, 50, 0x13C)), z, {}); }, Code::ok, ""},
        {"a 4-bit grey key of 0x0013, whose low bits are the pixels'",
         [&] {
             // At 4 bits a byte holds two pixels, so 0x33 is two pixels of value 3 and four such
             // bytes make the row of 8.
             Bytes raw;
             for (std::uint32_t y = 0; y < height; ++y) {
                 raw.insert(raw.end(), {0, 0x33, 0x33, 0x33, 0x33});
             }
             // The low 4 bits of 0x13 are 3, like the pixels, so a reader that masked the key to
             // the depth would wrongly find the picture transparent.
             return join({ihdr(width, height, 4, 0), chunk("tRNS", {0x00, 0x13}),
                          chunk("IDAT", zlib_of(raw)), iend});
         },
         Code::ok, ""},
        {"a 4-bit grey key of 3, the pixels'",
         [&] {
             Bytes raw;
             for (std::uint32_t y = 0; y < height; ++y) {
                 raw.insert(raw.end(), {0, 0x33, 0x33, 0x33, 0x33});
             }
             // The key is given at the file's own depth. It has to be compared with the sample 3,
             // not with the 51 that 3 becomes when widened to 8 bits.
             return join({ihdr(width, height, 4, 0), chunk("tRNS", {0x00, 0x03}),
                          chunk("IDAT", zlib_of(raw)), iend});
         },
         Code::transparent_png, ""},
        {"an 8-bit grey key of 0x0107",
         [&] {
             // The low byte, 7, equals the pixels, while the whole key, 0x0107, lies beyond any
             // 8-bit sample.
             return join({ihdr(width, height, 8, 0), chunk("tRNS", {0x01, 0x07}),
                          chunk("IDAT", zlib_of(grey_rows(7))), iend});
         },
         Code::ok, ""},
        // The end of the file.
        {"IEND without its checksum", [&] { return Bytes(good.begin(), good.end() - 4); },
         Code::bad_png, ""},
        {"IEND with one checksum byte missing", [&] { return Bytes(good.begin(), good.end() - 1); },
         Code::bad_png, ""},
        {"IEND with a bad checksum",
         [&] {
             // The last byte of the file is the low byte of IEND's checksum.
             Bytes b = good;
             b.back() ^= 1;
             return b;
         },
         Code::bad_png, "checksum"},
        {"no IEND", [&] { return Bytes(good.begin(), good.end() - 12); }, Code::bad_png, ""},
        {"bytes after IEND, which common readers take",
         [&] {
             Bytes b = good;
             b.insert(b.end(), {'j', 'u', 'n', 'k'});
             return b;
         },
         Code::ok, ""},
        // The compressed stream.
        {"a stream without its Adler-32",
         [&] { return rgb_png({}, Bytes(z.begin(), z.end() - 4), {}); }, Code::bad_png, "checksum"},
        {"a bad Adler-32",
         [&] {
             // The last four bytes of the stream are its Adler-32. chunk() computes the CRC after
             // the change, so the chunk is sound and the fault shows up only when the stream is
             // inflated.
             Bytes bad = z;
             bad.back() ^= 1;
             return rgb_png({}, bad, {});
         },
         Code::bad_png, "broken"},
        {"garbage after the stream in its IDAT",
         [&] {
             // The extra bytes are covered by the chunk's own length and checksum, so they come to
             // light only as data left over once the stream has ended.
             Bytes more = z;
             more.insert(more.end(), {'g', 'a', 'r', 'b'});
             return rgb_png({}, more, {});
         },
         Code::bad_png, "after the end"},
        {"garbage after the stream in an IDAT of its own",
         [&] { return rgb_png({}, z, chunk("IDAT", text("garbage"))); }, Code::bad_png,
         "after the end"},
        {"an empty IDAT after the stream", [&] { return rgb_png({}, z, chunk("IDAT", {})); },
         Code::ok, ""},
        {"the stream split over three IDAT chunks",
         [&] {
             // The last slice runs to z.size() and so takes the remainder of the division. An
             // empty IDAT sits after the first slice, which must not be read as the end of the
             // data.
             const std::size_t third = z.size() / 3;
             return join({ihdr(width, height, 8, 2), chunk("IDAT", slice(z, 0, third)),
                          chunk("IDAT", {}), chunk("IDAT", slice(z, third, 2 * third)),
                          chunk("IDAT", slice(z, 2 * third, z.size())), iend});
         },
         Code::ok, ""},
        {"a stream of one row more than the picture",
         [&] {
             Bytes raw = rgb_rows();
             // A whole row with its filter byte, 1 + 8 * 3 = 25 bytes, which makes 125 bytes where
             // the picture needs 100.
             const Bytes row(raw.begin(), raw.begin() + 1 + width * 3);
             raw.insert(raw.end(), row.begin(), row.end());
             return rgb_png({}, zlib_of(raw), {});
         },
         Code::bad_png, "more"},
        {"a stream of one byte less than the picture",
         [&] {
             // 99 bytes instead of 100: the last pixel lacks its blue. The stream is compressed
             // after the cut, so its own checksum is right.
             Bytes raw = rgb_rows();
             raw.pop_back();
             return rgb_png({}, zlib_of(raw), {});
         },
         Code::bad_png, "end before"},
        {"IDAT chunks split by a side chunk",
         [&] {
             // PNG wants IDAT chunks to follow one another directly. Each of the three chunks here
             // is sound by itself, and the halves would join into a good stream.
             const std::size_t half = z.size() / 2;
             return join({ihdr(width, height, 8, 2), chunk("IDAT", slice(z, 0, half)),
                          side("tEXt", 10), chunk("IDAT", slice(z, half, z.size())), iend});
         },
         Code::bad_png, ""},
        // Checksums of every kind of chunk.
        {"a tEXt with a bad checksum before the data",
         [&] { return rgb_png(chunk("tEXt", text("Comment"), 5), z, {}); }, Code::bad_png,
         "checksum"},
        {"a tEXt with a bad checksum after the data",
         [&] { return rgb_png({}, z, chunk("tEXt", text("Comment"), 5)); }, Code::bad_png,
         "checksum"},
        {"a private chunk with a bad checksum",
         [&] { return rgb_png(chunk("prIv", text("abc"), 1 << 30), z, {}); }, Code::bad_png,
         "checksum"},
        {"an IDAT with a bad checksum",
         [&] {
             // The stream inside is whole, so only the chunk's own checksum can give the file
             // away.
             return join({ihdr(width, height, 8, 2), chunk("IDAT", z, 0x100), iend});
         },
         Code::bad_png, "checksum"},
        {"an unknown critical chunk", [&] { return rgb_png(chunk("CRIT", text("x")), z, {}); },
         Code::bad_png, "critical"},
        // Side chunks: at most 16 MiB each and 64 MiB in all, whatever their kind.
        {"a tEXt of exactly 16 MiB", [&] { return rgb_png(side("tEXt", 16 * mib), z, {}); },
         Code::ok, ""},
        {"a tEXt of 16 MiB and a byte", [&] { return rgb_png(side("tEXt", 16 * mib + 1), z, {}); },
         Code::bad_png, "side chunks"},
        {"a private chunk of 16 MiB and a byte",
         [&] { return rgb_png(side("prIv", 16 * mib + 1), z, {}); }, Code::bad_png, "side chunks"},
        {"four side chunks of 16 MiB, 64 MiB in all",
         [&] {
             // Two chunks stand before the data and two after, of two types, so the total has to
             // run across both places and both types to reach 64 MiB.
             return rgb_png(repeated(side("tEXt", 16 * mib), 2), z,
                            repeated(side("prIv", 16 * mib), 2));
         },
         Code::ok, ""},
        {"those and one byte more",
         [&] {
             // No chunk here is over its own limit of 16 MiB; the single byte of the zTXt takes
             // the sum past 64 MiB.
             return rgb_png(repeated(side("tEXt", 16 * mib), 2), z,
                            join_parts({repeated(side("prIv", 16 * mib), 2), side("zTXt", 1)}));
         },
         Code::bad_png, "side chunks"},
        {"1,001 tiny tEXt chunks", [&] { return rgb_png(repeated(side("tEXt", 3), 1001), z, {}); },
         Code::ok, ""},
        {"a zTXt that inflates to 9 MiB",
         [&] {
             // A zTXt is the keyword, a zero that ends it, a compression method of 0 and then a
             // zlib stream, which is why two zeros follow the "k".
             Bytes data = text("k");
             data.insert(data.end(), {0, 0});
             const Bytes packed = zlib_of(Bytes(9 * mib, 'v'));
             data.insert(data.end(), packed.begin(), packed.end());
             return rgb_png(chunk("zTXt", data), z, {});
         },
         Code::ok, ""},
    };
    for (const IntegrityCase& c : cases) {
        SCOPED_TRACE(c.fault);
        // Declared before source and so destroyed after it, which keeps the bytes alive for as
        // long as the source might read them.
        const Bytes png = c.make();
        vexa::Expected<std::unique_ptr<vexa::RowSource>> source =
            vexa::open_png_source(png.data(), png.size(), "in.png");
        const vexa::Status status = source.status();
        EXPECT_EQ(status.code, c.code) << status.message();
        if (c.code != Code::ok) {
            EXPECT_EQ(status.name, "in.png");
            // An empty detail is found in any string, so for those cases the code and the name
            // decide.
            EXPECT_NE(status.detail.find(c.detail), std::string::npos) << status.detail;
        } else if (status.ok()) {
            // Taken: every pixel as written.
            std::vector<std::uint8_t> row(width * 3);
            for (std::uint32_t y = 0; y < height; ++y) {
                // ASSERT leaves the whole test, so after a row that cannot be read the remaining
                // cases do not run.
                ASSERT_TRUE((*source)->read_row(row.data()).ok());
            }
        }
    }
}

// The bytes the process has handed to write(2) so far, or -1 where that does not count the
// scratch file alone.
long long bytes_written() {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's runtime writes to a pipe of its own as it checks memory.
    return -1;
#endif
    // Linux lists the process's counters here. Where the file cannot be opened, the loop below
    // does not run and the result is -1. The count takes in whatever the process writes, so
    // nothing may print between two readings that are compared.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        // Reading up to white space leaves the colon on the key, as in "wchar: 1234".
        if (key == "wchar:") {
            return value;
        }
    }
    return -1;
}

// An interlaced file writes each pixel once: its passes are stored side by side, each pass's
// rows holding only its own pixels, so the scratch file takes 3 bytes a pixel and no more.
TEST(PngIntegrity, AnInterlacedPictureIsWrittenOnce) {
    // Without a count the whole test is skipped, the checks of the pixels included.
    if (bytes_written() < 0) {
        GTEST_SKIP() << "no count of the bytes written";
    }
    // At size 1 just the first pass has pixels; 7 and 9 lie on either side of the 8-pixel pattern,
    // and 300 is not a multiple of 8 either.
    for (const std::uint32_t size : {1u, 7u, 9u, 300u}) {
        SCOPED_TRACE(size);
        // Grey rows of each pass: a filter byte and the pass's pixels, value 77.
        Bytes raw;
        // The seven Adam7 passes: where each starts and how far apart its columns and rows are.
        // Between them they cover each pixel once.
        const std::uint32_t first_column[7] = {0, 4, 0, 2, 0, 1, 0};
        const std::uint32_t column_step[7] = {8, 8, 4, 4, 2, 2, 1};
        const std::uint32_t first_row[7] = {0, 0, 4, 0, 2, 0, 1};
        const std::uint32_t row_step[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            // Pixels per pass row, rounded up: at size 9 the first pass has (9 - 0 + 7) / 8 = 2,
            // columns 0 and 8. The comparison comes first because the unsigned subtraction would
            // wrap for a pass that starts beyond the edge.
            const std::uint32_t w =
                size > first_column[p]
                    ? (size - first_column[p] + column_step[p] - 1) / column_step[p]
                    : 0;
            const std::uint32_t h =
                size > first_row[p] ? (size - first_row[p] + row_step[p] - 1) / row_step[p] : 0;
            // A pass without columns must not add filter bytes. At size 1 the second pass has w =
            // 0 but h = 1, and without this test a stray byte would go into the stream.
            for (std::uint32_t y = 0; w != 0 && y < h; ++y) {
                raw.push_back(0);
                raw.insert(raw.end(), w, 77);
            }
        }
        const Bytes png = join({ihdr(size, size, 8, 0, 1), chunk("IDAT", zlib_of(raw)), iend});
        // Taken after the file is built and right before it is opened, so the difference covers
        // opening and reading alone.
        const long long before = bytes_written();
        vexa::Expected<std::unique_ptr<vexa::RowSource>> source =
            vexa::open_png_source(png.data(), png.size(), "in.png");
        ASSERT_TRUE(source.ok()) << source.status().message();
        std::vector<std::uint8_t> row(std::size_t{size} * 3);
        for (std::uint32_t y = 0; y < size; ++y) {
            ASSERT_TRUE((*source)->read_row(row.data()).ok());
            // Rows come out as RGB, so the grey 77 appears three times per pixel. Since the value
            // is the same everywhere, this proves that no pixel was left out, not that each is in
            // its place.
            ASSERT_EQ(row, std::vector<std::uint8_t>(row.size(), 77)) << "row " << y;
        }
        // An exact count: 300 x 300 comes to 270,000 bytes. Starting from 3LL keeps the product in
        // 64 bits.
        EXPECT_EQ(bytes_written() - before, 3LL * size * size);
    }
}

// The header claims 2^44 pixels and the stream holds 100 zero bytes. A reader that started on the
// data before counting would give itself away by another code or by bytes written.
TEST(PngIntegrity, APictureBeyondThePixelLimitIsRefusedBeforeItsData) {
    // 2^20 x 2^24 pixels of 1 bit, interlaced, whose data run out at once.
    const Bytes png =
        join({ihdr(1u << 20, 1u << 24, 1, 0, 1), chunk("IDAT", zlib_of(Bytes(100))), iend});
    const long long before = bytes_written();
    const vexa::Status status = vexa::open_png_source(png.data(), png.size(), "in.png").status();
    EXPECT_EQ(status.code, Code::too_many_pixels);
    EXPECT_EQ(status.name, "in.png");
    // The detail carries the limit that was passed, not the number of pixels in the file.
    EXPECT_EQ(status.detail, std::to_string(vexa::default_max_pixels));
    if (before >= 0) {
        EXPECT_EQ(bytes_written(), before);
    }
    // The limit is the caller's: 8 x 4 pixels pass a limit of 32 and not one of 31.
    const Bytes small = rgb_png({}, zlib_of(rgb_rows()), {});
    EXPECT_TRUE(vexa::open_png_source(small.data(), small.size(), "in.png", 32).ok());
    EXPECT_EQ(vexa::open_png_source(small.data(), small.size(), "in.png", 31).status().code,
              Code::too_many_pixels);
}

// The default limit lets 65536 x 65536 = 2^32 pixels through and stops one column of 65536 more.
// In 32 bits these products would wrap to 0 and 65536 and both pass, so the count has to be made
// in 64.
TEST(PngIntegrity, ThePixelLimitIsTheLibrarysForEveryPicture) {
    struct Row {
        std::uint32_t width;
        std::uint32_t height;
        // A limit of 0 means no limit: the largest sides a 32-bit field can hold pass with it, and
        // their product still fits in 64 bits.
        std::uint64_t limit;
        Code code;
    } rows[] = {
        {20000, 20000, vexa::default_max_pixels, Code::ok},
        {65536, 65536, vexa::default_max_pixels, Code::ok},
        {65536, 65537, vexa::default_max_pixels, Code::too_many_pixels},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0, Code::ok},
        {10, 10, 100, Code::ok},
        {10, 10, 99, Code::too_many_pixels},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height));
        EXPECT_EQ(vexa::check_pixel_count(r.width, r.height, r.limit).code, r.code);
    }
    // reduce() applies the option: a 4 x 2 picture against limits of 8 and 7.
    const std::uint8_t pixels[4 * 2 * 3] = {};
    vexa::Picture picture;
    picture.width = 4;
    picture.height = 2;
    picture.stride = 12;
    picture.pixels = pixels;
    vexa::Options options;
    // Exactly the 4 * 2 pixels of the picture, as a count equal to the limit is still allowed.
    options.max_pixels = 8;
    EXPECT_TRUE(vexa::reduce(picture, options).ok());
    options.max_pixels = 7;
    const vexa::Status status = vexa::reduce(picture, options).status();
    EXPECT_EQ(status.code, Code::too_many_pixels);
    EXPECT_EQ(status.detail, "7");
}

} // namespace

#endif
