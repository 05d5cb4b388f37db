// SPDX-License-Identifier: MIT
// The output file of the platform layer: the target stays as it was until the commit, and a
// refusal is the one that opening the name for writing gives.
#include "platform/output_file.hpp"
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

const std::vector<std::uint8_t> previous = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 11 + i / 251) & 0xFF);
    }
    return bytes;
}

std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Written in pieces, an output replaces the old file only at the commit, or never: a small
// one, and one large enough to be flushed in the background while it is written (a flush may
// still be under way at the commit or the abandon).
TEST(OutputFile, TheTargetStaysAsItWasUntilTheCommit) {
    for (const std::size_t size : {std::size_t{200000}, std::size_t{10} << 20}) {
        const std::vector<std::uint8_t> bytes = pattern(size);
        const std::size_t piece = size / 29 + 1;
        for (const bool commit : {true, false}) {
            for (const bool existing : {true, false}) {
                SCOPED_TRACE(std::to_string(size) + " bytes, " +
                             (commit ? "committed" : "abandoned") +
                             (existing ? ", over an existing file" : ", a new file"));
                TempDir dir;
                const std::string target = dir.file("out.bmp");
                if (existing) {
                    write_file(target, previous);
                }
                OutputFile out;
                ASSERT_EQ(out.open(target.c_str()), 0);
                EXPECT_TRUE(out.replaces());
                for (std::size_t at = 0; at < bytes.size(); at += piece) {
                    const std::size_t count = std::min(piece, bytes.size() - at);
                    ASSERT_EQ(out.write(bytes.data() + at, count), 0);
                    if (existing) {
                        ASSERT_EQ(read_file(target), previous)
                            << "after " << at + count << " bytes";
                    } else {
                        ASSERT_FALSE(file_exists(target)) << "after " << at + count << " bytes";
                    }
                }
                if (commit) {
                    EXPECT_EQ(out.commit(), 0);
                    EXPECT_EQ(read_file(target), bytes);
                } else {
                    out.abandon();
                    if (existing) {
                        EXPECT_EQ(read_file(target), previous);
                    }
                }
                EXPECT_EQ(entries(dir.path()),
                          (commit || existing ? std::set<std::string>{"out.bmp"}
                                              : std::set<std::string>{}));
            }
        }
    }
}

// The names that cannot be opened for writing are refused with the errno of a direct opening,
// and leave nothing behind.
TEST(OutputFile, RefusesAsOpeningTheNameForWritingWould) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    write_file(dir.file("plain"), previous);
    for (const std::string& name :
         {std::string(), dir.file("missing/out.bmp"), dir.file("plain/out.bmp"), dir.file("folder"),
          dir.file("folder/"), dir.file("new/")}) {
        SCOPED_TRACE("\"" + name + "\"");
        errno = 0;
        std::FILE* direct = std::fopen(name.c_str(), "wb");
        const int expected = errno;
        ASSERT_EQ(direct, nullptr) << "the name can be opened; the table is wrong";
        OutputFile out;
        EXPECT_EQ(out.open(name.c_str()), expected);
        EXPECT_FALSE(out.is_open());
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"folder", "plain"}));
        EXPECT_EQ(entries(dir.file("folder")), std::set<std::string>{});
        EXPECT_EQ(read_file(dir.file("plain")), previous);
    }
}

} // namespace
} // namespace vexa::test
