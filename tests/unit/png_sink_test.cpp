// SPDX-License-Identifier: MIT
// The PNG sink: Pillow must read back exactly the palette and the indices that went in, at
// every depth, whichever way the rows came; a failing ByteSink's status must come back.
#if defined(VEXA_HAVE_PNG)

#include "png/png_sink.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vexa::Code;
using vexa::Color;
using vexa::Status;

// An in-memory output that can be made to run full at a chosen byte, so the same class serves to
// collect a whole PNG and to provoke a failure at any point of it.
class MemorySink : public vexa::ByteSink {
  public:
    // Fails with ENOSPC once more than limit bytes would be written.
    explicit MemorySink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    Status write(const std::uint8_t* data, std::size_t size) override {
        // All or nothing: a piece that would pass the limit is refused whole and nothing of it is
        // kept. With a limit of 10 and 8 bytes held, 2 more are taken and 3 are refused. The
        // default limit of SIZE_MAX refuses nothing.
        if (bytes.size() + size > limit_) {
            Status status;
            status.code = Code::system_error;
            status.name = "out.png";
            status.system_error = ENOSPC;
            return status;
        }
        bytes.insert(bytes.end(), data, data + size);
        return {};
    }
    std::vector<std::uint8_t> bytes;

  private:
    std::size_t limit_;
};

// The sign of format.height sets only the order in which feed() hands the rows over; the indices
// keep the top row first either way, so they compare directly with the decoded image.
struct Picture {
    vexa::OutputFormat format;
    std::vector<Color> palette;
    std::vector<std::uint8_t> indices; // from the top row down
};

// Builds a repeatable picture; pal_size must be above zero, as it is the divisor that keeps each
// index inside the palette.
Picture picture(std::uint32_t width, std::int32_t height, std::int16_t bit, int pal_size) {
    Picture p;
    p.format.width = width;
    p.format.height = height;
    p.format.bit = bit;
    p.format.pal_size = static_cast<std::int16_t>(pal_size);
    for (int i = 0; i < pal_size; ++i) {
        // The casts wrap modulo 256, so entry 5 gets 5 * 53 + 7 = 272, stored as 16. As 53 is odd,
        // this component differs between any two of up to 256 entries, and swapped entries show
        // up.
        p.palette.push_back(Color{static_cast<std::uint8_t>(i * 53 + 7),
                                  static_cast<std::uint8_t>(255 - i * 29),
                                  static_cast<std::uint8_t>(i * i * 3)});
    }
    const std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
    std::uint32_t state = 12345;
    for (std::uint32_t k = 0; k < width * rows; ++k) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the index comes from the
        // upper half of the state.
        p.indices.push_back(
            static_cast<std::uint8_t>((state >> 16) % static_cast<unsigned>(pal_size)));
    }
    return p;
}

// Feeds the rows in diffusion order: from the bottom for a positive height.
Status feed(vexa::IndexSink& sink, const Picture& p) {
    // The first status that is not ok ends the feeding and is returned as it came; finish() is
    // then not called.
    if (Status status = sink.begin(p.format, p.palette); !status) {
        return status;
    }
    const std::uint32_t width = p.format.width;
    const std::uint32_t rows = static_cast<std::uint32_t>(p.indices.size() / width);
    for (std::uint32_t k = 0; k < rows; ++k) {
        // With 5 rows and a positive height, k = 0 to 4 gives y = 4, 3, 2, 1, 0; with a negative
        // height y is k itself.
        const std::uint32_t y = p.format.height > 0 ? rows - 1 - k : k;
        if (Status status = sink.write_row(p.indices.data() + std::size_t{y} * width); !status) {
            return status;
        }
    }
    return sink.finish();
}

// The defaults match no picture of the tests, so a reading that fails early also fails the
// comparisons.
struct ReadBack {
    std::string mode;
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour_type = 0, interlace = 0, entries = 0;
    std::string palette_hex;
    std::vector<std::uint8_t> indices;
};

// Decodes the PNG outside this program: the script gets the file, prints one line of fields and
// leaves the indices in a raw file.
ReadBack read_back(const vexa::test::TempDir& folder, const std::vector<std::uint8_t>& png) {
    const std::string file = folder.file("out.png");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    const std::string command = std::string(VEXA_PYTHON) + " " + VEXA_PNG_SCRIPTS +
                                "/read_indexed.py " + file + " " + folder.file("indices.raw");
    ReadBack back;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << command;
        return back;
    }
    std::string line;
    char buffer[4096];
    // Reads to the end of the script's output, joining lines longer than the buffer, before
    // pclose() collects the exit status.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line += buffer;
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    std::istringstream fields(line);
    // The order must match the fields the script prints, separated by blanks.
    fields >> back.mode >> back.width >> back.height >> back.depth >> back.colour_type >>
        back.interlace >> back.entries >> back.palette_hex;
    std::ifstream raw(folder.file("indices.raw"), std::ios::binary);
    back.indices.assign(std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>());
    return back;
}

std::string hex(const std::vector<Color>& palette) {
    std::string text;
    char part[8];
    for (const Color& c : palette) {
        // Two digits for each component keep the leading zero, 7 becoming "07"; six digits and the
        // terminator fit the 8 bytes.
        std::snprintf(part, sizeof part, "%02x%02x%02x", c.r, c.g, c.b);
        text += part;
    }
    return text;
}

TEST(PngSink, PillowReadsBackThePaletteAndIndices) {
    struct Shape {
        std::uint32_t width;
        std::int32_t height;
        std::int16_t bit;
        int pal_size;
    };
    // Widths that end rows inside a byte at 1 and 4 bits; bottom-up and top-down rows; rows
    // enough to fill several blocks of the scratch file.
    const Shape shapes[] = {{9, 5, 1, 2},  {1, 1, 1, 2},   {7, -4, 4, 16},
                            {13, 6, 4, 5}, {33, 3, 8, 64}, {5, -7, 8, 200},
                            {2, 9, 8, 3},  {64, 40, 4, 9}, {3000, 1000, 8, 64}};
    vexa::test::TempDir folder;
    // A palette may be smaller than its depth allows: 13 x 6 at 4 bits has 5 colours, and 5
    // entries must come back, not 16.
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + ", " +
                     std::to_string(s.bit) + " bits, " + std::to_string(s.pal_size) + " colours");
        const Picture p = picture(s.width, s.height, s.bit, s.pal_size);
        MemorySink out;
        std::unique_ptr<vexa::IndexSink> sink = vexa::png_sink(out);
        ASSERT_TRUE(feed(*sink, p).ok());
        const ReadBack back = read_back(folder, out.bytes);
        EXPECT_EQ(back.mode, "P");
        EXPECT_EQ(back.width, s.width);
        EXPECT_EQ(back.height, static_cast<std::uint32_t>(s.height < 0 ? -s.height : s.height));
        EXPECT_EQ(back.depth, s.bit);
        // Colour type 3 is PNG's indexed colour, and interlace 0 means none.
        EXPECT_EQ(back.colour_type, 3);
        EXPECT_EQ(back.interlace, 0);
        EXPECT_EQ(back.entries, s.pal_size);
        EXPECT_EQ(back.palette_hex, hex(p.palette));
        EXPECT_TRUE(back.indices == p.indices);
    }
}

TEST(PngSink, PassesOnTheFailureOfItsByteSink) {
    // Bottom-up rows are written in finish(), top-down ones from begin() on; the output fails
    // at its first byte, in the middle, and just before its end.
    for (const std::int32_t height : {40, -40}) {
        const Picture p = picture(50, height, 8, 17);
        MemorySink whole;
        // An unlimited run first measures the output. Each limit below is smaller than that
        // length, so some write must be refused however the sink divides its data.
        ASSERT_TRUE(feed(*vexa::png_sink(whole), p).ok());
        for (const std::size_t limit :
             {std::size_t{0}, whole.bytes.size() / 2, whole.bytes.size() - 1}) {
            SCOPED_TRACE("height " + std::to_string(height) + ", limit " + std::to_string(limit));
            MemorySink out(limit);
            // The failure may surface in begin(), write_row() or finish(); feed() returns it from
            // any of them.
            const Status status = feed(*vexa::png_sink(out), p);
            EXPECT_EQ(status.code, Code::system_error);
            EXPECT_EQ(status.system_error, ENOSPC);
            EXPECT_EQ(status.name, "out.png");
        }
    }
}

TEST(PngSink, RefusesRowsThatDoNotFitThePicture) {
    const Picture p = picture(4, 3, 4, 16);
    MemorySink out;
    std::unique_ptr<vexa::IndexSink> sink = vexa::png_sink(out);
    ASSERT_TRUE(sink->begin(p.format, p.palette).ok());
    // Only the number of rows matters here, so the first row is passed each time.
    ASSERT_TRUE(sink->write_row(p.indices.data()).ok());
    EXPECT_EQ(sink->finish().code, Code::internal_error) << "two rows short";
    // A new sink, since the one before has already been finished.
    sink = vexa::png_sink(out);
    ASSERT_TRUE(sink->begin(p.format, p.palette).ok());
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(sink->write_row(p.indices.data()).ok());
    }
    EXPECT_EQ(sink->write_row(p.indices.data()).code, Code::internal_error) << "a row too many";
    vexa::OutputFormat too_deep = p.format;
    // One bit can number only 2 colours while the palette still has 16, so begin() must refuse
    // before any row is given.
    too_deep.bit = 1;
    EXPECT_EQ(vexa::png_sink(out)->begin(too_deep, p.palette).code, Code::internal_error)
        << "16 colours at 1 bit";
}

} // namespace

#endif
