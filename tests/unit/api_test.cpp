// SPDX-License-Identifier: MIT
// The public API as a program sees it: options and pictures checked at the door, row orders
// and strides, results independent of the thread count, and runs on several threads at once.
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include "types/vexa_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A smooth picture with noise, rows from the top down, 3 bytes a pixel.
vexa::Image photo(std::uint32_t width, std::uint32_t height, unsigned seed) {
    vexa::Image image;
    image.width = width;
    image.height = height;
    image.format = vexa::PixelFormat::rgb8;
    // The braces make the product std::size_t from the first factor on, so it is not worked out in
    // 32 bits. Rows are packed: each takes exactly 3 * width bytes, which the tests below rely on
    // when they work out strides and row offsets.
    image.pixels.resize(std::size_t{3} * width * height);
    // The generator is seeded from the argument alone, so the same width, height and seed give the
    // same bytes again within a build. The tests compare results with each other, not with stored
    // pictures.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 3];
            // The multiplication comes before the integer division, otherwise the ramp would be 0
            // everywhere. At width 40 the last column gives 255 * 39 / 40 = 248.
            const int base[3] = {static_cast<int>(255 * x / width),
                                 static_cast<int>(255 * y / height),
                                 static_cast<int>((x * y + seed) % 256)};
            for (int c = 0; c < 3; ++c) {
                // Clamping has to come before the narrowing: 250 + 20 would otherwise wrap to 14
                // and put a dark speck in a bright area.
                p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
            }
        }
    }
    return image;
}

// A failure is recorded without stopping the test, and an empty Reduced comes back instead of
// dereferencing a result that holds none. A caller that indexes the palette must therefore check
// its size first.
vexa::Reduced reduce_ok(const vexa::Picture& picture, const vexa::Options& options) {
    vexa::Expected<vexa::Reduced> result = vexa::reduce(picture, options);
    EXPECT_TRUE(result.ok()) << result.status().message();
    return result ? *result : vexa::Reduced{};
}

// Bare file names, not paths, and only the folder's own level. The iterator's order is
// unspecified, so a set makes the comparison independent of it.
std::set<std::string> folder_entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool same(const vexa::Reduced& a, const vexa::Reduced& b) {
    return a.bit == b.bit && a.palette == b.palette && a.indices == b.indices;
}

TEST(Api, OptionsOutOfRangeNameTheOptionAndItsRange) {
    struct Case {
        // A pointer to member lets one table drive different options; it fits only fields of type
        // std::int16_t.
        std::int16_t vexa::Options::*field;
        std::int16_t value;
        const char* detail;
    };
    const Case cases[] = {
        {&vexa::Options::bit, 2, "-bit must be 1, 4 or 8"},
        {&vexa::Options::bit, 0, "-bit must be 1, 4 or 8"},
        {&vexa::Options::psiz, 1, "-psiz must be 2 to 64"},
        {&vexa::Options::psiz, 65, "-psiz must be 2 to 64"},
        {&vexa::Options::y, 0, "-y must be 1 to 8"},
        {&vexa::Options::r, 9, "-r must be 1 to 8"},
        {&vexa::Options::b, -2, "-b must be 1 to 8"},
        {&vexa::Options::f, 11, "-f must be 0 to 10"},
        {&vexa::Options::l, 0, "-l must be 1 to 20"},
        {&vexa::Options::l, 21, "-l must be 1 to 20"},
        {&vexa::Options::s, -2, "-s must be 0 to 10"},
    };
    for (const Case& c : cases) {
        // Fresh options for each case leave a single value out of range, so the detail can only be
        // about that one.
        vexa::Options options;
        options.*(c.field) = c.value;
        const vexa::Status status = vexa::check_options(options);
        EXPECT_EQ(status.code, vexa::Code::bad_option) << c.detail;
        EXPECT_EQ(status.detail, c.detail);
    }
    // Values on the limit must pass: the lowest for f, the highest for the others.
    vexa::Options edges;
    edges.bit = 8;
    edges.psiz = 64;
    edges.f = 0;
    edges.l = 20;
    edges.s = 10;
    EXPECT_TRUE(vexa::check_options(edges).ok());
}

TEST(Api, PalettesGivenAsTextOrAsSlotsAreTheSame) {
    // Red takes slot 0, green slot 1; blue pinned to 0 moves red to the lowest free slot, 2.
    const vexa::Expected<std::vector<vexa::PalEntry>> entries =
        vexa::parse_pal("FF0000,00FF00,0:00F,x");
    // Fatal on failure, because the entries are dereferenced next.
    ASSERT_TRUE(entries.ok());
    // Slot -1 stands for an entry given without a slot. The three-digit 00F has each digit
    // doubled, giving {0, 0, 255}, and x becomes a reserved entry with no colour of its own.
    const std::vector<vexa::PalEntry> expected = {{-1, false, {255, 0, 0}},
                                                  {-1, false, {0, 255, 0}},
                                                  {0, false, {0, 0, 255}},
                                                  {-1, true, {0, 0, 0}}};
    EXPECT_EQ(*entries, expected);

    const vexa::Image image = photo(40, 30, 1);
    vexa::Options options;
    options.psiz = 8;
    options.pal = *entries;
    const vexa::Reduced reduced = reduce_ok(image.picture(), options);
    // This must stop the test on a mismatch: a failed reduction yields an empty palette, and the
    // lines below index it.
    ASSERT_EQ(reduced.palette.size(), 8u);
    EXPECT_EQ(reduced.palette[0], (vexa::Color{0, 0, 255}));
    // Green keeps slot 1. Placing the pinned blue first and then filling the free slots in turn
    // would give red 1 and green 2, so these checks tell the two rules apart. The reserved entry
    // then gets slot 3, the next one free.
    EXPECT_EQ(reduced.palette[1], (vexa::Color{0, 255, 0}));
    EXPECT_EQ(reduced.palette[2], (vexa::Color{255, 0, 0}));
    EXPECT_EQ(reduced.palette[3], (vexa::Color{0, 0, 0}));
    for (const std::uint8_t index : reduced.indices) {
        EXPECT_NE(index, 3) << "a reserved slot was used";
    }

    // In turn: one slot given twice, a second colon, a leading #, a space inside a colour, and a
    // slot number far too high.
    for (const char* bad : {"0:FFF,0:000", "1:2:3", "#FFF", "FF FF", "300:FFF"}) {
        EXPECT_EQ(vexa::parse_pal(bad).status().code, vexa::Code::bad_pal) << bad;
    }
    // A NUL inside the text would end it early: what follows would be lost without a word.
    const struct {
        // The lengths are passed explicitly below because building a string from a literal alone
        // would stop at the NUL. The first is 5 characters, the NUL and 6 more, 12 in all. The
        // expected details show the NUL as a backslash and a zero.
        std::string text;
        const char* detail;
    } with_nul[] = {
        {std::string("0:FFF\0,1:2:3", 12), "-pal 0:FFF\\0,1:2:3"},
        {std::string("FFF\0", 4), "-pal FFF\\0"},
        {std::string("\0", 1), "-pal \\0"},
    };
    for (const auto& c : with_nul) {
        const vexa::Status status = vexa::parse_pal(c.text).status();
        EXPECT_EQ(status.code, vexa::Code::bad_pal) << c.detail;
        EXPECT_EQ(status.detail, c.detail);
    }
    vexa::Options twice;
    // Entries built directly never pass through parse_pal, so check_options has to find the
    // doubled slot itself. It answers with bad_pal, not bad_option.
    twice.pal = {{3, false, {}}, {3, false, {1, 2, 3}}};
    EXPECT_EQ(vexa::check_options(twice).code, vexa::Code::bad_pal);
}

TEST(Api, PicturesThatDescribeNoPixelsAreRefused) {
    // A row here is 8 * 3 = 24 bytes, so the strides of 23 and -23 below are one byte short.
    const vexa::Image image = photo(8, 4, 2);
    struct Case {
        const char* what;
        void (*spoil)(vexa::Picture&);
    };
    // The extreme strides test the arithmetic itself. PTRDIFF_MIN has no positive counterpart, so
    // it cannot simply be negated. With 4 rows the last one starts 3 strides from the first, and 3
    // * (PTRDIFF_MAX / 2) no longer fits in ptrdiff_t.
    const Case cases[] = {
        {"no width", [](vexa::Picture& p) { p.width = 0; }},
        {"no pixels", [](vexa::Picture& p) { p.pixels = nullptr; }},
        {"a stride shorter than a row", [](vexa::Picture& p) { p.stride = 23; }},
        {"a palette of 257", [](vexa::Picture& p) { p.palette.resize(257); }},
        {"an upward stride shorter than a row", [](vexa::Picture& p) { p.stride = -23; }},
        {"the most negative stride", [](vexa::Picture& p) { p.stride = PTRDIFF_MIN; }},
        {"a stride whose rows lie past any address",
         [](vexa::Picture& p) { p.stride = PTRDIFF_MAX / 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils its own new view; the image behind it stays intact for the next case.
        vexa::Picture picture = image.picture();
        c.spoil(picture);
        // Refused the same way by the reduction and by the row source over the picture.
        const vexa::Status reduced = vexa::reduce(picture, {}).status();
        EXPECT_EQ(reduced.code, vexa::Code::bad_picture);
        // Without this, two empty details would satisfy the comparison below.
        EXPECT_NE(reduced.detail, "");
        const vexa::Status source = vexa::picture_source(picture).status();
        EXPECT_EQ(source.code, vexa::Code::bad_picture);
        EXPECT_EQ(source.detail, reduced.detail);
    }
    // A picture of one row never steps by its stride, whatever it is.
    vexa::Picture one_row = image.picture();
    one_row.height = 1;
    one_row.stride = PTRDIFF_MIN;
    EXPECT_TRUE(vexa::picture_source(one_row).ok());
    EXPECT_TRUE(vexa::reduce(one_row, {}).ok());
    // Bytes that are not there are not a file to read.
    const vexa::Status no_bytes = vexa::read_bmp(nullptr, 100).status();
    EXPECT_EQ(no_bytes.code, vexa::Code::bad_picture);
    EXPECT_EQ(no_bytes.detail, "a null buffer with a non-zero size");
    // A null buffer of size 0 counts as an empty file, so it fails as not_bmp rather than as
    // bad_picture.
    EXPECT_EQ(vexa::read_bmp(nullptr, 0, "empty").status().code, vexa::Code::not_bmp);
    vexa::Options options;
    // Two slots with one reserved leave a single usable colour, which is too few. With the same
    // size only slots 0 and 1 exist, so the entry pinned to 5 below lies beyond them.
    options.psiz = 2;
    options.pal = {{-1, true, {}}};
    EXPECT_EQ(vexa::reduce(image.picture(), options).status().code, vexa::Code::too_few_usable);
    options.pal = {{5, false, {}}};
    EXPECT_EQ(vexa::reduce(image.picture(), options).status().code, vexa::Code::slot_beyond_size);
}

// Red first or blue first, the bytes of one picture are one picture, and reduce alike.
TEST(Api, RgbAndBgrBytesOfOnePictureReduceAlike) {
    const vexa::Image image = photo(301, 41, 5);
    vexa::Image swapped = image;
    swapped.format = vexa::PixelFormat::bgr8;
    // Stepping by 3 through the whole buffer works only because the rows have no padding; with
    // any, the swap would drift out of step after the first row.
    for (std::size_t k = 0; k < swapped.pixels.size(); k += 3) {
        std::swap(swapped.pixels[k], swapped.pixels[k + 2]);
    }
    for (const int colours : {16, 64}) {
        vexa::Options options;
        options.psiz = static_cast<std::int16_t>(colours);
        options.bit = 8;
        EXPECT_TRUE(
            same(reduce_ok(swapped.picture(), options), reduce_ok(image.picture(), options)))
            << colours << " colours";
    }
}

TEST(Api, RowsInMemoryRunTopDownWhateverTheStrideAndOrder) {
    const vexa::Image image = photo(37, 23, 3);
    vexa::Options options;
    options.psiz = 24;
    for (const vexa::RowOrder order : {vexa::RowOrder::bottom_up, vexa::RowOrder::top_down}) {
        vexa::Picture packed = image.picture();
        packed.order = order;
        const vexa::Reduced expected = reduce_ok(packed, options);

        // The same rows with a gap after each, and stored bottom row first with a negative
        // stride: the picture, and so the result, is the same.
        const std::size_t row = 37 * 3;
        // The stride becomes 111 + 5 = 116 bytes. Only the 111 pixel bytes of each row are copied,
        // so the gaps stay 0 and would show up in the result if they were read as pixels.
        std::vector<std::uint8_t> spaced(23 * (row + 5));
        std::vector<std::uint8_t> upside(23 * row);
        for (std::size_t y = 0; y < 23; ++y) {
            std::copy_n(&image.pixels[y * row], row, &spaced[y * (row + 5)]);
            std::copy_n(&image.pixels[y * row], row, &upside[(22 - y) * row]);
        }
        vexa::Picture gapped = packed;
        gapped.pixels = spaced.data();
        gapped.stride = static_cast<std::ptrdiff_t>(row + 5);
        vexa::Picture negative = packed;
        // The pointer marks the picture's first row, not the start of the buffer: it lies at 22 *
        // 111 = 2442, and 22 steps of -111 end at byte 0.
        negative.pixels = upside.data() + 22 * row;
        negative.stride = -static_cast<std::ptrdiff_t>(row);
        EXPECT_TRUE(same(reduce_ok(gapped, options), expected));
        EXPECT_TRUE(same(reduce_ok(negative, options), expected));
    }
    // The diffusion's order is part of the result: the two orders differ on a photograph.
    vexa::Picture up = image.picture();
    // The first view keeps the order that picture() sets, so this check also requires that order
    // to be something other than top_down.
    vexa::Picture down = up;
    down.order = vexa::RowOrder::top_down;
    EXPECT_FALSE(same(reduce_ok(up, options), reduce_ok(down, options)));
}

TEST(Api, TheThreadCountNeverChangesTheResult) {
    const vexa::Image image = photo(700, 500, 4);
    for (const std::int16_t colours : {std::int16_t{16}, std::int16_t{64}}) {
        vexa::Options options;
        options.psiz = colours;
        options.threads = 1;
        // The single-threaded result is the reference; 0 is also a valid setting and must match
        // it.
        const vexa::Reduced alone = reduce_ok(image.picture(), options);
        for (const unsigned threads : {0u, 2u, 5u}) {
            options.threads = threads;
            EXPECT_TRUE(same(reduce_ok(image.picture(), options), alone))
                << colours << " colours on " << threads << " threads";
        }
    }
}

TEST(Api, ReductionsOnSeveralThreadsAtOnceGiveWhatTheyGiveOneAfterTheOther) {
    struct Job {
        vexa::Image image;
        vexa::Options options;
        vexa::Reduced expected;
    };
    std::vector<Job> jobs(4);
    jobs[0].image = photo(640, 480, 5);
    jobs[0].options.psiz = 64;
    jobs[1].image = photo(333, 257, 6);
    jobs[1].options.sysc = true;
    jobs[1].options.pal = {{8, true, {}}};
    jobs[2].image = photo(512, 400, 7);
    jobs[2].options.psiz = 2;
    jobs[2].options.s = 5;
    jobs[3].image = photo(800, 300, 8);
    jobs[3].options.psiz = 12;
    jobs[3].options.pal = {{0, false, {0, 0, 0}}, {1, false, {255, 255, 255}}};
    jobs[3].options.threads = 1;
    // The references are worked out one at a time before any thread starts. After that the jobs
    // are only read, so the threads can share them without a lock.
    for (Job& job : jobs) {
        job.expected = reduce_ok(job.image.picture(), job.options);
    }
    // Sized in full beforehand, so each thread writes its own element and nothing is reallocated
    // meanwhile. With 8 runs over 4 jobs, runs 1 and 5 both take job 1, so a job also overlaps
    // with itself.
    std::vector<vexa::Reduced> results(jobs.size() * 2);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < results.size(); ++k) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, k] {
            const Job& job = jobs[k % jobs.size()];
            vexa::Expected<vexa::Reduced> result = vexa::reduce(job.image.picture(), job.options);
            // A failed run leaves its element empty, and the comparison after the joins reports
            // it.
            if (result) {
                results[k] = std::move(*result);
            }
        });
    }
    // Joining comes before the results are read, and destroying a thread that is still joinable
    // would end the program.
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t k = 0; k < results.size(); ++k) {
        EXPECT_TRUE(same(results[k], jobs[k % jobs.size()].expected)) << "run " << k;
    }
}

TEST(Api, AResultThatNoLongerDescribesAFileIsNotWritten) {
    const vexa::Image image = photo(9, 5, 9);
    vexa::Options options;
    options.psiz = 4;
    const vexa::Reduced good = reduce_ok(image.picture(), options);
    // 54 header bytes, 4 palette entries of 4 bytes, 5 rows of 5 bytes padded to 8.
    EXPECT_EQ(vexa::encode_bmp(good).size(), 54u + 16u + 5u * 8u);
    struct Case {
        const char* what;
        void (*spoil)(vexa::Reduced&);
    };
    // The good result has 4 bits a pixel, 9 pixels a row and 4 colours. Hence 9 indices fewer is
    // one whole row, index 4 is the first past the palette, and 17 colours is one more than 4 bits
    // can number.
    const Case cases[] = {
        {"a row short", [](vexa::Reduced& r) { r.indices.resize(r.indices.size() - 9); }},
        {"an index beyond the palette", [](vexa::Reduced& r) { r.indices[7] = 4; }},
        {"a depth without a packer", [](vexa::Reduced& r) { r.bit = 2; }},
        {"an odd depth", [](vexa::Reduced& r) { r.bit = 3; }},
        {"more colours than the depth holds", [](vexa::Reduced& r) { r.palette.resize(17); }},
        {"no palette", [](vexa::Reduced& r) { r.palette.clear(); }},
    };
    // Written as a file, it neither empties a file that was there nor makes one, and leaves no
    // temporary file.
    vexa::test::TempDir dir;
    const std::vector<std::uint8_t> kept = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    vexa::test::write_file(dir.file("keep.bmp"), kept);
    for (const Case& c : cases) {
        vexa::Reduced spoilt = good;
        c.spoil(spoilt);
        // encode_bmp has no status to return, so an empty vector is its refusal.
        EXPECT_TRUE(vexa::encode_bmp(spoilt).empty()) << c.what;
        for (const char* name : {"keep.bmp", "new.bmp"}) {
            const vexa::Status status = vexa::write_bmp_file(spoilt, dir.file(name));
            EXPECT_EQ(status.code, vexa::Code::bad_picture) << c.what << ", " << name;
        }
        EXPECT_EQ(vexa::test::read_file(dir.file("keep.bmp")), kept) << c.what;
        // The listing shows both a new.bmp made by mistake and any temporary file left behind,
        // whatever its name.
        EXPECT_EQ(folder_entries(dir.path()), std::set<std::string>{"keep.bmp"}) << c.what;
    }
    // The sound result replaces the file whole.
    ASSERT_TRUE(vexa::write_bmp_file(good, dir.file("keep.bmp")).ok());
    EXPECT_EQ(vexa::test::read_file(dir.file("keep.bmp")), vexa::encode_bmp(good));
    EXPECT_EQ(folder_entries(dir.path()), std::set<std::string>{"keep.bmp"});
}

TEST(Api, EveryStatusHasASentence) {
    // The bound is the enumerator bad_palette_name, so a code with a higher value is not covered
    // until the bound moves.
    for (int code = 0; code <= static_cast<int>(vexa::Code::bad_palette_name); ++code) {
        vexa::Status status;
        status.code = static_cast<vexa::Code>(code);
        // The name and the system error are filled in for every code, so a message that draws on
        // them has something to show.
        status.name = "in.bmp";
        status.system_error = 2;
        EXPECT_FALSE(status.message().empty());
        EXPECT_NE(status.message(), "unknown error");
    }
}

} // namespace
