// SPDX-License-Identifier: MIT
// The batch (-o DIR IN...): each output equals the picture's single run byte for byte, a failed
// input spoils neither the others nor its old output, and an unsound batch writes nothing.
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

// A picture with a gradient under some noise, so that each size gets its own palette.
std::vector<std::uint8_t> picture(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    // The result depends only on size and seed, so a test can call this again to get the bytes it
    // once wrote, as the checks for untouched inputs do.
    BmpSpec spec;
    spec.width = width;
    spec.height = height;
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // The unsigned arithmetic wraps, which is well defined. The noise is taken from the
            // high bits, as the low bits of such a generator repeat after a few steps.
            state = state * 1664525u + 1013904223u;
            const std::uint32_t noise = (state >> 24) & 0x3F;
            // The gradient runs from 0 to 255 over the width: with 37 columns, x = 36 gives 36 *
            // 255 / 36 = 255. The max keeps a picture of one column or one row from dividing by
            // zero.
            const auto r = static_cast<std::uint32_t>(x * 255 / std::max(1, width - 1));
            const auto g = static_cast<std::uint32_t>(y * 255 / std::max(1, height - 1));
            const std::uint32_t b = (seed * 40 + noise * 3) & 0xFF;
            // Red plus noise can reach 255 + 63, so it is capped before the shift. Blue was
            // already masked to one byte and green cannot exceed 255.
            spec.pixels.push_back((std::min(255u, r + noise) << 16) | (g << 8) | b);
        }
    }
    return build_bmp(spec);
}

// A letter, a number and a tail, built up in place (GCC 12 warns falsely of a literal added to
// a temporary string).
std::string numbered(char letter, std::size_t i, const char* tail) {
    std::string name(1, letter);
    name += std::to_string(i);
    name += tail;
    return name;
}

// A newline at the end of the text adds no empty line, and empty text gives no lines, so the sizes
// checked in the tests count the messages themselves.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Fixes the message language, because the tests compare message texts. A null leaves VEXA_THREADS
// out of the list, which is not the same as passing a number.
Environment english(const char* threads) {
    Environment environment{{"VEXA_MESSAGES", "en"}};
    if (threads != nullptr) {
        environment.emplace_back("VEXA_THREADS", threads);
    }
    return environment;
}

// The inputs of the batch: BMPs of several sizes, and a PNG (the tool's own, so that it needs
// nothing else to make it).
std::vector<std::string> make_inputs(const TempDir& dir) {
    std::vector<std::string> names;
    // The sizes include a single pixel, a tall narrow picture and a flat wide one. The index
    // serves as the seed too, so the noise differs between them.
    const std::int32_t sizes[][2] = {{1, 1}, {37, 23}, {64, 64}, {5, 300}, {211, 3}, {120, 90}};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const std::string name = numbered('p', i, ".bmp");
        write_file(dir.file(name),
                   picture(sizes[i][0], sizes[i][1], static_cast<std::uint32_t>(i)));
        names.push_back(name);
    }
    // p2.bmp is the 64 x 64 picture written just above, so this run has to follow the loop.
    const RunResult made =
        run_binary({"-nomes", "-psiz", "64", "-bit", "8", "p2.bmp", "q.png"}, dir.path());
    // EXPECT is used because the function returns a value, and a fatal ASSERT works only in
    // functions returning void.
    EXPECT_EQ(made.status, 0) << made.err;
    names.push_back("q.png");
    return names;
}

// One set of options for the batch and the single runs alike. The thread count and -ext go to the
// batch only, since neither may change the bytes of a picture.
struct SameBytesCase {
    std::vector<std::string> options;
    const char* threads; // VEXA_THREADS, or null
    const char* ext;     // what -ext gives, or null
};

class BatchOutputs : public ::testing::TestWithParam<SameBytesCase> {};

TEST_P(BatchOutputs, EqualTheSingleRuns) {
    const SameBytesCase& c = GetParam();
#if !defined(VEXA_HAVE_PNG)
    // A build without PNG files refuses -ext png, as it writes no PNG.
    if (c.ext != nullptr && std::string(c.ext) == "png") {
        GTEST_SKIP() << "PNG files are not built in";
    }
#endif
    TempDir dir;
    const std::vector<std::string> inputs = make_inputs(dir);
    std::filesystem::create_directory(dir.file("out"));
    std::vector<std::string> args = c.options;
    if (c.ext != nullptr) {
        args.insert(args.end(), {"-ext", c.ext});
    }
    // The folder follows -o and the remaining arguments are the inputs, so the options and -ext
    // have to come before them.
    args.insert(args.end(), {"-o", "out"});
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult batch = run_binary(args, dir.path(), english(c.threads));
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err, "");
    std::vector<std::string> expected_lines;
    for (const std::string& input : inputs) {
        const std::string stem = input.substr(0, input.find('.'));
        // Without -ext an output keeps the kind of its input, so q.png gives out/q.png. With -ext
        // all outputs get the one kind, so q.png gives out/q.bmp under -ext bmp.
        const bool png = c.ext != nullptr ? std::string(c.ext) == "png" : input.ends_with(".png");
        const std::string output = "out/" + stem + (png ? ".png" : ".bmp");
        std::vector<std::string> single = c.options;
        single.insert(single.begin(), "-nomes");
        // The single run picks its format by the name of its output, so that name gets the
        // extension expected of the batch. The same file is overwritten for each input and
        // compared right after its run.
        single.insert(single.end(), {input, "single" + std::string(png ? ".png" : ".bmp")});
        const RunResult one = run_binary(single, dir.path());
        ASSERT_EQ(one.status, 0) << input << one.err;
        EXPECT_EQ(read_file(dir.file(output)), read_file(dir.file(single.back()))) << input;
        expected_lines.push_back(input + " -> " + output);
    }
    // One line per picture, in the order they were done, then the count.
    std::vector<std::string> lines = lines_of(batch.out);
    // Fatal, because the next lines read and remove the last element. Seven inputs give eight
    // lines, the last being "7 of 7 pictures converted".
    ASSERT_EQ(lines.size(), inputs.size() + 1) << batch.out;
    EXPECT_EQ(lines.back(), std::to_string(inputs.size()) + " of " + std::to_string(inputs.size()) +
                                " pictures converted");
    // The count line must be last, so it is checked before sorting and then removed. The order of
    // the others depends on which thread finishes first, so both lists are sorted before they are
    // compared.
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    std::sort(expected_lines.begin(), expected_lines.end());
    EXPECT_EQ(lines, expected_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchOutputs,
    ::testing::Values(SameBytesCase{{}, nullptr, nullptr}, SameBytesCase{{}, "1", nullptr},
                      SameBytesCase{{"-psiz", "64", "-bit", "8"}, "3", nullptr},
                      SameBytesCase{{"-sysc", "-s", "0"}, "2", "png"},
                      SameBytesCase{{"-psiz", "5", "-pal", "0:F00,x"}, nullptr, "bmp"}));

// One picture large enough for helper threads among many small ones: it takes more than one
// thread beside the others' workers, and its bytes stay those of a single run on one thread.
struct LargeAmongSmallCase {
    // These go to the batch and to the single runs alike.
    std::vector<std::string> options;
    const char* threads; // VEXA_THREADS of the batch
};

class LargeAmongSmall : public ::testing::TestWithParam<LargeAmongSmallCase> {};

TEST_P(LargeAmongSmall, EqualsTheSingleRunsOnOneThread) {
    const LargeAmongSmallCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    std::vector<std::string> inputs = {"large.bmp"};
    // The large picture comes first among the inputs, with twenty small ones of 40 to 59 columns
    // and 30 rows after it.
    write_file(dir.file("large.bmp"), picture(720, 400, 7));
    for (std::size_t i = 0; i < 20; ++i) {
        inputs.push_back(numbered('s', i, ".bmp"));
        write_file(dir.file(inputs.back()),
                   picture(40 + static_cast<std::int32_t>(i), 30, static_cast<std::uint32_t>(i)));
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-nomes", "-o", "out"});
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult batch = run_binary(args, dir.path(), english(c.threads));
    ASSERT_EQ(batch.status, 0) << batch.err;
    for (const std::string& input : inputs) {
        std::vector<std::string> single = c.options;
        single.insert(single.end(), {"-nomes", input, "single.bmp"});
        // The reference run has one thread whatever the batch uses, so a result that depends on
        // how rows are shared out among threads shows up as a difference.
        ASSERT_EQ(run_binary(single, dir.path(), english("1")).status, 0) << input;
        EXPECT_EQ(read_file(dir.file("out/" + input)), read_file(dir.file("single.bmp"))) << input;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LargeAmongSmall,
                         ::testing::Values(LargeAmongSmallCase{{}, "4"},
                                           LargeAmongSmallCase{{}, "0"},
                                           LargeAmongSmallCase{{"-psiz", "64", "-bit", "8"}, "6"},
                                           LargeAmongSmallCase{{"-dither", "ordered"}, "4"}));

TEST(BatchFailures, SpoilNeitherTheOthersNorTheirOldOutputs) {
    // The pass without messages shows that -nomes silences only the standard output: the error
    // lines are checked alike in both passes.
    for (const bool messages : {true, false}) {
        TempDir dir;
        std::filesystem::create_directory(dir.file("out"));
        write_file(dir.file("good.bmp"), picture(30, 20, 1));
        write_file(dir.file("other.bmp"), picture(20, 30, 2));
        std::vector<std::uint8_t> damaged = picture(30, 20, 3);
        // Cutting the file in half leaves the start of a BMP whose pixel data ends too early, so
        // the failure comes from reading the picture and not from finding or recognising it.
        damaged.resize(damaged.size() / 2);
        write_file(dir.file("damaged.bmp"), damaged);
        write_file(dir.file("text.bmp"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
        const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
        // An output from an earlier run, under the name that the damaged input would give. It has
        // to survive the failure unchanged.
        write_file(dir.file("out/damaged.bmp"), old);
        std::vector<std::string> args = {"-o",          "out",      "good.bmp", "damaged.bmp",
                                         "missing.bmp", "text.bmp", "other.bmp"};
        if (!messages) {
            args.insert(args.begin(), "-nomes");
        }
        const RunResult r = run_binary(args, dir.path(), english("2"));
        // One failed input is enough for status 1, although the other pictures are converted.
        EXPECT_EQ(r.status, 1);
        for (const char* failed : {"damaged.bmp", "missing.bmp", "text.bmp"}) {
            EXPECT_NE(r.err.find(std::string(failed) + ": not converted\n"), std::string::npos)
                << failed << "\n"
                << r.err;
        }
        EXPECT_NE(r.err.find("text.bmp: not a BMP, PNG, JPEG or PNM file.\n"), std::string::npos)
            << r.err;
        // Three inputs fail with two lines each, the reason and "not converted". The two good
        // pictures add nothing here.
        EXPECT_EQ(lines_of(r.err).size(), 6u) << r.err;
        EXPECT_EQ(read_file(dir.file("out/damaged.bmp")), old);
        EXPECT_FALSE(file_exists(dir.file("out/missing.bmp")));
        EXPECT_FALSE(file_exists(dir.file("out/text.bmp")));
        for (const char* good : {"good", "other"}) {
            const std::string input = std::string(good) + ".bmp";
            ASSERT_EQ(run_binary({"-nomes", input, "single.bmp"}, dir.path()).status, 0);
            EXPECT_EQ(read_file(dir.file("out/" + input)), read_file(dir.file("single.bmp")));
        }
        if (messages) {
            // Two converted pictures and the count line. The count names all five inputs, not just
            // those that could be read.
            EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
            EXPECT_TRUE(r.out.ends_with("2 of 5 pictures converted\n")) << r.out;
        } else {
            EXPECT_EQ(r.out, "");
        }
    }
}

// Frames of one width, and the picture that stacks them: -share gives every frame the palette
// of the stacked picture's single run. The solid frames put more than 65535 pixels into one
// cell only when they are counted together, where a count saturates.
std::vector<std::uint32_t> frame_pixels(std::int32_t width, std::int32_t height, std::uint32_t seed,
                                        bool solid) {
    std::vector<std::uint32_t> pixels;
    // The unsigned seed arithmetic wraps as it does in picture. Frames with different seeds also
    // differ in their red, which is shifted by 50 per seed.
    std::uint32_t state = seed * 2246822519u + 7;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The upper nine tenths of the stored rows get one colour. With 48 columns and heights
            // 600, 700 and 500 that is 25920, 30240 and 21600 pixels: each count stays below
            // 65535, but their sum of 77760 does not. Merging counts that were capped frame by
            // frame would therefore differ from counting the stacked picture.
            if (solid && y < height * 9 / 10) {
                pixels.push_back(0x336699);
                continue;
            }
            const auto r =
                static_cast<std::uint32_t>((x * 7 + static_cast<std::int32_t>(seed) * 50) & 0xFF);
            const auto g = static_cast<std::uint32_t>(y * 255 / std::max(1, height - 1));
            pixels.push_back(r << 16 | g << 8 | ((state >> 24) & 0xFF));
        }
    }
    return pixels;
}

// Returns the raw palette bytes, four to an entry, so that palettes compare without being decoded.
// A file too short for the headers gives an empty result, which callers have to rule out before
// taking two results as equal.
std::vector<std::uint8_t> palette_of(const std::vector<std::uint8_t>& bmp) {
    const auto at = [&bmp](std::size_t i) {
        // BMP fields are stored low byte first, so the value is put together byte by byte and does
        // not depend on the machine's byte order.
        return static_cast<std::uint32_t>(bmp[i] | bmp[i + 1] << 8 | bmp[i + 2] << 16 |
                                          bmp[i + 3] << 24);
    };
    if (bmp.size() < 54) {
        return {};
    }
    // The info header starts at byte 14 with its own size, and the palette follows it. The field
    // at byte 10 says where the pixels begin, which ends the palette. A 40-byte header with 256
    // entries gives bytes 54 to 1078.
    const std::size_t first = 14 + at(14);
    const std::size_t end = at(10);
    return std::vector<std::uint8_t>(bmp.begin() + static_cast<std::ptrdiff_t>(first),
                                     bmp.begin() + static_cast<std::ptrdiff_t>(end));
}

struct ShareCase {
    // One frame per height; all frames share one width, as they could not be stacked otherwise.
    std::vector<std::int32_t> heights;
    bool solid;
    std::vector<std::string> options;
};

class SharedPalette : public ::testing::TestWithParam<ShareCase> {};

TEST_P(SharedPalette, IsTheStackedPicturesPalette) {
    const ShareCase& c = GetParam();
    constexpr std::int32_t width = 48;
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    BmpSpec stacked;
    stacked.width = width;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-share", "-o", "out"});
    for (std::size_t i = 0; i < c.heights.size(); ++i) {
        BmpSpec frame;
        frame.width = width;
        frame.height = c.heights[i];
        frame.pixels = frame_pixels(width, c.heights[i], static_cast<std::uint32_t>(i), c.solid);
        // Frames are stacked in the order in which the batch is given them, so the stacked picture
        // holds exactly the pixels of all frames, once each.
        stacked.pixels.insert(stacked.pixels.end(), frame.pixels.begin(), frame.pixels.end());
        stacked.height += frame.height;
        const std::string name = numbered('f', i, ".bmp");
        write_file(dir.file(name), build_bmp(frame));
        args.push_back(name);
    }
    // Adding the heights onto the initial 1 counts one row too many: for 10, 25 and 7 the sum is
    // 43, and the picture has 42 rows.
    stacked.height -= 1; // BmpSpec starts at one row
    write_file(dir.file("stacked.bmp"), build_bmp(stacked));
    std::vector<std::string> single = c.options;
    single.insert(single.end(), {"-nomes", "stacked.bmp", "stacked_out.bmp"});
    ASSERT_EQ(run_binary(single, dir.path()).status, 0);
    const std::vector<std::uint8_t> expected = palette_of(read_file(dir.file("stacked_out.bmp")));
    // Without this, palette_of could return nothing for both files and the comparison below would
    // pass on two empty vectors.
    ASSERT_FALSE(expected.empty());
    // The arguments stay the same and the second round writes over the outputs of the first. The
    // palette may depend neither on the number of threads nor on which frame is counted first.
    for (const char* threads : {"1", "3"}) {
        const RunResult r = run_binary(args, dir.path(), english(threads));
        ASSERT_EQ(r.status, 0) << r.err;
        for (std::size_t i = 0; i < c.heights.size(); ++i) {
            const std::string output = dir.file("out/" + numbered('f', i, ".bmp"));
            EXPECT_EQ(palette_of(read_file(output)), expected) << output << " threads " << threads;
        }
    }
    if (c.heights.size() == 1) {
        // One picture's census is its own: the same bytes as its single run.
        std::vector<std::string> own = c.options;
        own.insert(own.end(), {"-nomes", "f0.bmp", "own.bmp"});
        ASSERT_EQ(run_binary(own, dir.path()).status, 0);
        EXPECT_EQ(read_file(dir.file("out/f0.bmp")), read_file(dir.file("own.bmp")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharedPalette,
    ::testing::Values(ShareCase{{10, 25, 7}, false, {}},
                      ShareCase{{10, 25, 7, 1}, false, {"-psiz", "64", "-bit", "8"}},
                      ShareCase{{600, 700, 500}, true, {}},
                      ShareCase{
                          {600, 700, 500}, true, {"-psiz", "7", "-pal", "0:F00,x", "-l", "3"}},
                      ShareCase{{40}, false, {"-f", "0"}},
                      ShareCase{{10, 25, 7}, false, {"-q", "-y", "3", "-s", "5"}},
                      ShareCase{{10, 25, 7},
                                false,
                                {"-psiz", "9", "-pal", "3:x,00ff00,2:abc,x", "-r", "7", "-b", "1",
                                 "-dither", "serpentine"}},
                      ShareCase{{10, 25}, false, {"-sysc", "-dither", "none"}}));

// -share -savepal saves the palette every output holds, reserved slots marked; read back here
// from the hex list's lines (RRGGBB, a reserved one after a comment that marks it).
struct SavedPaletteCase {
    std::vector<std::string> options;
    // Its length is checked as well, because the whole vector is compared: it has to match the
    // number of slots saved.
    std::vector<bool> reserved; // slot by slot
};

class SharedPaletteFile : public ::testing::TestWithParam<SavedPaletteCase> {};

TEST_P(SharedPaletteFile, HoldsThePaletteOfEveryOutput) {
    const SavedPaletteCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-share", "-savepal", "shared.hex", "-o", "out"});
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = numbered('p', i, ".bmp");
        // The three pictures differ in width (20, 27 and 34) and in seed, so their own palettes
        // would hardly agree and only a shared one fits all outputs.
        write_file(dir.file(name), picture(20 + static_cast<std::int32_t>(i) * 7, 9,
                                           static_cast<std::uint32_t>(i + 1)));
        args.push_back(name);
    }
    const RunResult r = run_binary(args, dir.path(), english(nullptr));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::uint8_t> file = read_file(dir.file("shared.hex"));
    const std::vector<std::string> lines = lines_of(std::string(file.begin(), file.end()));
    std::vector<std::uint8_t> saved; // as a BMP's palette holds it: blue, green, red, 0
    std::vector<bool> reserved;
    bool marked = false;
    for (const std::string& line : lines) {
        if (line.rfind(";", 0) == 0) {
            marked = true; // the mark stands before the reserved slot's line
            continue;
        }
        // Any line that is not a comment must be exactly six hex digits, which also keeps the
        // substr calls below within the line.
        ASSERT_EQ(line.size(), 6u) << line;
        const auto component = [&line](std::size_t at) {
            return static_cast<std::uint8_t>(std::stoi(line.substr(at, 2), nullptr, 16));
        };
        // The file lists red first and a BMP stores blue first, so the pairs are taken from the
        // end: FF8000 becomes 00 80 FF 00. That lets the bytes be compared directly with
        // palette_of.
        saved.insert(saved.end(), {component(4), component(2), component(0), 0});
        reserved.push_back(marked);
        // A mark counts for one slot only, so it is cleared once that slot's line has been read.
        marked = false;
    }
    EXPECT_EQ(reserved, c.reserved);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string output = dir.file("out/" + numbered('p', i, ".bmp"));
        EXPECT_EQ(palette_of(read_file(output)), saved) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SharedPaletteFile,
                         ::testing::Values(SavedPaletteCase{{"-psiz", "4"},
                                                            {false, false, false, false}},
                                           SavedPaletteCase{{"-psiz", "5", "-pal", "1:x,0F0", "-q"},
                                                            {false, true, false, false, false}}));

// -savepal needs the one palette of -share; it may name no file the batch reads or writes.
TEST(SharedPaletteFile, IsRefusedWithoutAPaletteOrOverAFileOfTheBatch) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    write_file(dir.file("a.bmp"), picture(8, 8, 4));
    // A BMP under a .txt name: it is a readable input of the batch and is also named as the
    // palette file in the second case, so writing the palette would destroy it.
    write_file(dir.file("b.txt"), picture(8, 8, 5));
    const struct {
        std::vector<std::string> args;
        // Only the start of the message is compared, which leaves the wording after "p.bmp: "
        // open.
        const char* err_start;
    } cases[] = {
        {{"-savepal", "p.gpl", "-o", "out", "a.bmp"}, "-savepal does not work with -o\n"},
        {{"-share", "-savepal", "b.txt", "-o", "out", "a.bmp", "b.txt"},
         "Input and output are the same file.\n"},
        {{"-share", "-savepal", "p.bmp", "-o", "out", "a.bmp"}, "p.bmp: "},
    };
    for (const auto& c : cases) {
        const RunResult r = run_binary(c.args, dir.path(), english(nullptr));
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        // The refusal has to come before any conversion, so the good input a.bmp may not leave an
        // output either.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << c.args[1];
        EXPECT_FALSE(std::filesystem::exists(dir.file("p.gpl")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("p.bmp")));
        EXPECT_EQ(read_file(dir.file("b.txt")), picture(8, 8, 5));
    }
}

// A palette that cannot be saved once the outputs are in place fails the run with the system's
// reason for the palette's name; the outputs stay.
TEST(SavedPalette, ThatCannotBeWrittenIsReportedWithItsName) {
    // The folder "none" is never created, so opening the palette file fails with ENOENT. The same
    // fault is tried in a single run and in a batch with -share.
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    write_file(dir.file("a.bmp"), picture(8, 8, 4));
    const struct {
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {{"-nomes", "-savepal", "none/p.hex", "a.bmp", "single.bmp"}, "single.bmp"},
        {{"-nomes", "-share", "-savepal", "none/p.hex", "-o", "out", "a.bmp"}, "out/a.bmp"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_binary(c.args, dir.path(), english(nullptr));
        EXPECT_EQ(r.status, 1) << c.output;
        EXPECT_EQ(r.err, std::string("none/p.hex: ") + std::strerror(ENOENT) + "\n") << c.output;
        // The picture is written before the palette, so the failure shows in the status and the
        // message but does not take the finished output away.
        EXPECT_TRUE(std::filesystem::exists(dir.file(c.output))) << c.output;
    }
}

// A 32-bit BMP whose fourth byte is alpha (the alpha bit-field coding): pixels 0xAARRGGBB in
// stored order.
std::vector<std::uint8_t> alpha_bmp(std::int32_t width, std::int32_t height,
                                    const std::vector<std::uint32_t>& pixels) {
    std::vector<std::uint8_t> file;
    // Writes the low byte first, as BMP fields are stored: 0xFF000000 in four bytes becomes 00 00
    // 00 FF.
    const auto put = [&file](std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            file.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        }
    };
    const auto data = static_cast<std::uint32_t>(4 * pixels.size());
    file.push_back('B');
    file.push_back('M');
    // The pixels start at byte 70: 14 bytes of file header, 40 of info header and 16 for the four
    // colour masks. The same number is used for the file size and for the offset, so the two must
    // change together.
    put(70 + data, 4);
    put(0, 4);
    put(70, 4);
    for (const std::uint32_t v :
         {40u, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}) {
        put(v, 4);
    }
    put(1, 2);
    put(32, 2);
    // After the coding and the data size come four zero fields that end the 40-byte header, then
    // the masks for red, green, blue and alpha.
    for (const std::uint32_t v :
         {6u, data, 0u, 0u, 0u, 0u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) {
        put(v, 4);
    }
    // A pixel takes four bytes, so a row always ends on the four-byte boundary that BMP wants and
    // needs no padding.
    for (const std::uint32_t p : pixels) {
        put(p, 4);
    }
    return file;
}

struct AlphaShareCase {
    std::vector<std::string> options;
    // A slot of -1 also means that the single run of the stacked picture has to fail, not just the
    // batch.
    int slot; // of the transparent pixels, or -1 when the batch is refused for want of one
};

class SharedTransparentSlot : public ::testing::TestWithParam<AlphaShareCase> {};

// A transparent frame below an opaque one: with -share both get the palette of the picture that
// stacks them, the slot reserved in both, and the indices of its run (the frame's top row is
// transparent, so no error crosses from one frame to the other in the stacked picture).
TEST_P(SharedTransparentSlot, IsReservedForEveryPicture) {
    const AlphaShareCase& c = GetParam();
    constexpr std::int32_t width = 21;
    constexpr std::int32_t clear_rows = 8; // even, as the rows of the opaque frame start even
    constexpr std::int32_t opaque_rows = 7;
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    std::vector<std::uint32_t> clear = frame_pixels(width, clear_rows, 5, false);
    std::vector<bool> hidden(clear.size(), false);
    // Alpha below the threshold counts as transparent: 150 is opaque under the usual 128 and
    // hidden under 200. This must agree with the value given to -alpha in the table.
    const int threshold =
        std::find(c.options.begin(), c.options.end(), "-alpha") != c.options.end() ? 200 : 128;
    for (std::size_t i = 0; i < clear.size(); ++i) {
        // The top row, and a scatter of pixels, transparent over a loud green; others half
        // transparent (alpha 150: transparent only under -alpha 200) or opaque.
        const bool top = i >= clear.size() - width;
        // Rows are stored from the bottom up, so the last 21 of the 168 pixels are the top row.
        // The zero test comes first: pixel 31 meets both i % 7 == 3 and i % 5 == 1 and gets alpha
        // 0, while pixel 1 gets 150.
        const std::uint32_t alpha = top || i % 7 == 3 ? 0 : i % 5 == 1 ? 150 : 255;
        if (alpha == 0) {
            // The hidden colour is one that would show in the palette if transparent pixels were
            // counted.
            clear[i] = 0x00FF00;
        }
        hidden[i] = static_cast<int>(alpha) < threshold;
        // frame_pixels leaves the top byte zero, so the alpha can simply be put in with an OR.
        clear[i] |= alpha << 24;
    }
    std::vector<std::uint32_t> opaque = frame_pixels(width, opaque_rows, 6, false);
    BmpSpec frame;
    frame.width = width;
    frame.height = opaque_rows;
    frame.pixels = opaque;
    write_file(dir.file("f0.bmp"), alpha_bmp(width, clear_rows, clear));
    write_file(dir.file("f1.bmp"), build_bmp(frame));
    std::vector<std::uint32_t> stacked = clear;
    for (const std::uint32_t p : opaque) {
        // The opaque frame has no alpha of its own. Full alpha makes its pixels in the stacked
        // picture mean the same as they do in f1.bmp.
        stacked.push_back(0xFF000000u | p);
    }
    write_file(dir.file("stacked.bmp"), alpha_bmp(width, clear_rows + opaque_rows, stacked));
    std::vector<std::string> single = c.options;
    single.insert(single.end(), {"-nomes", "stacked.bmp", "stacked_out.bmp"});
    const int stacked_status = run_binary(single, dir.path()).status;
    ASSERT_EQ(stacked_status, c.slot < 0 ? 1 : 0);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-share", "-o", "out", "f0.bmp", "f1.bmp"});
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(threads);
        const RunResult r = run_binary(args, dir.path(), english(threads));
        if (c.slot < 0) {
            // The opaque frame cannot keep the batch's slot free either.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "0 of 2 pictures converted\n");
            EXPECT_FALSE(std::filesystem::exists(dir.file("out/f0.bmp")));
            EXPECT_FALSE(std::filesystem::exists(dir.file("out/f1.bmp")));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const DecodedBmp whole = decode_bmp(read_file(dir.file("stacked_out.bmp")));
        const DecodedBmp below = decode_bmp(read_file(dir.file("out/f0.bmp")));
        const DecodedBmp above = decode_bmp(read_file(dir.file("out/f1.bmp")));
        ASSERT_TRUE(whole.ok && below.ok && above.ok);
        // Both frames must hold the stacked picture's palette, including f1.bmp, which has no
        // transparent pixel and would not need the slot by itself.
        EXPECT_EQ(below.palette, whole.palette);
        EXPECT_EQ(above.palette, whole.palette);
        EXPECT_EQ(whole.palette.at(static_cast<std::size_t>(c.slot)), (Rgb{0, 0, 0}));
        // The transparent frame was stored first and so lies at the bottom. Joining the indices in
        // that order gives the order of the stacked picture.
        std::vector<int> both = below.indices;
        both.insert(both.end(), above.indices.begin(), above.indices.end());
        EXPECT_EQ(both, whole.indices);
        for (std::size_t i = 0; i < below.indices.size(); ++i) {
            // Checked in both directions: a hidden pixel has to use the slot, and a visible one
            // may not, even if the slot's black were its nearest colour.
            EXPECT_EQ(below.indices[i] == c.slot, hidden[i]) << "pixel " << i;
        }
        EXPECT_EQ(std::count(above.indices.begin(), above.indices.end(), c.slot), 0);
    }
}

// The slot is the first one left free or reserved: 0 with no fixed colours, 1 when FF0000 takes
// slot 0, and 4 when the list itself reserves 4. The system palette has no slot to spare, so that
// batch is refused.
INSTANTIATE_TEST_SUITE_P(Table, SharedTransparentSlot,
                         ::testing::Values(AlphaShareCase{{}, 0},
                                           AlphaShareCase{{"-psiz", "8", "-pal", "FF0000"}, 1},
                                           AlphaShareCase{{"-psiz", "6", "-pal", "4:x"}, 4},
                                           AlphaShareCase{{"-alpha", "200", "-psiz", "12"}, 0},
                                           AlphaShareCase{{"-sysc"}, -1}));

// Batches refused before anything is written: status 1, one line, no output at all.
struct RefusalCase {
    std::vector<std::string> args;
    // The whole error output, compared exactly, so a second line would fail the test too.
    const char* err;
};

class UnsoundBatch : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UnsoundBatch, IsRefusedBeforeAnythingIsWritten) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    std::filesystem::create_directory(dir.file("sub"));
    for (const char* name : {"a.bmp", "b.bmp", "sub/a.bmp", "sub/b.png", "out/c.bmp"}) {
        write_file(dir.file(name), picture(8, 8, 4));
    }
    // Two names for one file. Comparing the paths as text would miss that hard.bmp and a.bmp are
    // the same input.
    std::filesystem::create_hard_link(dir.file("a.bmp"), dir.file("hard.bmp"));
    const auto listing = [&dir] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            names.push_back(entry.path().string());
        }
        // The directory iterator gives its entries in no fixed order, so the names are sorted to
        // make the two listings comparable.
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    const RunResult r = run_binary(c.args, dir.path(), english(nullptr));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // Shows that no file was added or removed, temporary ones included. The listing holds names
    // only, so the content of a.bmp is checked separately.
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_file(dir.file("a.bmp")), picture(8, 8, 4));
}

// An output may replace an existing file as long as that file is no input: with -o sub, a.bmp may
// go to sub/a.bmp and only sub/b.png is refused. Two inputs clash by their output names even if
// neither exists: missing.bmp and missing.jpg both give missing.bmp, while sub/missing.png keeps
// .png and stays out of it.
INSTANTIATE_TEST_SUITE_P(
    Table, UnsoundBatch,
    ::testing::Values(
        RefusalCase{{"-o", "out", "a.bmp", "b.bmp", "a.bmp"}, "a.bmp: named twice as an input\n"},
        RefusalCase{{"-o", "out", "a.bmp", "./sub/../a.bmp"},
                    "./sub/../a.bmp: named twice as an input\n"},
        RefusalCase{{"-o", "out", "hard.bmp", "a.bmp"}, "a.bmp: named twice as an input\n"},
        RefusalCase{{"-o", ".", "sub/b.png", "a.bmp"},
                    "a.bmp: its output ./a.bmp would overwrite an input\n"},
        RefusalCase{{"-o", "sub", "a.bmp", "sub/b.png"},
                    "sub/b.png: its output sub/b.png would overwrite an input\n"},
        RefusalCase{{"-o", "sub", "-ext", "bmp", "a.bmp", "sub/a.bmp"},
                    "a.bmp: its output sub/a.bmp would overwrite an input\n"},
        RefusalCase{{"-o", "out", "-ext", "bmp", "out/c.bmp"},
                    "out/c.bmp: its output out/c.bmp would overwrite an input\n"},
        RefusalCase{{"-o", "out", "a.bmp", "sub/a.bmp"},
                    "a.bmp and sub/a.bmp both give out/a.bmp\n"},
        RefusalCase{{"-o", "out", "-ext", "bmp", "b.bmp", "sub/b.png"},
                    "b.bmp and sub/b.png both give out/b.bmp\n"},
        RefusalCase{{"-o", "out", "a.bmp", "missing.bmp", "sub/missing.png", "SUB/../missing.jpg"},
                    "missing.bmp and SUB/../missing.jpg both give out/missing.bmp\n"},
        // The output folder is looked at first, before any input is read: a missing input
        // would have added its own lines.
        RefusalCase{{"-o", "nowhere", "a.bmp", "missing.bmp"},
                    "nowhere: no such folder for the outputs\n"},
        RefusalCase{{"-share", "-o", "out/none", "a.bmp", "b.bmp"},
                    "out/none: no such folder for the outputs\n"},
        RefusalCase{{"-o", "a.bmp", "b.bmp", "b.bmp"}, "a.bmp: not a folder\n"},
        RefusalCase{{"-ext", "bmp", "-o", "out/c.bmp", "a.bmp"}, "out/c.bmp: not a folder\n"}));

} // namespace
} // namespace vexa::test
