// SPDX-License-Identifier: MIT
// The census object: merged in any order it is the same census and gives the same palette, the
// palette of one picture holding all the pixels; its bytes come back as the same census, and
// bytes that are no census are refused.
#include "api/shared_census.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

// Pictures of one width, stacked into one for the palette they must share.
struct Shape {
    const char* name;
    // One picture is made per height. Stacking them in this order gives the single picture whose
    // census and palette serve as the standard.
    std::vector<std::uint32_t> heights;
    PixelFormat format;
    bool solid; // most pixels in one cell: the cell passes 65535 only when they are merged
    // Handed to the options as it is, so a row of the table can pin or reserve slots before the
    // census fills the others.
    std::vector<PalEntry> pal;
};

// Shared by all the pictures, with no padding in the rows, so appending one picture's bytes to
// another's stacks them.
constexpr std::uint32_t width = 64;

std::size_t bytes_per_pixel(PixelFormat format) {
    // The last case, 3 bytes, stands for both rgb8 and bgr8, the other formats in the table.
    return format == PixelFormat::rgba8 ? 4 : format == PixelFormat::index8 ? 1 : 3;
}

// The seed alone decides the noise, so a failure repeats with the same pixels. One random number
// per pixel gives its bytes, its alpha and whether it is plain.
std::vector<std::uint8_t> pixels_of(const Shape& shape, std::uint32_t rows, std::uint32_t seed) {
    const std::size_t per = bytes_per_pixel(shape.format);
    std::vector<std::uint8_t> pixels(std::size_t{rows} * width * per);
    std::mt19937 random(seed);
    for (std::size_t p = 0; p < std::size_t{rows} * width; ++p) {
        std::uint8_t* at = pixels.data() + p * per;
        const auto v = static_cast<std::uint32_t>(random());
        const bool plain = shape.solid && v % 8 != 0;
        for (std::size_t k = 0; k < per; ++k) {
            // Plain pixels are 40, 41, 42. With 8 levels to a cell side, all three channels fall
            // in levels 40-47, hence one cell. The others take successive bytes of v, low byte
            // first.
            at[k] =
                plain ? static_cast<std::uint8_t>(40 + k) : static_cast<std::uint8_t>(v >> (8 * k));
        }
        if (shape.format == PixelFormat::rgba8) {
            at[3] = v % 5 == 0 ? 10 : 255; // one in five transparent
        }
    }
    return pixels;
}

// Has 256 entries because the random index bytes can take any value from 0 to 255. The red channel
// alone makes them all distinct: entry 10 is (10, 245, 5).
std::vector<Color> grey_palette() {
    std::vector<Color> palette;
    for (int i = 0; i < 256; ++i) {
        palette.push_back(Color{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                static_cast<std::uint8_t>(i / 2)});
    }
    return palette;
}

// The picture only points at the pixels, so the vector must outlive it and must not be resized
// while it is in use.
Picture picture_over(const Shape& shape, const std::vector<std::uint8_t>& pixels,
                     std::uint32_t rows) {
    Picture picture;
    picture.width = width;
    picture.height = rows;
    picture.stride = static_cast<std::ptrdiff_t>(width * bytes_per_pixel(shape.format));
    picture.format = shape.format;
    picture.pixels = pixels.data();
    if (shape.format == PixelFormat::index8) {
        picture.palette = grey_palette();
    }
    return picture;
}

// Counts one picture into a fresh census. It uses EXPECT since googletest's ASSERT macros return
// without a value, which a function returning a census cannot do.
Census census_of(const Picture& picture, const Options& options) {
    Expected<std::unique_ptr<RowSource>> source = picture_source(picture);
    EXPECT_TRUE(source.ok());
    Census census;
    EXPECT_TRUE(census.add(**source, options).ok());
    return census;
}

// Merges the parts as a random binary tree, each pair in a random order.
Census merged_at_random(std::vector<Census> parts, std::mt19937& random) {
    // Each round takes two parts out and puts their merger back, so n parts need n - 1 merges. The
    // list must not be empty, as its front is the result. It is a copy, leaving the caller's parts
    // whole for the next tree.
    while (parts.size() > 1) {
        const std::size_t a = random() % parts.size();
        Census left = std::move(parts[a]);
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(a));
        // Drawn after the first part is erased, so no part can meet itself. At least one part is
        // left here, which keeps the modulus above zero.
        const std::size_t b = random() % parts.size();
        Census right = std::move(parts[b]);
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(b));
        if (random() % 2 == 0) {
            // Decides which of the two receives the other, so the test also covers merging in
            // either direction.
            std::swap(left, right);
        }
        EXPECT_TRUE(left.merge(right).ok());
        parts.push_back(std::move(left));
    }
    return std::move(parts.front());
}

class CensusMerges : public ::testing::TestWithParam<Shape> {};

// Counts the frames one by one and stacked as one picture, then holds every random merger to the
// stacked census. That census is itself first checked against what reduce makes of the same
// stacked picture, so the two cannot merely agree on a wrong palette.
TEST_P(CensusMerges, InAnyOrderToThePaletteOfAllThePixels) {
    const Shape& shape = GetParam();
    Options options;
    options.psiz = 12;
    options.pal = shape.pal;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> stacked_pixels;
    std::uint32_t stacked_rows = 0;
    std::vector<Census> parts;
    for (std::size_t i = 0; i < shape.heights.size(); ++i) {
        // A seed for each frame gives frames of equal height different pixels, as with the two of
        // height 4 in the indexed row.
        frames.push_back(pixels_of(shape, shape.heights[i], static_cast<std::uint32_t>(i + 7)));
        stacked_pixels.insert(stacked_pixels.end(), frames.back().begin(), frames.back().end());
        stacked_rows += shape.heights[i];
        parts.push_back(census_of(picture_over(shape, frames.back(), shape.heights[i]), options));
    }
    const Picture stacked = picture_over(shape, stacked_pixels, stacked_rows);
    const Census whole = census_of(stacked, options);
    // The stacked picture's own reduction gives the palette the census must give.
    const Expected<Reduced> own = reduce(stacked, options);
    ASSERT_TRUE(own.ok()) << own.status().message();
    const Expected<std::vector<PalEntry>> expected = whole.palette(options);
    ASSERT_TRUE(expected.ok()) << expected.status().message();
    // The sizes must agree before the loop below indexes both palettes with one counter.
    ASSERT_EQ(expected->size(), own->palette.size());
    for (std::size_t i = 0; i < own->palette.size(); ++i) {
        // Only colours can be compared here: the reduction holds plain colours, the census whole
        // entries.
        EXPECT_EQ((*expected)[i].color, own->palette[i]) << "slot " << i;
    }
    // A fixed seed repeats the same twelve trees on each run. The generator is passed by
    // reference, so each tree goes on from where the last one stopped.
    std::mt19937 random(20270101);
    for (int tree = 0; tree < 12; ++tree) {
        const Census merged = merged_at_random(parts, random);
        EXPECT_TRUE(merged == whole) << "tree " << tree;
        // Equal censuses must also give equal bytes, so nothing of the merge order may show in the
        // stored form.
        EXPECT_EQ(merged.serialise(), whole.serialise()) << "tree " << tree;
        const Expected<std::vector<PalEntry>> palette = merged.palette(options);
        ASSERT_TRUE(palette.ok());
        EXPECT_EQ(*palette, *expected) << "tree " << tree;
    }
    // Every frame reduced with the palette pinned keeps it.
    Options pinned = options;
    // Replaces the row's own entries rather than adding to them, since the expected palette was
    // already made with those in force.
    pinned.pal = *expected;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Expected<Reduced> frame =
            reduce(picture_over(shape, frames[i], shape.heights[i]), pinned);
        ASSERT_TRUE(frame.ok()) << frame.status().message();
        // A frame has only part of the colours, yet must return the whole shared palette with each
        // entry in its slot.
        EXPECT_EQ(frame->palette, own->palette) << "frame " << i;
    }
}

// The last row puts about 4 x 22400 = 89600 pixels in one cell, more than 16 bits can count, while
// each frame alone stays within them.
INSTANTIATE_TEST_SUITE_P(
    Table, CensusMerges,
    ::testing::Values(
        Shape{"rgb", {5, 9, 1, 13, 2}, PixelFormat::rgb8, false, {}},
        Shape{"indexed", {4, 4, 7}, PixelFormat::index8, false, {}},
        Shape{"transparent", {6, 3, 8, 2}, PixelFormat::rgba8, false, {}},
        Shape{"pinned and reserved",
              {3, 10, 4},
              PixelFormat::bgr8,
              false,
              {PalEntry{0, false, Color{255, 0, 0}}, PalEntry{3, true, Color{}}}},
        // 4 frames of 64 x 400, seven in eight pixels in one cell: 22400 each,
        // beyond 65535 only in the sum.
        Shape{"over 65535 in one cell", {400, 400, 400, 400}, PixelFormat::rgb8, true, {}}),
    [](const ::testing::TestParamInfo<Shape>& shape) {
        std::string name = shape.param.name;
        // Googletest allows only letters, digits and underscores in these names, so "pinned and
        // reserved" becomes pinned_and_reserved.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// An independent CRC-32 (bit by bit), to make bytes whose only fault is their content.
std::uint32_t crc_of(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
            // polynomial is applied only when the bit shifted out is 1.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Rewrites the last four bytes, low byte first, as the CRC of everything before them. Call it
// after the last change to the bytes, and with at least four of them, or the size less 4 wraps
// round.
void reseal(std::vector<std::uint8_t>& bytes) {
    const std::uint32_t crc = crc_of(bytes.data(), bytes.size() - 4);
    for (int k = 0; k < 4; ++k) {
        bytes[bytes.size() - 4 + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(crc >> (8 * k));
    }
}

// Writes low byte first whatever the machine's own order, over bytes that must already exist.
// Callers name T because it sets the width: 300 as 16 bits at 12 puts 44 at 12 and 1 at 13.
template <typename T> void put_at(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
    for (std::size_t k = 0; k < sizeof(T); ++k) {
        bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

Census small_census() {
    // In cells of 8 levels a side, the two (7, 7, 7) share one cell, and (255, 0, 0) and (250, 5,
    // 5) another. In index order the cells are the dark one, the green one, (90, 91, 92) and the
    // reds.
    const std::uint8_t rgb[] = {255, 0, 0, 0, 200, 0, 7, 7, 7, 7, 7, 7, 90, 91, 92, 250, 5, 5};
    Picture picture;
    picture.width = 3;
    picture.height = 2;
    picture.stride = 9;
    picture.pixels = rgb;
    return census_of(picture, Options{});
}

TEST(CensusBytes, ComeBackAsTheSameCensus) {
    const Census empty;
    // The empty census covers the form with no cells at all, only a header and a checksum.
    for (const Census& census : {empty, small_census()}) {
        const std::vector<std::uint8_t> bytes = census.serialise();
        const Expected<Census> back = Census::deserialise(bytes.data(), bytes.size());
        ASSERT_TRUE(back.ok()) << back.status().message();
        EXPECT_TRUE(*back == census);
        EXPECT_EQ(back->serialise(), bytes);
        EXPECT_EQ(back->pixels(), census.pixels());
        std::uint32_t stored = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Assembles the stored checksum low byte first, to compare it with one computed here
            // without the library's own code.
            stored |= std::uint32_t{bytes[bytes.size() - 4 + k]} << (8 * k);
        }
        EXPECT_EQ(crc_of(bytes.data(), bytes.size() - 4), stored);
    }
    // Four occupied cells (two pairs of pixels share one), 36 bytes each, after a 28-byte
    // header.
    EXPECT_EQ(small_census().serialise().size(), 28u + 4 * 36 + 4);
    EXPECT_EQ(small_census().pixels(), 6u);
}

TEST(CensusBytes, ThatAreNoCensusAreRefused) {
    const std::vector<std::uint8_t> good = small_census().serialise();
    // Cell k's fields start at 28 + 36 k: index (4 bytes), pixels, red, green and blue sums.
    struct Fault {
        const char* what;
        // A plain function pointer is enough, as none of the lambdas captures anything.
        void (*spoil)(std::vector<std::uint8_t>&);
        // Text that must occur in the message, so a case cannot pass by being refused on other
        // grounds.
        const char* reason;
    };
    // The early cases leave the checksum stale, so their start, length and version must be judged
    // before it. Those that spoil the content reseal the bytes, or the checksum would be blamed
    // instead.
    const Fault faults[] = {
        {"foreign", [](std::vector<std::uint8_t>& b) { b[0] = 'B'; }, "foreign"},
        {"empty", [](std::vector<std::uint8_t>& b) { b.clear(); }, "foreign"},
        {"the header cut", [](std::vector<std::uint8_t>& b) { b.resize(20); }, "cut short"},
        {"a cell cut", [](std::vector<std::uint8_t>& b) { b.erase(b.end() - 5, b.end()); },
         "cut short"},
        {"one byte more", [](std::vector<std::uint8_t>& b) { b.push_back(0); }, "wrong length"},
        {"version 2", [](std::vector<std::uint8_t>& b) { put_at<std::uint16_t>(b, 8, 2); },
         "version 2"},
        {"a byte changed", [](std::vector<std::uint8_t>& b) { b[40] ^= 1; }, "checksum"},
        {"the checksum changed", [](std::vector<std::uint8_t>& b) { b.back() ^= 0x80; },
         "checksum"},
        {"another grid",
         [](std::vector<std::uint8_t>& b) {
             put_at<std::uint16_t>(b, 10, 6);
             reseal(b);
         },
         "6 bits"},
        {"threshold 300",
         [](std::vector<std::uint8_t>& b) {
             put_at<std::uint16_t>(b, 12, 300);
             reseal(b);
         },
         "header"},
        {"no threshold with pixels",
         [](std::vector<std::uint8_t>& b) {
             put_at<std::uint16_t>(b, 12, 0);
             reseal(b);
         },
         "header"},
        {"spare field set",
         [](std::vector<std::uint8_t>& b) {
             put_at<std::uint16_t>(b, 14, 1);
             reseal(b);
         },
         "header"},
        {"cells out of order",
         [](std::vector<std::uint8_t>& b) {
             // Exchanges cells 0 and 1, each 36 bytes. The fault shows at cell 1, whose index is
             // now below the one before it.
             std::swap_ranges(b.begin() + 28, b.begin() + 64, b.begin() + 64);
             reseal(b);
         },
         "cell 1"},
        {"a cell beyond the grid",
         [](std::vector<std::uint8_t>& b) {
             // The grid has 32 x 32 x 32 cells, so 32767 is the last index. Using the last stored
             // cell keeps the order rising, leaving the range as the only fault.
             put_at<std::uint32_t>(b, 28 + 36 * 3, 32768);
             reseal(b);
         },
         "cell 3"},
        {"a cell without pixels",
         [](std::vector<std::uint8_t>& b) {
             put_at<std::uint64_t>(b, 28 + 4, 0);
             reseal(b);
         },
         "cell 0"},
        {"a sum its pixels cannot give",
         [](std::vector<std::uint8_t>& b) {
             // This cell holds one pixel, so its red sum must lie from 80 to 87, and 1 cannot come
             // from it.
             put_at<std::uint64_t>(b, 28 + 36 * 2 + 12, 1); // red of a cell of levels 80-87
             reseal(b);
         },
         "cell 2"},
    };
    for (const Fault& fault : faults) {
        std::vector<std::uint8_t> bytes = good;
        fault.spoil(bytes);
        const Expected<Census> read = Census::deserialise(bytes.data(), bytes.size());
        ASSERT_FALSE(read.ok()) << fault.what;
        EXPECT_EQ(read.status().code, Code::bad_census) << fault.what;
        EXPECT_NE(read.status().message().find(fault.reason), std::string::npos)
            << fault.what << ": " << read.status().message();
    }
    // Any single byte changed is refused.
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::vector<std::uint8_t> bytes = good;
        // The mask is not zero, so the byte really changes. No reseal follows, and a CRC-32
        // detects any change confined to one byte.
        bytes[i] ^= 0x41;
        EXPECT_FALSE(Census::deserialise(bytes.data(), bytes.size()).ok()) << "byte " << i;
    }
}

TEST(CensusMerge, IsRefusedAndChangesNothingForAnotherThresholdOrBeyond2To56Pixels) {
    Census census = small_census();
    // Taken before the three refused calls and compared after them, so a partial change by any one
    // would show.
    const std::vector<std::uint8_t> before = census.serialise();
    Options other;
    other.alpha = 200;
    const std::uint8_t rgba[] = {1, 2, 3, 255};
    Picture picture;
    picture.width = 1;
    picture.height = 1;
    picture.stride = 4;
    picture.format = PixelFormat::rgba8;
    picture.pixels = rgba;
    const Census counted_otherwise = census_of(picture, other);
    EXPECT_EQ(census.merge(counted_otherwise).code, Code::census_mismatch);
    // A new source, because census_of made and read its own.
    Expected<std::unique_ptr<RowSource>> source = picture_source(picture);
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(census.add(**source, other).code, Code::census_mismatch);
    EXPECT_EQ(census.palette(other).status().code, Code::census_mismatch);
    EXPECT_EQ(census.serialise(), before);
    // An empty census takes any threshold.
    EXPECT_TRUE(Census().merge(counted_otherwise).ok());

    // Black pixels by the 2^55: their sums stay 0, and three of them pass 2^56 pixels; one
    // more than 2^56 is no census.
    std::vector<std::uint8_t> bytes = Census().serialise();
    // Makes room for one cell. The added bytes are zero, which leaves the three colour sums at 0
    // as black pixels need.
    bytes.resize(28 + 36 + 4);
    // The threshold must be the one in default options, or the palette asked for at the end would
    // be refused as a mismatch.
    put_at<std::uint16_t>(bytes, 12, 128);
    put_at<std::uint32_t>(bytes, 24, 1);
    // Writing a zero matters: the empty census had its checksum in these four bytes.
    put_at<std::uint32_t>(bytes, 28, 0);
    put_at<std::uint64_t>(bytes, 32, (std::uint64_t{1} << 56) + 1);
    // Without this the bytes would be refused for their checksum, with the same code, and the
    // pixel limit would go untested.
    reseal(bytes);
    EXPECT_EQ(Census::deserialise(bytes.data(), bytes.size()).status().code, Code::bad_census);
    put_at<std::uint64_t>(bytes, 32, std::uint64_t{1} << 55);
    reseal(bytes);
    Expected<Census> huge = Census::deserialise(bytes.data(), bytes.size());
    ASSERT_TRUE(huge.ok()) << huge.status().message();
    Census twice = *huge;
    // Twice 2^55 is exactly 2^56, which is still allowed. Even there a channel's sum, at most 255
    // x 2^56, fits in 64 bits.
    EXPECT_TRUE(twice.merge(*huge).ok());
    const Census before_third = twice;
    EXPECT_EQ(twice.merge(*huge).code, Code::too_many_pixels);
    EXPECT_TRUE(twice == before_third);
    // Their palette: one black entry standing for 2^56 pixels.
    const Expected<std::vector<PalEntry>> palette = twice.palette(Options{});
    ASSERT_TRUE(palette.ok()) << palette.status().message();
    // One occupied cell still yields a palette of full size, not one cut down to the colours in
    // use.
    EXPECT_EQ(palette->size(), 16u);
}

} // namespace
} // namespace vexa::test
