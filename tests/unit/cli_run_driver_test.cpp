// SPDX-License-Identifier: MIT
// The run from the command line to the closed output: usage, the same-file check, opening the
// two files, and what a failure leaves behind.
#include "cli/driver.hpp"
#include "cli/messages.hpp"
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"
#include "support/run_step.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace vexa::test {
namespace {

// Gives a complete, valid 3 x 2 picture: six pixel values, all different, for the six places. A
// run that fails on it therefore fails because of the command line, the names or the options, not
// because of the picture.
std::vector<std::uint8_t> small_picture() {
    BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};
    return build_bmp(spec);
}

// Contents of an output file that exists before the run. The four bytes are no bitmap, so a later
// comparison notices a conversion written over them as well as a file that was merely opened for
// writing and emptied.
const std::vector<std::uint8_t> keep = {'k', 'e', 'e', 'p'};

// Builds the one-line message expected when the system refuses a file. The reason comes from
// strerror in the test itself, so the wording follows the C library in use: "missing.bmp" with
// ENOENT gives "missing.bmp: No such file or directory" on Linux.
std::string system_error(const std::string& name, int error_number) {
    return name + ": " + std::strerror(error_number) + "\n";
}

// The system's reason for a folder opened as a file: the Windows C runtime refuses it with
// EACCES, POSIX systems say EISDIR.
#if defined(_WIN32)
constexpr int folder_as_file_error = EACCES;
#else
constexpr int folder_as_file_error = EISDIR;
#endif

// "@" at the start of a name stands for the test folder.
std::string in_folder(const std::string& name, const TempDir& dir) {
    // The && binds tighter than the ?:, so both tests together make the choice. "@/in.bmp" becomes
    // the folder's path plus "/in.bmp"; names without a leading "@" pass through unchanged.
    return !name.empty() && name[0] == '@' ? dir.path() + name.substr(1) : name;
}

// Command lines that are unusable: the usage text alone, status 1, no output file.
struct UsageCase {
    // The arguments after the program name, so an empty list is a run without arguments.
    std::vector<std::string> args;
    const char* why;
};

// Holds no state of its own; the table below supplies the cases, and the test body makes a new
// folder for each of them.
class UnusableCommandLine : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UnusableCommandLine, ShowsTheUsageTextAndTouchesNothing) {
    TempDir dir;
    // Both in.bmp and old.bmp exist, so a case that names them cannot fail for want of a file.
    // Only the command line is left as the reason.
    write_file(dir.file("in.bmp"), small_picture());
    write_file(dir.file("old.bmp"), keep);
    const RunResult r = run_binary(GetParam().args, dir.path());
    EXPECT_EQ(r.status, 1) << GetParam().why;
    // Compared in full, so a further message before or after the usage text fails the case too.
    EXPECT_EQ(r.err, msg::usage_text) << GetParam().why;
    EXPECT_EQ(r.out, "") << GetParam().why;
    // Catches an output that was opened, and so emptied, before the command line had been judged.
    EXPECT_EQ(read_file(dir.file("old.bmp")), keep) << GetParam().why;
    EXPECT_FALSE(file_exists(dir.file("out.bmp"))) << GetParam().why;
}

// Several cases pin down an order or a limit. "-y 0" with missing.bmp must show the usage text and
// not the system's error, so options are judged before files. Slot 256 is one past 255, and 65535
// has the 16-bit pattern of -1, so it must not slip through as a small number. The keywords
// standing last have no value after them.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusableCommandLine,
    ::testing::Values(
        UsageCase{{}, "no arguments"}, UsageCase{{"in.bmp"}, "only an input name"},
        UsageCase{{"in.bmp", "out.bmp", "old.bmp"}, "a third name"},
        UsageCase{{"in.bmp", "old.bmp", "out.bmp"}, "a third name after an existing output"},
        UsageCase{{"-bit", "2", "in.bmp", "out.bmp"}, "-bit 2"},
        UsageCase{{"-psiz", "65", "in.bmp", "old.bmp"}, "-psiz 65"},
        UsageCase{{"-y", "9", "in.bmp", "old.bmp"}, "-y 9"},
        UsageCase{{"-l", "0", "in.bmp", "old.bmp"}, "-l 0"},
        UsageCase{{"-BIT", "8", "in.bmp", "old.bmp"}, "an unknown keyword"},
        UsageCase{{"in.bmp", "old.bmp", "-s"}, "a value keyword standing last"},
        UsageCase{{"in.bmp", "old.bmp", "-pal"}, "-pal standing last"},
        UsageCase{{"-pal", "#FF0000", "in.bmp", "old.bmp"}, "a bad palette text"},
        UsageCase{{"-pal", "256:F00", "in.bmp", "old.bmp"}, "palette slot 256"},
        UsageCase{{"-pal", "65535:x", "in.bmp", "old.bmp"}, "palette slot -1"},
        UsageCase{{"-pal", "0:F00,0:0F0", "in.bmp", "old.bmp"}, "a palette slot named twice"},
        UsageCase{{"-y", "0", "missing.bmp", "in.bmp"}, "checked before the files"},
        UsageCase{{"-ext", "png", "in.bmp", "out.bmp"}, "-ext without -o"},
        UsageCase{{"in.bmp", "old.bmp", "-o"}, "-o standing last"},
        UsageCase{{"-o", "sub"}, "-o without an input"},
        UsageCase{{"-o", "sub", "-ext", "gif", "in.bmp"}, "-ext gif"},
        UsageCase{{"-o", "sub", "-ext", "PNG", "in.bmp"}, "-ext in capitals"},
        UsageCase{{"in.bmp", "out.bmp", "old.bmp", "-o", "sub"}, "a third name before -o"}));

// Names that designate the input file: refused before anything is opened.
struct SameFileCase {
    // Either name may begin with "@", which in_folder replaces by the test folder, giving a full
    // path.
    const char* infile;
    const char* outfile;
};

// The plain TEST(SameFile, ...) cases further down share only the name. Parameterized tests are
// registered as "Table/SameFile", so GoogleTest does not see two fixture classes in one suite.
class SameFile : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(SameFile, IsRefused) {
    TempDir dir;
    // The folder must exist, because POSIX systems resolve "sub/../in.bmp" only when "sub" is
    // really there.
    std::filesystem::create_directory(dir.file("sub"));
    write_file(dir.file("in.bmp"), small_picture());
#if defined(_WIN32)
    // The overload with an error code does not throw, so a refused link leaves the cases that do
    // not need it able to run.
    std::error_code no_link;
    std::filesystem::create_symlink("in.bmp", dir.file("soft.bmp"), no_link);
    // Only cases that name soft.bmp are skipped; the hard link and the spelled-out paths are still
    // tested.
    if (no_link && (std::string(GetParam().infile) == "soft.bmp" ||
                    std::string(GetParam().outfile) == "soft.bmp")) {
        GTEST_SKIP() << "a symbolic link needs a privilege this account lacks: "
                     << no_link.message();
    }
#else
    // The target of a symbolic link is read from the folder that holds the link, so plain "in.bmp"
    // is right whatever the working directory is. Here a failure throws and fails the test.
    std::filesystem::create_symlink("in.bmp", dir.file("soft.bmp"));
#endif
    // A hard link, unlike the symbolic one, is made from an existing file looked up at once, so
    // the source needs its full path.
    std::filesystem::create_hard_link(dir.file("in.bmp"), dir.file("hard.bmp"));
    const std::string infile = in_folder(GetParam().infile, dir);
    const std::string outfile = in_folder(GetParam().outfile, dir);
    const RunResult r = run_binary({"-sysc", infile, outfile}, dir.path());
    EXPECT_EQ(r.status, 1) << infile << " / " << outfile;
    // The raw bytes are compared; the UTF-8 copy is printed only to make a failure readable.
    EXPECT_EQ(r.err, msg::same_file) << infile << " / " << outfile << "\n" << sjis_to_utf8(r.err);
    EXPECT_EQ(r.out, "") << infile << " / " << outfile;
    // The input must survive byte for byte, since opening it as the output would have emptied it.
    EXPECT_EQ(read_file(dir.file("in.bmp")), small_picture());
}

// The first rows differ only in spelling: letter case, "." and "..", doubled slashes, backslashes,
// a trailing slash. They must match even where the system would see another file or none, as with
// "IN.BMP" on a case-sensitive disk. The linked names have nothing in common as text, so only a
// look at the files themselves can tell that they are one.
INSTANTIATE_TEST_SUITE_P(
    Table, SameFile,
    ::testing::Values(
        SameFileCase{"in.bmp", "in.bmp"}, SameFileCase{"IN.BMP", "in.bmp"},
        SameFileCase{"in.bmp", "In.Bmp"}, SameFileCase{"in.bmp", "./in.bmp"},
        SameFileCase{"./in.bmp", "sub/../in.bmp"}, SameFileCase{"in.bmp", "sub/./../in.bmp"},
        SameFileCase{"in.bmp", "sub\\..\\in.bmp"}, SameFileCase{"in.bmp", "@/in.bmp"},
        SameFileCase{"@/in.bmp", "in.bmp"}, SameFileCase{"@/sub/../in.bmp", "./in.bmp"},
        SameFileCase{"in.bmp", "@//sub//..//in.bmp"}, SameFileCase{"in.bmp", "in.bmp/"},
        SameFileCase{"in.bmp", "in.bmp/."},
        // Other names of the same file, through links.
        SameFileCase{"in.bmp", "soft.bmp"}, SameFileCase{"soft.bmp", "in.bmp"},
        SameFileCase{"in.bmp", "hard.bmp"}, SameFileCase{"hard.bmp", "@/sub/../in.bmp"}));

TEST(SameFile, CaseFoldingReachesTheSecondByteOfADoubleByteCharacter) {
    // 0x83 0x41 and 0x83 0x61 are two katakana, yet A-Z is folded in every byte.
    TempDir dir;
    // The hex escape ends at the ".", which is no hex digit, so the name is the bytes 0x83 0x41
    // followed by ".bmp". Only this file exists; the second name differs from it by 0x20 in one
    // byte.
    write_file(dir.file("\x83\x41.bmp"), small_picture());
    const RunResult r = run_binary({"\x83\x41.bmp", "\x83\x61.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg::same_file);
    EXPECT_FALSE(file_exists(dir.file("\x83\x61.bmp")));
}

TEST(SameFile, IsJudgedBeforeTheInputIsOpened) {
    TempDir dir;
    // Neither name exists, so there is no file to compare and the folded names alone decide. Had
    // the input been opened first, the message would be the system's ENOENT text.
    const RunResult r = run_binary({"GONE.BMP", "gone.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg::same_file);
}

TEST(SameFile, OnlyAToZAreFolded) {
    // Bytes beyond A-Z, such as accented Latin-1 capitals, keep their case.
    TempDir dir;
    // 0xC0 and 0xE0 differ by 0x20, just as "A" (0x41) and "a" (0x61) do. Folding by a Latin-1
    // locale would make them equal and refuse this run.
    write_file(dir.file("\xC0.bmp"), small_picture());
    const RunResult r = run_binary({"-sysc", "-nomes", "\xC0.bmp", "\xE0.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(dir.file("\xE0.bmp")));
}

TEST(SameFile, DifferentFilesAreConverted) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    write_file(dir.file("in.bmp"), small_picture());
    // Near misses for the name check: the input's name as the beginning of a longer one, the same
    // last part in another folder, and a path with ".." that does not lead back to the input.
    for (const std::string out : {"out.bmp", "in.bmp.bmp", "sub/in.bmp", "sub/../sub/in2.bmp"}) {
        const RunResult r = run_binary({"-sysc", "-nomes", "in.bmp", out}, dir.path());
        EXPECT_EQ(r.status, 0) << out << ": " << r.err;
        EXPECT_TRUE(decode_bmp(read_file(dir.file(out))).ok) << out;
    }
}

TEST(SameFile, ANameWithNoFullPathSkipsTheNameCheckButNotTheFileCheck) {
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    // Enough ".." to climb above the root: the system stops at the root, the path rules fail.
    std::string above;
    // Far more steps than the folder is deep, so the climb passes the root wherever the temporary
    // folder lies.
    for (int i = 0; i < 64; ++i) {
        above += "../";
    }
#if defined(_WIN32)
    // From the root of the folder's drive (X:\), the climb, then the folder below the root.
    const std::string around = dir.path().substr(0, 3) + above + dir.path().substr(3);
#else
    // The path begins with "/", which substr(1) drops because the climb already ends in one. A
    // folder "/tmp/x" gives "../../ ... ../tmp/x", which the system resolves to the same folder.
    const std::string around = above + dir.path().substr(1);
#endif

    // The same existing file is still refused.
    RunResult r = run_binary({around + "/in.bmp", "in.bmp"}, dir.path());
    // The names cannot be compared here, so the refusal has to come from comparing the files. The
    // next run swaps the two names, since the odd path may stand on either side.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg::same_file);
    r = run_binary({"in.bmp", around + "/in.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg::same_file);

    // A new output goes on to be written.
    r = run_binary({"-sysc", "-nomes", "in.bmp", around + "/out.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(decode_bmp(read_file(dir.file("out.bmp"))).ok);

    // A missing input goes on to the opening, which reports it.
    r = run_binary({around + "/gone.bmp", "out2.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The message repeats the whole climbing path, as typed.
    EXPECT_EQ(r.err, system_error(around + "/gone.bmp", ENOENT));
    EXPECT_FALSE(file_exists(dir.file("out2.bmp")));
}

TEST(OpeningTheInput, AMissingInputIsReportedByItsNameAndTheOutputIsUntouched) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    write_file(dir.file("old.bmp"), keep);
    // The names test different risks: "%s%d%n.bmp" would be garbled if it were used as a format
    // string, "MISSING.BMP" must not be shown in folded case, and "@/missing.bmp" is a full path.
    for (const std::string input :
         {"missing.bmp", "./sub/../missing.bmp", "MISSING.BMP", "%s%d%n.bmp", "@/missing.bmp"}) {
        const std::string name = in_folder(input, dir);
        // Each input is tried with an output that exists and one that does not, because either
        // could be disturbed by opening the output too early.
        for (const char* output : {"old.bmp", "new.bmp"}) {
            const RunResult r = run_binary({name, output}, dir.path());
            EXPECT_EQ(r.status, 1) << name << " " << output;
            // The name as typed, not its full path.
            EXPECT_EQ(r.err, system_error(name, ENOENT)) << name << " " << output;
            EXPECT_EQ(r.out, "") << name << " " << output;
        }
    }
    // Checked once after the loops: both files are shared by the runs, so damage done by an
    // earlier one would still show.
    EXPECT_EQ(read_file(dir.file("old.bmp")), keep);
    EXPECT_FALSE(file_exists(dir.file("new.bmp")));
}

TEST(OpeningTheInput, MessagesNameTheInputAsTyped) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    // "PK" in place of the bitmap signature makes the run fail after the file has been opened,
    // with a message that has the name in its middle.
    write_file(dir.file("%s%n.bmp"), {'P', 'K'});
    for (const std::string name : {"%s%n.bmp", "./sub/../%s%n.bmp"}) {
        const RunResult r = run_binary({"-nomes", name, "out.bmp"}, dir.path());
        EXPECT_EQ(r.status, 1) << name;
        std::string expected = msg::not_bmp;
        // Replaces only the first "%s", the place for the name. The inserted text is not searched
        // again, so the "%s" inside the name stays as it is.
        expected.replace(expected.find("%s"), 2, name);
        EXPECT_EQ(r.err, expected) << name;
    }
}

TEST(OpeningTheInput, AFolderIsNoInput) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    const RunResult r = run_binary({"folder", "out.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // On Linux a folder can be opened for reading, and only the first read fails with EISDIR. The
    // expected text is the same at whichever of the two steps the failure appears.
    EXPECT_EQ(r.err, system_error("folder", folder_as_file_error));
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
}

// Failures after the input is open and before the output is: the existing output stays as it
// was and a new one is never created.
struct EarlyFailure {
    std::vector<std::string> options;
    // The bytes of in.bmp; an empty list makes an empty file.
    std::vector<std::uint8_t> input;
    std::string message; // "%s" stands for the input name
};

class FailureBeforeTheOutput : public ::testing::TestWithParam<EarlyFailure> {};

TEST_P(FailureBeforeTheOutput, LeavesTheOutputAlone) {
    const EarlyFailure& c = GetParam();
    TempDir dir;
    write_file(dir.file("in.bmp"), c.input);
    write_file(dir.file("old.bmp"), keep);
    std::string expected = c.message;
    // Not every message has a place for the name, and replacing at npos would throw, so the text
    // is changed only when "%s" is found.
    if (const std::size_t at = expected.find("%s"); at != std::string::npos) {
        expected.replace(at, 2, "in.bmp");
    }
    for (const char* output : {"old.bmp", "new.bmp"}) {
        // The case is constant and serves both rounds, so the options are copied before the names
        // are added.
        std::vector<std::string> args = c.options;
        // With the progress text switched off, standard output can be expected to be empty.
        args.push_back("-nomes");
        args.push_back("in.bmp");
        args.push_back(output);
        const RunResult r = run_binary(args, dir.path());
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_EQ(r.err, expected) << joined(args) << "\n" << sjis_to_utf8(r.err);
        EXPECT_EQ(r.out, "") << joined(args);
    }
    EXPECT_EQ(read_file(dir.file("old.bmp")), keep);
    EXPECT_FALSE(file_exists(dir.file("new.bmp")));
}

// With "-psiz 2" and one "x", a single slot is left, which is too few; fifteen "x" do the same to
// the 16 system colours. Sixteen slots are numbered 0 to 15, so "16:x" is the first one beyond,
// and "0,0,0" fills slots 0, 1 and 2 where one bit has only 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureBeforeTheOutput,
    ::testing::Values(
        EarlyFailure{{}, {}, msg::not_bmp}, EarlyFailure{{}, {'P', 'K', 3, 4}, msg::not_bmp},
        EarlyFailure{{"-psiz", "2", "-pal", "x"}, small_picture(), msg::too_few_usable},
        EarlyFailure{{"-sysc", "-pal", "x,x,x,x,x,x,x,x,x,x,x,x,x,x,x"},
                     small_picture(),
                     msg::too_few_usable},
        EarlyFailure{{"-psiz", "4", "-pal", "5:F00"}, small_picture(), msg::slot_beyond_size},
        EarlyFailure{{"-sysc", "-pal", "16:x"}, small_picture(), msg::slot_beyond_size},
        EarlyFailure{{"-bit", "1", "-pal", "0,0,0"}, small_picture(), msg::slot_beyond_size}));

TEST(OpeningTheOutput, FailureIsReportedByTheOutputNameAfterThePaletteIsBuilt) {
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        std::string output;
        int error_number;
    };
    for (const Case& c : {Case{"no/such/out.bmp", ENOENT}, Case{"folder", folder_as_file_error}}) {
        // Run without -nomes, because the standard output shows how far the program came before
        // the output failed to open.
        const RunResult r = run_binary({"-sysc", "in.bmp", c.output}, dir.path());
        EXPECT_EQ(r.status, 1) << c.output;
        EXPECT_EQ(r.err, system_error(c.output, c.error_number));
        // The output information and the palette came first; no conversion began.
        const std::size_t info = r.out.find(msg::head_output_info);
        const std::size_t palette = r.out.find(msg::head_system_palette);
        EXPECT_EQ(info, 0u) << c.output;
        // Needed beside the comparison that follows: npos is the largest value of its type, so a
        // missing heading would pass as "greater than info".
        EXPECT_NE(palette, std::string::npos) << c.output;
        EXPECT_GT(palette, info) << c.output;
        EXPECT_EQ(r.out.find(msg::head_conversion), std::string::npos) << c.output;
    }
}

TEST(CompleteRun, OverwritesTheOutputAndEndsWithStatusZero) {
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    // The old content is no bitmap, so a decodable file afterwards must have been written by this
    // run.
    write_file(dir.file("out.bmp"), keep);
    const RunResult r = run_binary({"-sysc", "in.bmp", "out.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const DecodedBmp d = decode_bmp(read_file(dir.file("out.bmp")));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.bit_count, 4);
    EXPECT_EQ(d.palette.size(), 16u);
    // Standard output: output information, then the palette build, then the conversion.
    const std::string info = std::string(msg::head_output_info) +
                             "Width    : 3\nHeight   : 2\nBit Type : 4\nPal Size : 16\n";
    // Compares the beginning only. substr copes with a shorter output, which then simply fails the
    // comparison.
    EXPECT_EQ(r.out.substr(0, info.size()), info);
    const std::size_t palette = r.out.find(msg::head_system_palette);
    const std::size_t conversion = r.out.find(msg::head_conversion);
    // The palette heading starts exactly where the information ends, so nothing may be printed
    // between the two.
    EXPECT_EQ(palette, info.size());
    EXPECT_NE(conversion, std::string::npos);
    EXPECT_GT(conversion, palette);
}

TEST(CompleteRun, NomesKeepsStandardOutputEmpty) {
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    // The switch stands before, between and after the names. The last two lines also lack -sysc,
    // so building a palette from the picture has to be silent as well.
    for (const auto& args : {std::vector<std::string>{"-nomes", "-sysc", "in.bmp", "out.bmp"},
                             std::vector<std::string>{"in.bmp", "-nomes", "out.bmp"},
                             std::vector<std::string>{"in.bmp", "out.bmp", "-nomes"}}) {
        const RunResult r = run_binary(args, dir.path());
        EXPECT_EQ(r.status, 0) << joined(args) << ": " << r.err;
        EXPECT_EQ(r.out, "") << joined(args);
        EXPECT_EQ(r.err, "") << joined(args);
    }
}

TEST(CompleteRun, RunsInOneProcessStartAfresh) {
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    // Full paths, since these runs share the test's own process and its working directory.
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("out.bmp");
    // The order of the four runs matters, as each could be spoiled by what the one before leaves
    // in memory. A reserved slot kept from this run would make the next, with the same two
    // entries, fail again.
    RunResult r = run_in_process({"-psiz", "2", "-pal", "x", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg::too_few_usable);
    r = run_in_process({"-psiz", "2", in, out});
    EXPECT_EQ(r.status, 0) << sjis_to_utf8(r.err);
    r = run_in_process({"-sysc", "-nomes", in, out});
    EXPECT_EQ(r.status, 0) << sjis_to_utf8(r.err);
    EXPECT_EQ(r.out, "");
    const DecodedBmp d = decode_bmp(read_file(out));
    ASSERT_TRUE(d.ok) << d.error;
    // Sixteen system colours need four bits; a size of 2 left over from the run before would not
    // give that.
    EXPECT_EQ(d.bit_count, 4);
    // With one name given, an output name remembered from the previous run would turn this into a
    // conversion instead of the usage text.
    r = run_in_process({in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg::usage_text);
}

} // namespace
} // namespace vexa::test
