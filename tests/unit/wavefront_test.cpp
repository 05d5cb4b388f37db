// SPDX-License-Identifier: MIT
// The conversion by several threads against the conversion row after row, which carries out
// the rules directly: the same output file and the same progress text for every worker count.
#include "api/run.hpp"
#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/progress.hpp"
#include "model/run_context.hpp"
#include "palette/palette_build.hpp"
#include "platform/streams.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion.hpp"
#include "support/bmp_builder.hpp"
#include "support/console_observer.hpp"
#include "support/hbmp_support.hpp"
#include "support/row_sources.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

struct Converted {
    std::vector<std::uint8_t> file;
    std::string out;
};

// How the conversion's rows come: as the file's source gives them (the helpers read their own),
// only in turn (this thread reads them for the helpers), or failing from a row on.
enum class Rows { anywhere, in_turn, failing_anywhere, failing_in_turn };

// The steps of a run up to the conversion, then the conversion made by `workers` threads.
Status run_with(const Console& console, const CommandLine& line, std::uint32_t workers,
                ByteSink& out, Rows rows = Rows::anywhere, std::uint32_t bad = 0) {
    ConsoleObserver progress(console);
    RunContext run;
    run.observer = line.messages ? &progress : nullptr;
    Status status = load_options(run, line.options);
    if (!status) {
        return status;
    }
    InStream in;
    if (!in.open(line.infile)) {
        return system_failure(line.infile, errno);
    }
    BmpSource source;
    status = source.open(in);
    if (status) {
        status = load_source(run, source.info());
    }
    if (status) {
        status = choose_output_format(run);
    }
    if (status) {
        status = build_palette(run, source);
    }
    LumBuckets lum_buckets;
    if (status) {
        status = build_lum_buckets(run, lum_buckets);
    }
    if (!status) {
        return status;
    }
    BmpSink sink(out);
    FailingFrom failing(source, bad);
    InTurnOnly in_turn(source);
    InTurnOnly failing_in_turn(failing);
    RowSource* const sources[] = {&source, &in_turn, &failing, &failing_in_turn};
    return convert_image_with(run, lum_buckets, *sources[static_cast<int>(rows)], sink, workers);
}

// One whole run with the conversion made by `workers` threads (0: row after row).
Converted convert_with(const std::vector<std::string>& args, std::uint32_t workers,
                       Rows rows = Rows::anywhere) {
    std::vector<const char*> argv{"vexa"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    CommandLine line;
    EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), line), 0);
    ConsoleCapture capture;
    Bytes file;
    const Status status = run_with(Console(&capture), line, workers, file, rows);
    EXPECT_TRUE(status) << status.message();
    Converted result;
    result.file = std::move(file.bytes);
    result.out = capture.out;
    return result;
}

struct WaveCase {
    const char* what;
    int bits;
    int width;
    int height;
    std::vector<std::string> options;
};

TEST(Wavefront, ConvertsAsRowAfterRow) {
    // Rows go in groups of four: the heights leave 0 to 3 rows for the last group.
    const std::vector<WaveCase> cases = {
        {"24 bits, a last group of three rows", 24, 517, 27, {"-psiz", "12"}},
        {"24 bits, 16 colours", 24, 301, 97, {}},
        {"24 bits, 64 colours, full strength", 24, 333, 64, {"-psiz", "64", "-s", "10"}},
        {"24 bits, top down, system palette", 24, 260, -45, {"-sysc"}},
        {"24 bits, two colours", 24, 129, 80, {"-psiz", "2"}},
        {"24 bits, one column per worker span", 24, 128, 9, {"-psiz", "8"}},
        {"24 bits, narrow", 24, 3, 50, {"-psiz", "5"}},
        {"8 bits in, 8 bits out", 8, 257, 33, {"-bit", "8", "-psiz", "7"}},
        {"4 bits, odd width", 4, 255, 41, {"-psiz", "3"}},
        {"1 bit, odd width", 1, 263, 30, {}},
        {"a reserved slot", 24, 200, 40, {"-psiz", "16", "-pal", "x,2:FF0000"}},
        // The other dither kinds: rows converted in any thread (ordered, none) or in turn.
        {"ordered, a last chunk of rows short", 24, 517, 27, {"-dither", "ordered", "-psiz", "12"}},
        {"ordered, 8 bits, a reserved slot",
         8,
         257,
         33,
         {"-dither", "ordered", "-bit", "8", "-psiz", "7", "-pal", "x,2:FF0000"}},
        {"none, top down, system palette", 24, 260, -45, {"-dither", "none", "-sysc"}},
        {"serpentine", 24, 301, 97, {"-dither", "serpentine", "-s", "10"}},
    };
    std::mt19937 rng(17);
    TempDir dir;
    for (const WaveCase& c : cases) {
        // A gradient with noise, so that the error travels far.
        const BmpSpec spec =
            gradient_picture(c.bits, c.width, c.height, rng, [](std::int32_t, std::mt19937& r) {
                return static_cast<std::uint32_t>(r() % 256);
            });
        write_file(dir.file("in.bmp"), build_bmp(spec));
        std::vector<std::string> args = c.options;
        args.push_back(dir.file("in.bmp"));
        args.push_back(dir.file("out.bmp"));
        const Converted in_turn = convert_with(args, 0);
        ASSERT_FALSE(in_turn.file.empty()) << c.what;
        for (const Rows rows : {Rows::anywhere, Rows::in_turn}) {
            for (const std::uint32_t workers : {1u, 2u, 3u, 8u}) {
                const Converted wave = convert_with(args, workers, rows);
                const std::string what = std::string(c.what) + ", " + std::to_string(workers) +
                                         " workers" +
                                         (rows == Rows::in_turn ? ", rows fed" : ", rows read");
                EXPECT_EQ(wave.file, in_turn.file) << what;
                EXPECT_EQ(wave.out, in_turn.out) << what;
            }
        }
    }
}

// A read that fails in the middle ends the conversion with that failure, and the rows after it
// are not written, whoever reads them.
TEST(Wavefront, AFailedReadEndsTheConversion) {
    std::mt19937 rng(3);
    TempDir dir;
    const BmpSpec spec = gradient_picture(24, 301, 97, rng, [](std::int32_t, std::mt19937& r) {
        return static_cast<std::uint32_t>(r() % 256);
    });
    write_file(dir.file("in.bmp"), build_bmp(spec));
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("out.bmp");
    for (const char* kind : dither_names) {
        std::vector<const char*> argv{"vexa", "-nomes", "-dither", kind};
        argv.push_back(in.c_str());
        argv.push_back(out.c_str());
        CommandLine line;
        ASSERT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), line), 0);
        // The headers and 16 palette entries come before the rows; a row of 301 indices at 4 bits
        // is 151 bytes and one of padding.
        const std::size_t before_rows = 14 + 40 + 16 * 4;
        const std::size_t row = 152;
        for (const std::uint32_t bad : {0u, 1u, 41u, 96u}) {
            for (const Rows rows : {Rows::failing_anywhere, Rows::failing_in_turn}) {
                for (const std::uint32_t workers : {0u, 2u, 8u}) {
                    SCOPED_TRACE(std::string(kind) + ", row " + std::to_string(bad) + ", " +
                                 std::to_string(workers) +
                                 (rows == Rows::failing_in_turn ? " workers, rows fed"
                                                                : " workers, rows read"));
                    Bytes file;
                    const Status status = run_with(Console(), line, workers, file, rows, bad);
                    EXPECT_EQ(status.code, FailingFrom::failed().code);
                    EXPECT_EQ(status.system_error, EIO);
                    // The BMP sink writes each row as it comes: none from the failed one on.
                    EXPECT_LE(file.bytes.size(), before_rows + bad * row);
                }
            }
        }
    }
}

} // namespace
} // namespace vexa::test
