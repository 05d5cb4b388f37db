// SPDX-License-Identifier: MIT
// The buffered byte streams and the console channels of the platform layer.
#include "cli/messages.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"
#include "platform/streams.hpp"
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"
#include "support/run_step.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::test {
namespace {

// Larger than two stream buffers, so every fetch pattern crosses a refill.
constexpr std::size_t big = (1 << 17) + 123;

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    }
    return bytes;
}

const char* data_end_name = nullptr;
void note_data_end(const char* name) {
    data_end_name = name;
}
[[noreturn]] void end_with_five(const char*) {
    end_run(5);
}

// The system's reason for a folder opened as a file: the Windows C runtime refuses it with
// EACCES before the stream could look at it, POSIX systems say EISDIR.
#if defined(_WIN32)
constexpr int folder_as_file_error = EACCES;
#else
constexpr int folder_as_file_error = EISDIR;
#endif

TEST(InStream, FetchesEveryByteThenTheEndMark) {
    TempDir dir;
    const std::vector<std::uint8_t> bytes = pattern(big);
    write_file(dir.file("f"), bytes);
    InStream in;
    ASSERT_TRUE(in.open(dir.file("f").c_str(), note_data_end));
    for (std::size_t i = 0; i < big; ++i) {
        ASSERT_EQ(in.tell(), static_cast<std::int64_t>(i));
        ASSERT_EQ(in.fetch(), bytes[i]) << "byte " << i;
    }
    EXPECT_EQ(in.fetch(), -1);
    EXPECT_EQ(in.fetch(), -1);
    EXPECT_EQ(in.tell(), static_cast<std::int64_t>(big));
}

TEST(InStream, SeeksBackInsideAndOutsideTheBuffer) {
    TempDir dir;
    const std::vector<std::uint8_t> bytes = pattern(big);
    write_file(dir.file("f"), bytes);
    InStream in;
    ASSERT_TRUE(in.open(dir.file("f").c_str(), note_data_end));
    // (where to stop reading, where to go back to)
    const std::pair<std::size_t, std::size_t> moves[] = {{10, 3},   {70000, 65536}, {70000, 5},
                                                         {big, 54}, {big, big - 1}, {100, 100},
                                                         {0, 0},    {200, 90000}};
    for (const auto& [stop, back] : moves) {
        in.seek(0);
        for (std::size_t i = 0; i < stop; ++i) {
            ASSERT_EQ(in.fetch(), bytes[i]);
        }
        in.seek(static_cast<std::int64_t>(back));
        EXPECT_EQ(in.tell(), static_cast<std::int64_t>(back));
        for (std::size_t i = back; i < std::min(big, back + 70000); ++i) {
            ASSERT_EQ(in.fetch(), bytes[i]) << "stop " << stop << ", back " << back << ", at " << i;
        }
    }
}

TEST(InStream, SizeLeavesThePositionAlone) {
    TempDir dir;
    const std::vector<std::uint8_t> bytes = pattern(big);
    write_file(dir.file("f"), bytes);
    InStream in;
    ASSERT_TRUE(in.open(dir.file("f").c_str(), note_data_end));
    EXPECT_EQ(in.size(), static_cast<std::int64_t>(big));
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{54}, std::size_t{65536}, std::size_t{70001}, big}) {
        in.seek(static_cast<std::int64_t>(at));
        if (at > 0) {
            in.seek(static_cast<std::int64_t>(at - 1));
            ASSERT_EQ(in.fetch(), bytes[at - 1]);
        }
        EXPECT_EQ(in.size(), static_cast<std::int64_t>(big));
        EXPECT_EQ(in.tell(), static_cast<std::int64_t>(at));
        for (std::size_t i = at; i < std::min(big, at + 70000); ++i) {
            ASSERT_EQ(in.fetch(), bytes[i]) << "after size at " << at << ", byte " << i;
        }
    }
}

TEST(InStream, AnEmptyFileEndsAtOnce) {
    TempDir dir;
    write_file(dir.file("f"), {});
    InStream in;
    ASSERT_TRUE(in.open(dir.file("f").c_str(), note_data_end));
    EXPECT_EQ(in.size(), 0);
    EXPECT_EQ(in.fetch(), -1);
    EXPECT_EQ(in.tell(), 0);
}

TEST(InStream, DataThatIsMissingEndsTheRunThroughTheHandler) {
    TempDir dir;
    write_file(dir.file("f"), {1, 2, 3});
    const std::string name = dir.file("f");
    {
        InStream in;
        ASSERT_TRUE(in.open(name.c_str(), end_with_five));
        const RunResult r = run_step([&] {
            EXPECT_EQ(in.fetch_data(), 1);
            in.skip_data(2);
            in.fetch_data();
        });
        EXPECT_EQ(r.status, 5);
    }
    {
        // A handler that returns still ends the run, with status 1.
        data_end_name = nullptr;
        InStream in;
        ASSERT_TRUE(in.open(name.c_str(), note_data_end));
        const RunResult r = run_step([&] { in.skip_data(4); });
        EXPECT_EQ(r.status, 1);
        EXPECT_STREQ(data_end_name, name.c_str());
    }
}

TEST(InStream, OpeningFailsWithTheSystemsReason) {
    TempDir dir;
    InStream in;
    errno = 0;
    EXPECT_FALSE(in.open(dir.file("missing").c_str(), note_data_end));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(in.is_open());
    errno = 0;
    EXPECT_FALSE(in.open(dir.path().c_str(), note_data_end));
    EXPECT_EQ(errno, folder_as_file_error);
    EXPECT_FALSE(in.is_open());
}

#if !defined(_WIN32)
// Named pipes are a POSIX matter.
TEST(InStream, APipeCannotBeMeasuredAndSaysSo) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer waits for the reader without blocking, and gives up after five seconds.
    std::thread writer([&] {
        for (int tries = 0; tries < 500; ++tries) {
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                (void)!write(fd, "BM", 2);
                close(fd);
                return;
            }
            usleep(10000);
        }
    });
    RunResult r;
    {
        InStream in;
        const bool opened = in.open(fifo.c_str(), note_data_end);
        EXPECT_TRUE(opened);
        if (opened) {
            EXPECT_EQ(in.fetch(), 'B');
            r = run_step([&] { in.size(); });
        }
    }
    writer.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fifo + ": " + std::strerror(ESPIPE) + "\n");
}

#endif

TEST(OutStream, WritesEveryByteOnClose) {
    TempDir dir;
    const std::vector<std::uint8_t> bytes = pattern(big);
    OutStream out;
    ASSERT_TRUE(out.open(dir.file("o").c_str()));
    for (const std::uint8_t b : bytes) {
        out.put(b);
    }
    out.close();
    EXPECT_EQ(read_file(dir.file("o")), bytes);
}

TEST(OutStream, TruncatesAnExistingFile) {
    TempDir dir;
    write_file(dir.file("o"), pattern(1000));
    OutStream out;
    ASSERT_TRUE(out.open(dir.file("o").c_str()));
    out.put(42);
    out.close();
    EXPECT_EQ(read_file(dir.file("o")), std::vector<std::uint8_t>{42});
}

TEST(OutStream, AFileLeftOpenIsLeftAsItWas) {
    // A run that ends early leaves no part of its output: the old file, or none.
    TempDir dir;
    const std::vector<std::uint8_t> previous = pattern(1000);
    write_file(dir.file("old"), previous);
    for (const char* name : {"old", "new"}) {
        OutStream out;
        ASSERT_TRUE(out.open(dir.file(name).c_str()));
        for (const std::uint8_t b : pattern(70000)) {
            out.put(b);
        }
    }
    EXPECT_EQ(read_file(dir.file("old")), previous);
    EXPECT_FALSE(file_exists(dir.file("new")));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "a temporary file was left";
}

#if !defined(_WIN32)
TEST(OutStream, APipeLeftOpenKeepsWhatWasWritten) {
    // Written directly, a pipe has its bytes, buffered ones included, when the run ends early.
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::uint8_t> bytes = pattern(70000);
    std::vector<std::uint8_t> got;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        std::uint8_t chunk[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0;) {
            got.insert(got.end(), chunk, chunk + n);
        }
        if (fd >= 0) {
            close(fd);
        }
    });
    {
        OutStream out;
        const bool opened = out.open(fifo.c_str());
        EXPECT_TRUE(opened) << std::strerror(errno);
        if (opened) {
            for (const std::uint8_t b : bytes) {
                out.put(b);
            }
        } else {
            close(open(fifo.c_str(), O_WRONLY)); // lets the reader go
        }
    }
    reader.join();
    EXPECT_EQ(got, bytes);
}
#endif

TEST(OutStream, OpeningFailsWithTheSystemsReason) {
    TempDir dir;
    OutStream out;
    errno = 0;
    EXPECT_FALSE(out.open(dir.file("no/such/folder").c_str()));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(out.open(dir.path().c_str()));
    EXPECT_EQ(errno, folder_as_file_error);
}

TEST(OutStream, AFullDeviceEndsTheRunWithTheSystemsReport) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const std::size_t count : {std::size_t{10}, big}) {
        OutStream out;
        ASSERT_TRUE(out.open("/dev/full"));
        const RunResult r = run_step([&] {
            for (std::size_t i = 0; i < count; ++i) {
                out.put(0);
            }
            out.close();
        });
        EXPECT_EQ(r.status, 1) << count << " bytes";
        EXPECT_EQ(r.err, std::string("/dev/full: ") + std::strerror(ENOSPC) + "\n")
            << count << " bytes";
    }
}

TEST(Console, TheSystemsErrorReportNamesTheName) {
    const RunResult r = run_step([] {
        report_system_error("in.bmp", ENOENT);
        report_system_error(msg::malloc_name, ENOMEM);
    });
    EXPECT_EQ(r.out, "");
    // Each report copied out at once: strerror may return one buffer that the next call reuses.
    const std::string missing = std::strerror(ENOENT);
    const std::string no_memory = std::strerror(ENOMEM);
    EXPECT_EQ(r.err, "in.bmp: " + missing + "\nmalloc: " + no_memory + "\n");
}

TEST(Console, ChannelsKeepTheirBytesUnchanged) {
    const std::string sjis = "\x93\xFC\x97\xCD\x81\x60\x5C\x7E";
    const std::string long_name(3000, 'n');
    const RunResult r = run_step([&] {
        out_write(sjis.c_str());
        out_printf("%s|%ld|%3d|%6.2lf%%|%6lu", long_name.c_str(), -70000L, 7, 12.345, 42UL);
        err_write(sjis.c_str());
        err_printf("%s: x\n", long_name.c_str());
    });
    EXPECT_EQ(r.out, sjis + long_name + "|-70000|  7| 12.35%|    42");
    EXPECT_EQ(r.err, sjis + long_name + ": x\n");
}

TEST(Console, DiscardDropsEverything) {
    ConsoleCapture capture;
    capture.discard = true;
    set_console_capture(&capture);
    out_write("a");
    err_printf("%d", 1);
    report_system_error("x", ENOENT);
    set_console_capture(nullptr);
    EXPECT_EQ(capture.out, "");
    EXPECT_EQ(capture.err, "");
}

} // namespace
} // namespace vexa::test
