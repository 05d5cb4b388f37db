// SPDX-License-Identifier: MIT
// File names as Windows users write them: drive letters, each drive's current directory, both
// separators, letter case, Shift-JIS names whose second byte is a backslash, and hard links.
// The path arithmetic runs on every system; the runs of the tool only on Windows.
#include "cli/full_path.hpp"
#include "cli/messages.hpp"
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace vexa::test {

namespace {

// 表 in Shift-JIS: its second byte is the backslash.
const std::string hyo = "\x95\x5C";

// Drive C: stands in C:\work\pics, D: at its root, F: in the folder \表; E: and every other
// drive has no current directory (an unknown drive). C: is the current drive.
std::optional<std::string> windows_full_path(const std::string& name) {
    const CurrentDirectory directories = [](char drive) -> std::optional<std::string> {
        if (drive == 'C') {
            return std::string("C:\\work\\pics");
        }
        if (drive == 'D') {
            return std::string("D:\\");
        }
        if (drive == 'F') {
            return "F:\\" + hyo;
        }
        return std::nullopt;
    };
    return full_path_with(name, windows_path_rules, directories, 'C');
}

struct PathCase {
    std::string name;
    std::optional<std::string> expected; // nothing: no full path can be formed
};

TEST(WindowsFullPath, DriveLettersAndCurrentDirectories) {
    const std::vector<PathCase> cases = {
        // A name without a drive is on the current drive, relative to its directory.
        {"in.bmp", "C:\\work\\pics\\in.bmp"},
        {"C:in.bmp", "C:\\work\\pics\\in.bmp"},
        // Each drive has its own current directory; a root needs no second separator.
        {"D:in.bmp", "D:\\in.bmp"},
        {"D:sub\\in.bmp", "D:\\sub\\in.bmp"},
        // A name that begins with a separator starts at the root of its drive.
        {"\\in.bmp", "C:\\in.bmp"},
        {"/in.bmp", "C:\\in.bmp"},
        {"D:\\x\\in.bmp", "D:\\x\\in.bmp"},
        // Both separators count, "." goes, ".." takes the segment before it.
        {"D:/a\\b/./c/..", "D:\\a\\b"},
        {"C:..\\in.bmp", "C:\\work\\in.bmp"},
        {"C:../../in.bmp", "C:\\in.bmp"},
        // A trailing separator is dropped, except after a bare drive.
        {"D:\\x\\", "D:\\x"},
        {"D:", "D:\\"},
        {"D:\\", "D:\\"},
        {"C:\\work\\..", "C:\\"},
        // Climbing above the root, or a drive without a current directory: no full path.
        {"C:..\\..\\..\\in.bmp", std::nullopt},
        {"D:..", std::nullopt},
        {"E:in.bmp", std::nullopt},
        {"Q:", std::nullopt},
        // A full name on such a drive needs no current directory.
        {"E:\\in.bmp", "E:\\in.bmp"},
        // The 0x5C that ends 表 is no separator: one is put after the directory F:\表, none is
        // dropped at the end of a name, and "表.." is one segment, not 表 and "..".
        {"F:in.bmp", "F:\\" + hyo + "\\in.bmp"},
        {hyo, "C:\\work\\pics\\" + hyo},
        {"D:\\" + hyo + "..\\in.bmp", "D:\\" + hyo + "..\\in.bmp"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(windows_full_path(c.name), c.expected) << "name: " << c.name;
    }
}

#if defined(_WIN32)

std::string from_windows(const std::string& path) {
    std::string name = path;
    for (char& c : name) {
        if (c == '/') {
            c = '\\';
        }
    }
    return name;
}

std::string with_slashes(std::string name) {
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    return name;
}

std::string lower_drive(std::string name) {
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

std::vector<std::uint8_t> small_picture() {
    BmpSpec bmp;
    bmp.width = 3;
    bmp.height = 2;
    bmp.pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};
    return build_bmp(bmp);
}

// A drive letter that names no drive of this system.
char unknown_drive() {
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'Q'; letter <= 'Y'; ++letter) {
        if ((drives & (1u << (letter - 'A'))) == 0) {
            return letter;
        }
    }
    return 0;
}

struct RunCase {
    const char* what;
    std::string infile;
    std::string outfile;
};

// The folder of the test, on a drive, with in.bmp in it and an empty folder sub.
class WindowsNames : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = from_windows(dir.path());
        ASSERT_GE(folder.size(), 3u);
        ASSERT_EQ(folder[1], ':') << folder;
        ASSERT_TRUE(folder[0] >= 'A' && folder[0] <= 'Z') << folder;
        drive = folder.substr(0, 2);
        below = folder.substr(2);
        write_file(folder + "\\in.bmp", picture);
        std::filesystem::create_directory(folder + "\\sub");
    }

    // Runs the tool in the folder and expects it to refuse the names as one file.
    void expect_refused(const RunCase& c) {
        const RunResult r = run_binary({"-nomes", c.infile, c.outfile}, folder);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, msg::same_file) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(read_file(folder + "\\in.bmp"), picture) << c.what;
    }

    TempDir dir;
    const std::vector<std::uint8_t> picture = small_picture();
    std::string folder; // X:\...\vexa-test-...
    std::string drive;  // X:
    std::string below;  // \...\vexa-test-...
};

std::string upper_case(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return name;
}

// The names are compared before either file is opened, so a name that does not exist is
// refused as well: the check cannot lean on the file itself there.
TEST_F(WindowsNames, OneFileThroughTwoNamesIsRefused) {
    const std::string here = folder.substr(folder.find_last_of('\\') + 1);
    for (const std::string n : {"in.bmp", "absent.bmp"}) {
        const std::vector<RunCase> cases = {
            {"relative and full", n, folder + "\\" + n},
            {"drive-relative", n, drive + n},
            {"drive letter and name in the other case", n, lower_drive(drive) + upper_case(n)},
            {"root of the current drive", folder + "\\" + n, below + "\\" + n},
            {"forward slashes", with_slashes(folder) + "/" + n, folder + "\\" + n},
            {"dot segments", n, folder + "\\sub\\..\\.\\" + n},
            {"drive-relative with dot segments", "sub\\..\\" + n, drive + "sub/../" + n},
            {"up and down again", folder + "\\" + n, "..\\" + here + "\\" + upper_case(n)},
        };
        for (const RunCase& c : cases) {
            expect_refused(c);
            EXPECT_EQ(file_exists(folder + "\\absent.bmp"), false) << c.what;
        }
    }
}

TEST_F(WindowsNames, HardLinkIsTheSameFile) {
    ASSERT_TRUE(
        CreateHardLinkA((folder + "\\link.bmp").c_str(), (folder + "\\in.bmp").c_str(), nullptr))
        << GetLastError();
    expect_refused({"hard link", "in.bmp", "link.bmp"});
    expect_refused({"hard link, full name", folder + "\\link.bmp", drive + "in.bmp"});
}

// The folder of the test under another drive letter: a DOS device on Windows; under wine,
// whose DOS devices do not reach the files, the host's root is drive Z:. Empty when neither.
std::string folder_on_another_drive(const std::string& folder, const std::string& probe) {
    const char letter = unknown_drive();
    if (letter != 0) {
        const std::string device = std::string(1, letter) + ":";
        if (DefineDosDeviceA(0, device.c_str(), folder.c_str())) {
            if (file_exists(device + "\\" + probe)) {
                return device;
            }
            DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device.c_str(),
                             folder.c_str());
        }
    }
    using UnixName = char*(CDECL*)(const wchar_t*);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const FARPROC found = kernel ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
    if (found == nullptr) {
        return {};
    }
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(found));
    const std::wstring wide(folder.begin(), folder.end());
    char* host = unix_name(wide.c_str());
    if (host == nullptr) {
        return {};
    }
    const std::string alias = "Z:" + from_windows(host);
    HeapFree(GetProcessHeap(), 0, host);
    return file_exists(alias + "\\" + probe) ? alias : std::string{};
}

TEST_F(WindowsNames, AnotherDriveOntoTheSameFolderIsTheSameFile) {
    const std::string alias = folder_on_another_drive(folder, "in.bmp");
    if (alias.empty()) {
        GTEST_SKIP() << "no second drive letter could be put onto " << folder;
    }
    expect_refused({"another drive", "in.bmp", alias + "\\in.bmp"});
    expect_refused({"another drive, full names", folder + "\\in.bmp", alias + "\\IN.BMP"});
    if (alias.size() == 2) {
        DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, alias.c_str(),
                         folder.c_str());
    }
}

TEST_F(WindowsNames, OtherFilesAreConverted) {
    const std::vector<RunCase> cases = {
        {"drive-relative output", "in.bmp", drive + "out.bmp"},
        {"same name in a subfolder", "in.bmp", "sub\\in.bmp"},
        {"input through the root of the drive", below + "\\in.bmp", drive + "sub\\two.bmp"},
    };
    for (const RunCase& c : cases) {
        std::string written = c.outfile;
        if (written.rfind(drive, 0) == 0) {
            written = written.substr(2);
        }
        std::filesystem::remove(folder + "\\" + written);
        const RunResult r = run_binary({"-nomes", "-sysc", c.infile, c.outfile}, folder);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        const DecodedBmp d = decode_bmp(read_file(folder + "\\" + written));
        EXPECT_TRUE(d.ok) << c.what << ": " << d.error;
        EXPECT_EQ(d.indices, (std::vector<int>{2, 4, 1, 7, 0, 15})) << c.what;
    }
}

// With no full path for a name the check is skipped; opening that name then fails and the
// system's report names it as typed.
TEST_F(WindowsNames, UnknownDriveReachesTheOpen) {
    const char letter = unknown_drive();
    if (letter == 0) {
        GTEST_SKIP() << "every drive letter from Q: to Y: is in use";
    }
    const std::string unknown(1, letter);
    const std::vector<RunCase> cases = {
        {"input on an unknown drive", unknown + ":in.bmp", "out.bmp"},
        {"output on an unknown drive", "in.bmp", unknown + ":out.bmp"},
        {"output on an unknown drive, full name", "in.bmp", unknown + ":\\in.bmp"},
    };
    for (const RunCase& c : cases) {
        const RunResult r = run_binary({"-nomes", "-sysc", c.infile, c.outfile}, folder);
        const std::string& failed = c.infile[0] == letter ? c.infile : c.outfile;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err.rfind(failed + ": ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_FALSE(file_exists(folder + "\\out.bmp")) << c.what;
    }
}

// On a Japanese system (ANSI code page 932) names reach the tool as Shift-JIS bytes.
TEST_F(WindowsNames, ShiftJisNames) {
    if (GetACP() != 932) {
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 932";
    }
    const std::string sub = folder + "\\" + hyo;
    ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr)) << GetLastError();
    write_file(sub + "\\in.bmp", picture);
    const std::string output = "\x8F\x6F\x97\xCD.bmp"; // 出力.bmp
    expect_refused({"Shift-JIS folder, relative and full", hyo + "\\in.bmp", sub + "\\IN.BMP"});
    expect_refused({"Shift-JIS folder, both separators", hyo + "/in.bmp", hyo + "\\.\\in.bmp"});
    const RunResult r =
        run_binary({"-nomes", "-sysc", hyo + "\\in.bmp", hyo + "\\" + output}, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(decode_bmp(read_file(sub + "\\" + output)).ok);
    const std::string missing = hyo + "\\\x96\xB3\x82\xA2.bmp"; // 表\無い.bmp
    const RunResult m = run_binary({"-nomes", missing, "out.bmp"}, folder);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err.rfind(missing + ": ", 0), 0u) << m.err;
}

#endif

} // namespace

} // namespace vexa::test
