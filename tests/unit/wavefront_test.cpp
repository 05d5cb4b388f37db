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
#include "support/hbmp_support.hpp"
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

// The steps of a run up to the conversion, then the conversion made by `workers` threads.
Status run_with(const CommandLine& line, std::uint32_t workers, ByteSink& out) {
    ConsoleProgress progress;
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
    return convert_image_with(run, lum_buckets, source, sink, workers);
}

// One whole run with the conversion made by `workers` threads (0: row after row).
Converted convert_with(const std::vector<std::string>& args, std::uint32_t workers) {
    std::vector<const char*> argv{"vexa"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    CommandLine line;
    EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), line), 0);
    ConsoleCapture capture;
    set_console_capture(&capture);
    Bytes file;
    const Status status = run_with(line, workers, file);
    set_console_capture(nullptr);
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
        for (const std::uint32_t workers : {1u, 2u, 3u, 8u}) {
            const Converted wave = convert_with(args, workers);
            EXPECT_EQ(wave.file, in_turn.file) << c.what << ", " << workers << " workers";
            EXPECT_EQ(wave.out, in_turn.out) << c.what << ", " << workers << " workers";
        }
    }
}

} // namespace
} // namespace vexa::test
