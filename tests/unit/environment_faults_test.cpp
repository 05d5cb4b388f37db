// SPDX-License-Identifier: MIT
// Faults of the environment: full disks, missing or unwritable folders, directories and pipes
// as input, one file under two names. Each must give a clear message and status 1, and a run
// that fails before writing must leave the output as it was.
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
// Links, pipes, permissions and special devices are exercised the POSIX way.
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::test {

namespace {

// Runs the built program against real files, folders, links and a pipe, and checks exit status,
// messages and what is left on disk. Each test prepares a temporary folder, writes a small valid
// picture where it needs one, and starts the program through run_binary, or through run_shell
// where a pipeline is needed. Expected system messages come from system_text, so they follow the
// platform's wording. The whole suite is compiled only where POSIX calls exist.
std::vector<std::uint8_t> small_picture() {
    BmpSpec spec;
    spec.width = 5;
    spec.height = 3;
    for (std::uint32_t k = 0; k < 15; ++k) {
        // Each channel grows by its own step without carrying into the next: at k = 14 they reach
        // 238, 210 and 98. The 15 pixels therefore have 15 different colours.
        spec.pixels.push_back(k * 0x110F07u);
    }
    return build_bmp(spec);
}

// Returns a copy, since a later strerror call may overwrite the text it points to.
std::string system_text(int error_number) {
    return std::strerror(error_number);
}

// Runs a shell command line; returns the exit status and fills both channels.
RunResult run_shell(const std::string& command, const TempDir& dir) {
    // The parentheses make the redirections cover the whole command, not just the last program of
    // a pipeline.
    const std::string line =
        "(" + command + ") >" + dir.file("sh.out") + " 2>" + dir.file("sh.err");
    const int raw = std::system(line.c_str());
    RunResult result;
    // system returns an encoded wait status, not the exit code. A shell ended by a signal gives
    // -1, which no normal exit status can equal.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::vector<std::uint8_t> out = read_file(dir.file("sh.out"));
    const std::vector<std::uint8_t> err = read_file(dir.file("sh.err"));
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

} // namespace

TEST(EnvironmentFaults, OutputThatCannotBeWrittenIsReported) {
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    write_file(dir.file("plain"), {1, 2, 3});
    mkdir(dir.file("folder").c_str(), 0755);
    struct Case {
        std::string output;
        int error_number;
    };
    // /dev/full can be opened but refuses writes with ENOSPC, so it covers an error after opening.
    // The others fail on the path itself: a missing folder, a plain file used as a folder, and a
    // folder used as the file.
    const std::vector<Case> cases = {
        {"/dev/full", ENOSPC},
        {dir.file("missing/out.bmp"), ENOENT},
        {dir.file("plain/out.bmp"), ENOTDIR},
        {dir.file("folder"), EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult r = run_binary({"-nomes", dir.file("in.bmp"), c.output});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.output + ": " + system_text(c.error_number) + "\n");
    }
}

TEST(EnvironmentFaults, FolderWithoutWritePermission) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    // Mode 0555 lets the folder be entered and listed but no file be created in it.
    mkdir(dir.file("locked").c_str(), 0555);
    const std::string output = dir.file("locked/out.bmp");
    const RunResult r = run_binary({"-nomes", dir.file("in.bmp"), output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, output + ": " + system_text(EACCES) + "\n");
    EXPECT_FALSE(file_exists(output));
}

TEST(EnvironmentFaults, InputThatIsNotAFileOfBytes) {
    TempDir dir;
    mkdir(dir.file("folder.bmp").c_str(), 0755);
    const RunResult folder = run_binary({"-nomes", dir.file("folder.bmp"), dir.file("out.bmp")});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, dir.file("folder.bmp") + ": " + system_text(EISDIR) + "\n");
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));

    // A pipe cannot be read four times over: it is copied aside first, and converted whole.
    write_file(dir.file("in.bmp"), small_picture());
    // The shell inherits the environment of the test, so VEXA_MESSAGES is removed to make the
    // output comparable with the plain run. The pipeline's status is that of its last program,
    // hence the converter's and not that of cat.
    const RunResult piped =
        run_shell("unset VEXA_MESSAGES; cat '" + dir.file("in.bmp") +
                      "' | '" VEXA_BINARY "' /dev/stdin '" + dir.file("out.bmp") + "'",
                  dir);
    const RunResult filed = run_binary({dir.file("in.bmp"), dir.file("filed.bmp")});
    EXPECT_EQ(piped.status, 0) << piped.err;
    // The two runs had different file names, yet the text must be the same.
    EXPECT_EQ(piped.out, filed.out);
    EXPECT_EQ(read_file(dir.file("out.bmp")), read_file(dir.file("filed.bmp")));
}

TEST(EnvironmentFaults, OneFileUnderTwoNamesIsRefused) {
    TempDir dir;
    const std::vector<std::uint8_t> picture = small_picture();
    write_file(dir.file("in.bmp"), picture);
    ASSERT_EQ(symlink(dir.file("in.bmp").c_str(), dir.file("soft.bmp").c_str()), 0);
    // A hard link is a second name for the same file with no link to follow, so comparing resolved
    // paths cannot find it.
    ASSERT_EQ(link(dir.file("in.bmp").c_str(), dir.file("hard.bmp").c_str()), 0);
    // The folder must exist for sub/../in.bmp to resolve.
    mkdir(dir.file("sub").c_str(), 0755);
    const std::string same_file_message = "入力と出力が同一ファイルです。\n";
    const std::vector<std::vector<std::string>> commands = {
        {dir.file("in.bmp"), dir.file("soft.bmp")},
        {dir.file("soft.bmp"), dir.file("in.bmp")},
        {dir.file("in.bmp"), dir.file("hard.bmp")},
        {dir.file("in.bmp"), dir.file("sub/../in.bmp")},
        {"in.bmp", "./IN.BMP"},
    };
    for (const std::vector<std::string>& names : commands) {
        SCOPED_TRACE(names[0] + " -> " + names[1]);
        // Runs inside the folder because the last pair uses relative names. That pair differs in
        // letter case and must be refused even where the file system tells the cases apart.
        const RunResult r = run_binary({names[0], names[1]}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(sjis_to_utf8(r.err), same_file_message);
        EXPECT_EQ(read_file(dir.file("in.bmp")), picture);
    }
}

// Every failure before the output is opened leaves an existing output byte for byte as it
// was, and creates none where there was none.
TEST(EnvironmentFaults, FailuresBeforeWritingLeaveTheOutputAlone) {
    TempDir dir;
    write_file(dir.file("good.bmp"), small_picture());
    std::vector<std::uint8_t> truncated = small_picture();
    // The start of the file stays intact, so the fault shows only when the picture data ends too
    // early.
    truncated.resize(truncated.size() - 8);
    write_file(dir.file("short.bmp"), truncated);
    write_file(dir.file("text.bmp"), {'h', 'e', 'l', 'l', 'o'});
    const std::vector<std::uint8_t> previous = {'o', 'l', 'd'};
    // OUT stands for the output path and is replaced below. Bad options, unusable inputs and a
    // palette position of 5 with only 4 entries are all represented.
    const std::vector<std::vector<std::string>> failing = {
        {"-bit", "2", "good.bmp", "OUT"},
        {"missing.bmp", "OUT"},
        {"text.bmp", "OUT"},
        {"short.bmp", "OUT"},
        {"-psiz", "2", "-pal", "x", "good.bmp", "OUT"},
        {"-psiz", "4", "-pal", "5:FF0000", "good.bmp", "OUT"},
    };
    for (const bool exists : {true, false}) {
        // The arguments are copied, because the loop rewrites them and the table is used again for
        // the second pass.
        for (std::vector<std::string> args : failing) {
            const std::string output = dir.file(exists ? "kept.bmp" : "absent.bmp");
            for (std::string& a : args) {
                a = a == "OUT" ? output : (a.find(".bmp") != std::string::npos ? dir.file(a) : a);
            }
            // The output is the last argument in each row, so the one before it is the input name.
            SCOPED_TRACE(args[args.size() - 2] + (exists ? " over an existing output" : ""));
            if (exists) {
                // Written anew before each run, so damage done by one case cannot show up in the
                // next.
                write_file(output, previous);
            }
            const RunResult r = run_binary(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err, "");
            if (exists) {
                EXPECT_EQ(read_file(output), previous);
            } else {
                EXPECT_FALSE(file_exists(output));
            }
        }
    }
}

} // namespace vexa::test

#endif
