// SPDX-License-Identifier: MIT
// Full paths of file names: the path arithmetic under drive and drive-less rules, and the
// service of this system.
#include "cli/full_path.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace vexa::test {
namespace {

// Checks how a file name becomes a full path, at two levels. The table cases give full_path_with a
// rule set, a callback that answers with a drive's working directory, and the current drive, so
// both rule sets are exercised on whatever system runs them. Each table row passes through
// expect_full_path, where a null expectation stands for an empty optional. The SystemFullPath
// cases call full_path instead and build their expectations from the process's real working
// directory; those that change it go back before comparing results.
const char* const failed = nullptr;

// The quotes keep an empty path distinct from a missing one in a failure message.
std::string shown(const std::optional<std::string>& path) {
    return path ? "\"" + *path + "\"" : "(no full path)";
}

// Holds bare pointers, so rows need strings that outlive the test run, as literals do.
struct PathCase {
    const char* name;
    const char* full; // null: no full path can be formed
};

void expect_full_path(const PathCase& c, const PathRules& rules, const CurrentDirectory& cwd,
                      char drive) {
    const std::optional<std::string> got = full_path_with(c.name, rules, cwd, drive);
    // The null is tested first because a std::string must not be built from a null pointer.
    const std::optional<std::string> want =
        c.full ? std::optional<std::string>(c.full) : std::nullopt;
    EXPECT_EQ(got, want) << "name \"" << c.name << "\" gave " << shown(got);
}

// Without drives, in the working directory /work/dir.
class PosixFullPath : public ::testing::TestWithParam<PathCase> {};

// The starting directory is two levels deep, so "../../in.bmp" uses up both and gives "/in.bmp",
// while a third ".." has nothing left to remove and the whole name fails instead of staying at the
// root.
TEST_P(PosixFullPath, FollowsThePathRules) {
    const CurrentDirectory cwd = [](char) -> std::optional<std::string> { return "/work/dir"; };
    expect_full_path(GetParam(), posix_path_rules, cwd, '\0');
}

// Backslashes separate parts here too, and doubled or trailing separators vanish. Only a part that
// is exactly "." or ".." is special: "..." and "..y" are kept as names. An empty name gives the
// directory itself.
INSTANTIATE_TEST_SUITE_P(
    Table, PosixFullPath,
    ::testing::Values(
        PathCase{"in.bmp", "/work/dir/in.bmp"}, PathCase{"IN.BMP", "/work/dir/IN.BMP"},
        PathCase{"sub/in.bmp", "/work/dir/sub/in.bmp"}, PathCase{"/abs/in.bmp", "/abs/in.bmp"},
        PathCase{"\\abs\\in.bmp", "/abs/in.bmp"}, PathCase{"sub\\in.bmp", "/work/dir/sub/in.bmp"},
        PathCase{"./in.bmp", "/work/dir/in.bmp"}, PathCase{"././in.bmp", "/work/dir/in.bmp"},
        PathCase{"sub/../in.bmp", "/work/dir/in.bmp"}, PathCase{"../in.bmp", "/work/in.bmp"},
        PathCase{"../dir/in.bmp", "/work/dir/in.bmp"}, PathCase{"../../in.bmp", "/in.bmp"},
        PathCase{"../../../in.bmp", failed}, PathCase{"/..", failed},
        PathCase{"/../in.bmp", failed}, PathCase{"/a/../..", failed}, PathCase{"/a/..", "/"},
        PathCase{"in.bmp/", "/work/dir/in.bmp"}, PathCase{"sub//in.bmp", "/work/dir/sub/in.bmp"},
        PathCase{"//abs//in.bmp", "/abs/in.bmp"}, PathCase{".", "/work/dir"},
        PathCase{"..", "/work"}, PathCase{"", "/work/dir"}, PathCase{"/", "/"}, PathCase{"/.", "/"},
        PathCase{"...", "/work/dir/..."}, PathCase{".x/..y", "/work/dir/.x/..y"},
        // No drives here: "C:" is an ordinary part of a name.
        PathCase{"C:in.bmp", "/work/dir/C:in.bmp"}));

// A directory that already ends in a separator gets no second one: "/" and "in.bmp" join to
// "/in.bmp", not "//in.bmp".
TEST(PosixFullPath, NoSeparatorIsDoubledAfterTheRoot) {
    const CurrentDirectory root = [](char) -> std::optional<std::string> { return "/"; };
    EXPECT_EQ(full_path_with("in.bmp", posix_path_rules, root, '\0'), "/in.bmp");
    const CurrentDirectory slash = [](char) -> std::optional<std::string> { return "/w/"; };
    EXPECT_EQ(full_path_with("in.bmp", posix_path_rules, slash, '\0'), "/w/in.bmp");
}

TEST(PosixFullPath, FailsWithoutACurrentDirectory) {
    const CurrentDirectory none = [](char) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(full_path_with("in.bmp", posix_path_rules, none, '\0'), std::nullopt);
    // A name from the root never needs the working directory, so its absence does no harm.
    EXPECT_EQ(full_path_with("/in.bmp", posix_path_rules, none, '\0'), "/in.bmp");
}

// With drives: C: is current, in C:\WORK; D: is in D:\DATA\SUB; E: is at its root; no other
// drive has a current directory.
class DriveFullPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DriveFullPath, FollowsThePathRules) {
    const CurrentDirectory cwd = [](char drive) -> std::optional<std::string> {
        // The keys are upper case, so a row such as "d:..\\IN.BMP" finds its directory only if the
        // letter is raised before the callback is asked.
        static const std::map<char, std::string> dirs{
            {'C', "C:\\WORK"}, {'D', "D:\\DATA\\SUB"}, {'E', "E:\\"}};
        const auto found = dirs.find(drive);
        if (found == dirs.end()) {
            // This makes "Q:IN.BMP" fail, while "Q:\\IN.BMP" still succeeds because it starts at
            // the drive's root.
            return std::nullopt;
        }
        return found->second;
    };
    expect_full_path(GetParam(), windows_path_rules, cwd, 'C');
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriveFullPath,
    ::testing::Values(
        PathCase{"IN.BMP", "C:\\WORK\\IN.BMP"}, PathCase{"C:IN.BMP", "C:\\WORK\\IN.BMP"},
        PathCase{"c:IN.BMP", "C:\\WORK\\IN.BMP"}, PathCase{"D:IN.BMP", "D:\\DATA\\SUB\\IN.BMP"},
        PathCase{"d:..\\IN.BMP", "D:\\DATA\\IN.BMP"}, PathCase{"E:IN.BMP", "E:\\IN.BMP"},
        PathCase{"\\IN.BMP", "C:\\IN.BMP"}, PathCase{"/IN.BMP", "C:\\IN.BMP"},
        PathCase{"D:\\X\\IN.BMP", "D:\\X\\IN.BMP"}, PathCase{"D:/X/IN.BMP", "D:\\X\\IN.BMP"},
        PathCase{"Q:\\IN.BMP", "Q:\\IN.BMP"}, PathCase{"Q:IN.BMP", failed},
        PathCase{"SUB\\.\\..\\IN.BMP", "C:\\WORK\\IN.BMP"}, PathCase{"..\\..\\IN.BMP", failed},
        PathCase{"C:\\..", failed}, PathCase{"C:", "C:\\WORK"}, PathCase{"E:", "E:\\"},
        PathCase{"C:\\", "C:\\"}, PathCase{"C:\\X\\", "C:\\X"}, PathCase{"C:\\X\\\\", "C:\\X"},
        PathCase{"C:\\X\\..", "C:\\"}, PathCase{".", "C:\\WORK"},
        // A digit and a colon is no drive.
        PathCase{"1:IN.BMP", "C:\\WORK\\1:IN.BMP"},
        // The second byte of a double-byte character is no separator: 0x95 0x5C is one character.
        PathCase{"\x95\x5C.BMP", "C:\\WORK\\\x95\x5C.BMP"},
        PathCase{"\x95\x5C\\IN.BMP", "C:\\WORK\\\x95\x5C\\IN.BMP"},
        PathCase{"\x95\x5C\\..\\IN.BMP", "C:\\WORK\\IN.BMP"},
        PathCase{"D:\\\x83\x5C\\\x83\x5C", "D:\\\x83\x5C\\\x83\x5C"},
        // A lone lead byte at the end is a byte like any other.
        PathCase{"A\\\x95", "C:\\WORK\\A\\\x95"}));

TEST(DriveFullPath, ADirectoryEndingInADoubleByteCharacterStillGetsASeparator) {
    // The last byte is 0x5C, the value of a backslash, but it is the second half of a character.
    // Looking at that byte alone would leave out the separator.
    const CurrentDirectory cwd = [](char) -> std::optional<std::string> { return "C:\\\x95\x5C"; };
    EXPECT_EQ(full_path_with("IN.BMP", windows_path_rules, cwd, 'C'), "C:\\\x95\x5C\\IN.BMP");
    // Here a real backslash follows the character, so none may be added.
    const CurrentDirectory slash = [](char) -> std::optional<std::string> {
        return "C:\\\x95\x5C\\";
    };
    EXPECT_EQ(full_path_with("IN.BMP", windows_path_rules, slash, 'C'), "C:\\\x95\x5C\\IN.BMP");
}

// The callback echoes the letter it receives, so a current drive given as 'd' must be raised to
// 'D' to yield the expected path. The rooted name takes only the drive and leaves HOME out.
TEST(DriveFullPath, NamesWithoutADriveUseTheCurrentOne) {
    const CurrentDirectory cwd = [](char drive) -> std::optional<std::string> {
        return std::string(1, drive) + ":\\HOME";
    };
    EXPECT_EQ(full_path_with("IN.BMP", windows_path_rules, cwd, 'd'), "D:\\HOME\\IN.BMP");
    EXPECT_EQ(full_path_with("\\IN.BMP", windows_path_rules, cwd, 'D'), "D:\\IN.BMP");
}

TEST(SystemFullPath, NamesRelativeToTheWorkingDirectory) {
    std::string cwd = std::filesystem::current_path().string();
#if defined(_WIN32)
    // Windows writes backslashes and an upper-case drive; a name from the root is on the
    // current drive.
    ASSERT_TRUE(cwd.size() >= 3 && cwd[1] == ':') << cwd;
    if (cwd[0] >= 'a' && cwd[0] <= 'z') {
        cwd[0] = static_cast<char>(cwd[0] - 'a' + 'A');
    }
    const std::string sep = "\\";
    const std::string root = cwd.substr(0, 2);
#else
    const std::string sep = "/";
    // Empty, so that root + sep + "tmp" reads "/tmp" here and "C:\tmp" in the drive branch.
    const std::string root;
#endif
    EXPECT_EQ(full_path("in.bmp"), cwd + sep + "in.bmp");
    EXPECT_EQ(full_path("./sub/../in.bmp"), cwd + sep + "in.bmp");
    EXPECT_EQ(full_path("/tmp/./x/../in.bmp"), root + sep + "tmp" + sep + "in.bmp");
#if defined(_WIN32)
    // Both separators, and the drive letter in either case.
    EXPECT_EQ(full_path(".\\sub\\..\\in.bmp"), cwd + sep + "in.bmp");
    EXPECT_EQ(full_path("\\tmp\\.\\x/..\\in.bmp"), root + "\\tmp\\in.bmp");
    std::string lower = root;
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    // With no separator after the colon, the name is relative to the drive's working directory;
    // the next check adds one and starts at the root.
    EXPECT_EQ(full_path((lower + "in.bmp").c_str()), cwd + sep + "in.bmp");
    EXPECT_EQ(full_path((lower + "\\tmp\\in.bmp").c_str()), root + "\\tmp\\in.bmp");
#endif
    std::string above = "";
    // Needs more steps up than the working directory has levels, since exactly as many would end
    // at the root and succeed.
    for (int i = 0; i < 200; ++i) {
        above += "../";
    }
    EXPECT_EQ(full_path((above + "in.bmp").c_str()), std::nullopt);
}

#if !defined(_WIN32)
// Deep and deleted working directories are made the POSIX way.
TEST(SystemFullPath, AWorkingDirectoryLongerThanFourKilobytesIsStillFound) {
    TempDir dir;
    const std::string old = std::filesystem::current_path().string();
    const std::string segment(200, 'd');
    // Thirty levels of 201 bytes, separator included, add 6030 bytes, well past 4096.
    const int depth = 30;
    // The system reports a working directory with symbolic links resolved, so the expected path
    // must start from the resolved form.
    std::string expected = std::filesystem::canonical(dir.path()).string();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Made one level at a time, since the whole path is too long for a single call.
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdir(segment.c_str(), 0755), 0);
        ASSERT_EQ(chdir(segment.c_str()), 0);
        expected += "/" + segment;
    }
    const std::optional<std::string> got = full_path("in.bmp");
    for (int i = 0; i < depth; ++i) {
        // Stepping out comes first, because the relative name given to rmdir is looked up in the
        // parent.
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(segment.c_str()), 0);
    }
    ASSERT_EQ(chdir(old.c_str()), 0);
    EXPECT_EQ(got, expected + "/in.bmp");
}

TEST(SystemFullPath, AWorkingDirectoryThatIsGoneGivesNoFullPathForRelativeNames) {
    TempDir dir;
    const std::string old = std::filesystem::current_path().string();
    const std::string gone = dir.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    // POSIX systems such as Linux let a process remove the empty directory it stands in;
    // afterwards the system can no longer name its working directory.
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    const std::optional<std::string> relative = full_path("in.bmp");
    // Asked while the directory is still gone, to show that an absolute name does not depend on
    // it.
    const std::optional<std::string> absolute = full_path("/tmp/in.bmp");
    ASSERT_EQ(chdir(old.c_str()), 0);
    EXPECT_EQ(relative, std::nullopt);
    EXPECT_EQ(absolute, "/tmp/in.bmp");
}

#endif

} // namespace
} // namespace vexa::test
