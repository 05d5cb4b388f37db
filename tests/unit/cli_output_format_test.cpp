// SPDX-License-Identifier: MIT
// The output depth and palette size, the usable-size check and the output image information.
#include "api/run.hpp"
#include "cli/command_line.hpp"
#include "cli/messages.hpp"
#include "cli/progress.hpp"
#include "model/run_context.hpp"
#include "support/console_observer.hpp"
#include "support/run_helpers.hpp"
#include "support/run_step.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::test {
namespace {

// The choice and the output record it leaves.
struct Chosen {
    // Exit status and captured console text of the step, as run_step returns them.
    RunResult result;
    // Copied from the run once the step has ended, whatever status it ended with.
    ImageDesc out_image;
};

// Options from a command line (with two dummy names) into a run whose progress goes to the
// console unless -nomes, an input of the given size, then the choice itself.
Chosen choose(std::vector<std::string> args, std::int32_t width = 3, std::int32_t height = 2) {
    // The parameter is taken by value, so the names go on this function's own copy and a caller's
    // list stays as it was.
    args.push_back("in.bmp");
    args.push_back("out.bmp");
    // The first element fills the program name's place. The rest borrow the characters of the
    // strings in args, so args must not change between the loop and the end of parsing.
    std::vector<const char*> argv{"vexa"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    CommandLine line;
    // ADD_FAILURE records the failure and carries on, and an ASSERT macro cannot be used in a
    // function that returns a value, so each refusal has to return by itself. The caller then gets
    // an empty Chosen.
    if (parse_options(static_cast<int>(argv.size()), argv.data(), line) != 0) {
        ADD_FAILURE() << "command line refused: " << joined(args);
        return {};
    }
    RunContext run;
    const Status loaded = load_options(run, line.options);
    if (!loaded) {
        ADD_FAILURE() << "options refused: " << joined(args) << ": " << loaded.message();
        return {};
    }
    // The size is written straight into the run, so a test can use dimensions for which no image
    // exists.
    run.in_image.width = width;
    run.in_image.height = height;
    Chosen chosen;
    const bool messages = line.messages;
    // The run is captured by reference, so what the step writes to out_image is still there for
    // the copy made after run_step returns.
    chosen.result = run_step([&run, messages](const Console& console) {
        ConsoleObserver progress(console);
        // A null observer is how -nomes silences the step: the choice itself runs the same way in
        // both cases.
        run.observer = messages ? &progress : nullptr;
        const Status status = choose_output_format(run);
        // The observer lives on this lambda's stack while the run outlives it, so the pointer is
        // taken back before the lambda returns.
        run.observer = nullptr;
        return status;
    });
    chosen.out_image = run.out_image;
    return chosen;
}

// Builds the complete expected report, heading included, so that a test can compare the whole
// output at once. A 3 by 2 image with 4 bits and 16 colours gives the heading, then "Width    :
// 3", "Height   : 2", "Bit Type : 4" and "Pal Size : 16", each ended by a line feed.
std::string info_lines(long width, long height, int bit_type, int pal_size) {
    return std::string(msg::head_output_info) + "Width    : " + std::to_string(width) +
           "\nHeight   : " + std::to_string(height) + "\nBit Type : " + std::to_string(bit_type) +
           "\nPal Size : " + std::to_string(pal_size) + "\n";
}

// One accepted command line, without the file names that choose() adds, and the depth and palette
// size expected from it.
struct FormatCase {
    std::vector<std::string> args;
    std::int16_t bit_type;
    std::int16_t pal_size;
};

// Carries the table rows only. The plain tests further down share the name but not the parameter,
// and run as OutputFormat, while the rows run under Combinations/OutputFormat.
class OutputFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OutputFormat, ChoosesDepthAndSizeAndReportsThem) {
    const FormatCase& c = GetParam();
    const Chosen chosen = choose(c.args, 3, 2);
    const RunResult& r = chosen.result;
    const ImageDesc& out_image = chosen.out_image;
    // Stops here on a refusal, as the output record would tell nothing more. The error text is
    // converted from Shift-JIS so that the failure message can be read.
    ASSERT_EQ(r.status, 0) << joined(c.args) << "\n" << sjis_to_utf8(r.err);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(out_image.bit_type, c.bit_type) << joined(c.args);
    EXPECT_EQ(out_image.pal_size, c.pal_size) << joined(c.args);
    EXPECT_EQ(out_image.width, 3);
    EXPECT_EQ(out_image.height, 2);
    // Compares the entire output, so an extra or missing line fails as well as a wrong number.
    EXPECT_EQ(r.out, info_lines(3, 2, c.bit_type, c.pal_size)) << joined(c.args);
}

// Each row is options, depth, palette size. The size sets the smallest depth: 2 fits 1 bit, 3 to
// 16 need 4, 17 to 64 need 8. A larger -bit is kept and a smaller one is raised, so "-psiz 40 -bit
// 1" gives 8 and 40, while "-psiz 2 -bit 8" stays at 8 and 2. With -bit alone the size follows the
// depth, and 8 bits give 64 colours, not 256.
INSTANTIATE_TEST_SUITE_P(
    Combinations, OutputFormat,
    ::testing::Values(
        // -sysc wins over everything.
        FormatCase{{"-sysc"}, 4, 16}, FormatCase{{"-sysc", "-psiz", "64", "-bit", "8"}, 4, 16},
        FormatCase{{"-sysc", "-psiz", "2"}, 4, 16}, FormatCase{{"-sysc", "-bit", "1"}, 4, 16},
        // Nothing given.
        FormatCase{{}, 4, 16},
        // Only -bit.
        FormatCase{{"-bit", "1"}, 1, 2}, FormatCase{{"-bit", "4"}, 4, 16},
        FormatCase{{"-bit", "8"}, 8, 64},
        // -psiz 2.
        FormatCase{{"-psiz", "2"}, 1, 2}, FormatCase{{"-psiz", "2", "-bit", "1"}, 1, 2},
        FormatCase{{"-psiz", "2", "-bit", "4"}, 4, 2},
        FormatCase{{"-psiz", "2", "-bit", "8"}, 8, 2},
        // -psiz 3 to 16: no 2-bit output, so 3 and 4 take 4 bits.
        FormatCase{{"-psiz", "3"}, 4, 3}, FormatCase{{"-psiz", "3", "-bit", "1"}, 4, 3},
        FormatCase{{"-psiz", "4"}, 4, 4}, FormatCase{{"-psiz", "9", "-bit", "4"}, 4, 9},
        FormatCase{{"-psiz", "16"}, 4, 16}, FormatCase{{"-psiz", "16", "-bit", "1"}, 4, 16},
        FormatCase{{"-psiz", "16", "-bit", "8"}, 8, 16},
        FormatCase{{"-psiz", "3", "-bit", "8"}, 8, 3},
        // -psiz 17 to 64.
        FormatCase{{"-psiz", "17"}, 8, 17}, FormatCase{{"-psiz", "40", "-bit", "1"}, 8, 40},
        FormatCase{{"-psiz", "40", "-bit", "4"}, 8, 40},
        FormatCase{{"-psiz", "64", "-bit", "8"}, 8, 64}, FormatCase{{"-psiz", "64"}, 8, 64},
        // The last -bit and -psiz count; -bit before -psiz is the same.
        FormatCase{{"-bit", "8", "-psiz", "5"}, 8, 5},
        FormatCase{{"-bit", "1", "-bit", "4"}, 4, 16},
        // Reserved slots that leave two usable entries pass.
        FormatCase{{"-psiz", "3", "-pal", "x"}, 4, 3},
        FormatCase{{"-sysc", "-pal", "x,x,x,x,x,x,x,x,x,x,x,x,x,x"}, 4, 16},
        FormatCase{{"-bit", "1", "-pal", "0:F00,1:0F0"}, 1, 2},
        // Specified slots below the palette size.
        FormatCase{{"-psiz", "5", "-pal", "4:F00"}, 4, 5},
        FormatCase{{"-sysc", "-pal", "15:x"}, 4, 16},
        FormatCase{{"-bit", "8", "-pal", "63:F00"}, 8, 64}));

// Both numbers lie outside the 16-bit range: cut to 16 bits, 70000 would become 4464 and -40000
// would become 25536. The negative height must also keep its sign, in the record and in the
// printed report.
TEST(OutputFormat, CopiesTheImageSizeAsThirtyTwoBitNumbers) {
    const Chosen chosen = choose({"-bit", "1"}, 70000, -40000);
    const RunResult& r = chosen.result;
    const ImageDesc& out_image = chosen.out_image;
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(out_image.width, 70000);
    EXPECT_EQ(out_image.height, -40000);
    EXPECT_EQ(r.out, info_lines(70000, -40000, 1, 2));
}

// Silence must not change the result: 40 colours still need 8 bits, and the record is filled in
// although nothing reports it.
TEST(OutputFormat, NomesPrintsNothing) {
    const Chosen chosen = choose({"-nomes", "-psiz", "40"});
    const RunResult& r = chosen.result;
    const ImageDesc& out_image = chosen.out_image;
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(out_image.bit_type, 8);
    EXPECT_EQ(out_image.pal_size, 40);
}

// A command line that parses and loads but is refused when the format is chosen, with the exact
// error text expected.
struct RefusedFormat {
    std::vector<std::string> args;
    const char* message;
};

// A fixture of its own, because its parameter type differs from that of the accepted rows.
class RefusedOutputFormat : public ::testing::TestWithParam<RefusedFormat> {};

TEST_P(RefusedOutputFormat, EndsTheRunWithItsMessage) {
    const RefusedFormat& c = GetParam();
    // Every row runs twice, since -nomes may silence progress but not the refusal. In both runs
    // standard output stays empty, so the report must not be printed before the checks have
    // passed.
    for (const bool quiet : {false, true}) {
        std::vector<std::string> args = c.args;
        if (quiet) {
            args.push_back("-nomes");
        }
        const RunResult r = choose(args).result;
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_EQ(r.err, c.message) << joined(args) << "\n" << sjis_to_utf8(r.err);
        EXPECT_EQ(r.out, "") << joined(args);
    }
}

// Usable entries are the palette size less the reserved slots: "-psiz 3" with two x leaves 1, and
// -sysc with fifteen leaves 16 - 15 = 1. Slots count from 0, so the size itself is already out of
// range: with "-psiz 3", four colours fill slots 0 to 3 and slot 3 is refused. Under -sysc the
// limit is 16 even when -psiz asks for 64.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOutputFormat,
    ::testing::Values(
        // Fewer than two usable entries once the reserved slots are taken off.
        RefusedFormat{{"-psiz", "2", "-pal", "x"}, msg::too_few_usable},
        RefusedFormat{{"-bit", "1", "-pal", "x"}, msg::too_few_usable},
        RefusedFormat{{"-psiz", "2", "-pal", "1:x"}, msg::too_few_usable},
        RefusedFormat{{"-psiz", "3", "-pal", "x,x"}, msg::too_few_usable},
        RefusedFormat{{"-sysc", "-pal", "x,x,x,x,x,x,x,x,x,x,x,x,x,x,x"}, msg::too_few_usable},
        RefusedFormat{{"-pal", "x,x,x,x,x,x,x,x,x,x,x,x,x,x,x,x"}, msg::too_few_usable},
        // A specified slot at or beyond the palette size, in every mode.
        RefusedFormat{{"-psiz", "2", "-pal", "2:F00"}, msg::slot_beyond_size},
        RefusedFormat{{"-psiz", "5", "-pal", "5:x"}, msg::slot_beyond_size},
        RefusedFormat{{"-psiz", "5", "-pal", "255:F00"}, msg::slot_beyond_size},
        RefusedFormat{{"-psiz", "3", "-pal", "F00,0F0,00F,FFF"}, msg::slot_beyond_size},
        RefusedFormat{{"-bit", "1", "-pal", "F00,0F0,00F"}, msg::slot_beyond_size},
        RefusedFormat{{"-bit", "8", "-pal", "64:F00"}, msg::slot_beyond_size},
        RefusedFormat{{"-sysc", "-pal", "16:F00"}, msg::slot_beyond_size},
        RefusedFormat{{"-sysc", "-psiz", "64", "-pal", "20:x"}, msg::slot_beyond_size},
        RefusedFormat{{"-pal", "16:x"}, msg::slot_beyond_size},
        // A pinned black is a word of 0 and still a specified slot.
        RefusedFormat{{"-psiz", "4", "-pal", "0,0,0,0,0"}, msg::slot_beyond_size},
        RefusedFormat{{"-psiz", "4", "-pal", "9:000"}, msg::slot_beyond_size},
        RefusedFormat{{"-sysc", "-pal", "16:"}, msg::slot_beyond_size},
        // Both at once: the slot check comes first.
        RefusedFormat{{"-psiz", "2", "-pal", "x,x,x"}, msg::slot_beyond_size}));

// Slot 40 would be refused at palette size 2, so a status of 0 shows that the second -pal replaced
// the first one instead of adding to it.
TEST(OutputFormat, AnEmptyPaletteTextAfterAnotherClearsItsSlots) {
    const RunResult r = choose({"-psiz", "2", "-pal", "40:F00", "-pal", ""}).result;
    EXPECT_EQ(r.status, 0) << sjis_to_utf8(r.err);
}

} // namespace
} // namespace vexa::test
