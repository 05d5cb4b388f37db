// SPDX-License-Identifier: MIT
// The buffered byte streams of the platform layer, on files and on memory, and the console
// channels of the command line.
#include "cli/console.hpp"
#include "cli/input_spool.hpp"
#include "cli/messages.hpp"
#include "platform/streams.hpp"
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"
#include "support/run_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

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

// Where an input stream takes its bytes from: a file, memory that outlives the stream, or a
// pipe that the stream copies aside as it reads it.
enum class Source { file, memory, pipe };

#if defined(_WIN32)
const Source all_sources[] = {Source::file, Source::memory};
#else
const Source all_sources[] = {Source::file, Source::memory, Source::pipe};

// Feeds a pipe from a thread of its own, which gives up quietly when the reader closes it early
// (SIGPIPE is blocked in that thread alone), and is waited for when the object goes.
class PipeWriter {
  public:
    PipeWriter(const std::vector<std::uint8_t>& bytes, int& read_end) {
        int ends[2];
        if (pipe(ends) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        read_end = ends[0];
        const int write_end = ends[1];
        thread_ = std::thread([&bytes, write_end] {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t put = write(write_end, bytes.data() + done, bytes.size() - done);
                if (put <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(put);
            }
            close(write_end);
        });
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;
    ~PipeWriter() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::thread thread_;
};

// The bytes a spool has copied from its pipe: the size of the file it reads from.
std::int64_t spooled(const InputSpool& spool) {
    struct stat info {};
    return fstat(fileno(spool.file()), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}
#endif

// The stream is declared last, so that it closes before its file goes (and before its pipe's
// writer is waited for).
class Input {
    std::vector<std::uint8_t> bytes_;
    TempDir dir_;
#if !defined(_WIN32)
    int read_end_ = -1;
    std::unique_ptr<PipeWriter> writer_;
#endif

  public:
    Input(Source source, const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {
        if (source == Source::memory) {
            in.open_memory(bytes_.data(), bytes_.size(), "memory");
            return;
        }
#if !defined(_WIN32)
        if (source == Source::pipe) {
            writer_ = std::make_unique<PipeWriter>(bytes_, read_end_);
            std::FILE* file = fdopen(read_end_, "rb");
            if (file == nullptr || spool.adopt(file, dir_.path().c_str()) != 0) {
                ADD_FAILURE() << "cannot take the pipe";
            }
            const vexa_reader reader = spool.reader();
            in.open_reader(reader.read_at, reader.user, "pipe");
            return;
        }
#endif
        write_file(dir_.file("f"), bytes_);
        if (!in.open(dir_.file("f").c_str())) {
            ADD_FAILURE() << "cannot open " << dir_.file("f");
        }
    }
    const TempDir& dir() const {
        return dir_;
    }
    // A pipe is copied aside by the command line's spool, read through the stream's reader.
    InputSpool spool;
    InStream in;
};

const char* source_name(Source source) {
    return source == Source::file ? "file" : source == Source::memory ? "memory" : "pipe";
}

// The system's reason for a folder opened as a file: the Windows C runtime refuses it with
// EACCES before the stream could look at it, POSIX systems say EISDIR.
#if defined(_WIN32)
constexpr int folder_as_file_error = EACCES;
#else
constexpr int folder_as_file_error = EISDIR;
#endif

TEST(InStream, FetchesEveryByteThenTheEndMark) {
    const std::vector<std::uint8_t> bytes = pattern(big);
    for (const Source source : all_sources) {
        SCOPED_TRACE(source_name(source));
        Input input(source, bytes);
        InStream& in = input.in;
        ASSERT_TRUE(in.is_open());
        for (std::size_t i = 0; i < big; ++i) {
            ASSERT_EQ(in.tell(), static_cast<std::int64_t>(i));
            ASSERT_EQ(in.fetch(), bytes[i]) << "byte " << i;
        }
        EXPECT_EQ(in.fetch(), -1);
        EXPECT_EQ(in.fetch(), -1);
        EXPECT_EQ(in.tell(), static_cast<std::int64_t>(big));
        EXPECT_EQ(in.error(), 0) << "the end of the data is no error";
    }
}

TEST(InStream, SeeksBackInsideAndOutsideTheBuffer) {
    const std::vector<std::uint8_t> bytes = pattern(big);
    for (const Source source : all_sources) {
        SCOPED_TRACE(source_name(source));
        Input input(source, bytes);
        InStream& in = input.in;
        // (where to stop reading, where to go back to)
        const std::pair<std::size_t, std::size_t> moves[] = {{10, 3},   {70000, 65536}, {70000, 5},
                                                             {big, 54}, {big, big - 1}, {100, 100},
                                                             {0, 0},    {200, 90000}};
        for (const auto& [stop, back] : moves) {
            ASSERT_TRUE(in.seek(0));
            for (std::size_t i = 0; i < stop; ++i) {
                ASSERT_EQ(in.fetch(), bytes[i]);
            }
            ASSERT_TRUE(in.seek(static_cast<std::int64_t>(back)));
            EXPECT_EQ(in.tell(), static_cast<std::int64_t>(back));
            for (std::size_t i = back; i < std::min(big, back + 70000); ++i) {
                ASSERT_EQ(in.fetch(), bytes[i])
                    << "stop " << stop << ", back " << back << ", at " << i;
            }
        }
        EXPECT_EQ(in.error(), 0);
    }
}

TEST(InStream, ReadsAtAnyPlaceFromSeveralThreadsAndThenSeeksOnAsBefore) {
    const std::vector<std::uint8_t> bytes = pattern(big);
    for (const Source source : all_sources) {
        SCOPED_TRACE(source_name(source));
        Input input(source, bytes);
        InStream& in = input.in;
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(in.fetch(), bytes[static_cast<std::size_t>(i)]);
        }
        // Ranges within the data, across its end and past it.
        std::vector<std::thread> readers;
        std::atomic<int> wrong{0};
        for (std::size_t t = 0; t < 4; ++t) {
            readers.emplace_back([&, t] {
                std::vector<std::uint8_t> got(70000);
                for (std::size_t k = 0; k < 50; ++k) {
                    const std::size_t at = (t * 50 + k) * 997 % (big + 500);
                    const std::size_t count = (k * 4099) % got.size();
                    const std::size_t want = at >= big ? 0 : std::min(count, big - at);
                    int error = -1;
                    const std::size_t n =
                        in.read_at(static_cast<std::int64_t>(at), got.data(), count, error);
                    if (n != want || error != 0 ||
                        !std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
                        ++wrong;
                    }
                }
            });
        }
        for (std::thread& reader : readers) {
            reader.join();
        }
        EXPECT_EQ(wrong.load(), 0);
        // The stream reads on from where it is sent, past its buffer too.
        ASSERT_TRUE(in.seek(10));
        for (std::size_t i = 10; i < 70000; ++i) {
            ASSERT_EQ(in.fetch(), bytes[i]) << "at " << i;
        }
        EXPECT_EQ(in.error(), 0);
    }
}

TEST(InStream, SizeLeavesThePositionAlone) {
    const std::vector<std::uint8_t> bytes = pattern(big);
    for (const Source source : all_sources) {
        SCOPED_TRACE(source_name(source));
        Input input(source, bytes);
        InStream& in = input.in;
        EXPECT_EQ(in.size(), static_cast<std::int64_t>(big));
        for (const std::size_t at :
             {std::size_t{0}, std::size_t{54}, std::size_t{65536}, std::size_t{70001}, big}) {
            ASSERT_TRUE(in.seek(static_cast<std::int64_t>(at)));
            if (at > 0) {
                ASSERT_TRUE(in.seek(static_cast<std::int64_t>(at - 1)));
                ASSERT_EQ(in.fetch(), bytes[at - 1]);
            }
            EXPECT_EQ(in.size(), static_cast<std::int64_t>(big));
            EXPECT_EQ(in.tell(), static_cast<std::int64_t>(at));
            for (std::size_t i = at; i < std::min(big, at + 70000); ++i) {
                ASSERT_EQ(in.fetch(), bytes[i]) << "after size at " << at << ", byte " << i;
            }
        }
    }
}

TEST(InStream, AnEmptyFileEndsAtOnce) {
    for (const Source source : all_sources) {
        SCOPED_TRACE(source_name(source));
        Input input(source, {});
        InStream& in = input.in;
        EXPECT_EQ(in.size(), 0);
        EXPECT_EQ(in.fetch(), -1);
        EXPECT_EQ(in.tell(), 0);
        EXPECT_EQ(in.error(), 0);
    }
}

// Data that is missing is the caller's to judge: a read returns the bytes there are and leaves
// no error behind, in runs that cross the buffer's end as in single bytes.
TEST(InStream, DataThatIsMissingReadsShortWithoutAnError) {
    const std::vector<std::uint8_t> bytes = pattern(big);
    for (const Source source : all_sources) {
        SCOPED_TRACE(source_name(source));
        Input input(source, bytes);
        InStream& in = input.in;
        std::vector<std::uint8_t> got(big + 10, 0);
        EXPECT_EQ(in.read(got.data(), 3), 3u);
        EXPECT_EQ(in.read(got.data() + 3, 70000), 70000u);
        EXPECT_EQ(in.read(got.data() + 70003, big), big - 70003);
        got.resize(big);
        EXPECT_EQ(got, bytes);
        EXPECT_EQ(in.read(got.data(), 4), 0u);
        EXPECT_EQ(in.fetch(), -1);
        EXPECT_EQ(in.tell(), static_cast<std::int64_t>(big));
        EXPECT_EQ(in.error(), 0);
    }
}

TEST(InStream, OpeningFailsWithTheSystemsReason) {
    TempDir dir;
    InStream in;
    errno = 0;
    EXPECT_FALSE(in.open(dir.file("missing").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(in.is_open());
    errno = 0;
    EXPECT_FALSE(in.open(dir.path().c_str()));
    EXPECT_EQ(errno, folder_as_file_error);
    EXPECT_FALSE(in.is_open());
}

#if !defined(_WIN32)
// A pipe is copied aside only as far as the reader goes: a reader that stops early leaves the
// rest of it uncopied, however long it is.
TEST(InStream, APipeIsCopiedOnlyAsFarAsItIsRead) {
    struct Case {
        const char* what;
        std::size_t pipe_size;
        std::int64_t (*read)(InStream& in); // what the reader does, and what it gets
        std::int64_t got;
        std::int64_t copied;
    };
    const Case cases[] = {
        {"nothing read", big, [](InStream&) -> std::int64_t { return 0; }, 0, 0},
        {"a header fetched byte by byte", big,
         [](InStream& in) -> std::int64_t {
             std::int64_t sum = 0;
             for (int i = 0; i < 54; ++i) {
                 sum += in.fetch() >= 0 ? 1 : 0;
             }
             return sum;
         },
         54, 54},
        {"a signature read, then read again from the start", big,
         [](InStream& in) -> std::int64_t {
             std::uint8_t head[8];
             const std::size_t first = in.read(head, sizeof head);
             return in.seek(0) ? static_cast<std::int64_t>(first + in.read(head, sizeof head)) : -1;
         },
         16, 8},
        {"a size asked up to a limit inside the data", big,
         [](InStream& in) { return in.size_up_to(1000); }, 1000, 1000},
        {"a size asked up to a limit past the data", 300,
         [](InStream& in) { return in.size_up_to(1000); }, 300, 300},
        {"a read at a place past one buffer", big,
         [](InStream& in) -> std::int64_t {
             std::uint8_t some[10];
             int error = 0;
             return static_cast<std::int64_t>(in.read_at(70000 - 10, some, sizeof some, error));
         },
         10, 70000},
        {"the whole size", big, [](InStream& in) { return in.size(); },
         static_cast<std::int64_t>(big), static_cast<std::int64_t>(big)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes = pattern(c.pipe_size);
        Input input(Source::pipe, bytes);
        EXPECT_EQ(c.read(input.in), c.got);
        EXPECT_EQ(input.in.error(), 0);
        EXPECT_EQ(spooled(input.spool), c.copied);
        // The copy has no name: nothing of it is to be seen in its folder, now or later.
        EXPECT_TRUE(std::filesystem::is_empty(input.dir().path()));
    }
}
#endif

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
    {
        InStream in;
        const bool opened = in.open(fifo.c_str());
        EXPECT_TRUE(opened);
        if (opened) {
            EXPECT_EQ(in.fetch(), 'B');
            EXPECT_EQ(in.size(), -1);
            EXPECT_EQ(in.error(), ESPIPE);
            EXPECT_STREQ(in.name(), fifo.c_str());
        }
    }
    writer.join();
}

#endif

TEST(OutStream, WritesEveryByteOnClose) {
    TempDir dir;
    const std::vector<std::uint8_t> bytes = pattern(big);
    OutStream out;
    ASSERT_TRUE(out.open(dir.file("o").c_str()));
    for (const std::uint8_t b : bytes) {
        ASSERT_TRUE(out.write(&b, 1));
    }
    EXPECT_TRUE(out.close());
    EXPECT_EQ(out.error(), 0);
    EXPECT_EQ(read_file(dir.file("o")), bytes);
}

TEST(OutStream, TruncatesAnExistingFile) {
    TempDir dir;
    write_file(dir.file("o"), pattern(1000));
    OutStream out;
    ASSERT_TRUE(out.open(dir.file("o").c_str()));
    const std::uint8_t answer = 42;
    EXPECT_TRUE(out.write(&answer, 1));
    EXPECT_TRUE(out.close());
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
            ASSERT_TRUE(out.write(&b, 1));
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
            EXPECT_TRUE(out.write(bytes.data(), bytes.size())); // the tail stays buffered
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

// A write that does not reach the device fails at the latest on close, and from the failed
// write on every write and the close report the system's reason.
TEST(OutStream, AFullDeviceReportsTheSystemsReason) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const std::size_t count : {std::size_t{10}, big}) {
        SCOPED_TRACE(std::to_string(count) + " bytes");
        OutStream out;
        ASSERT_TRUE(out.open("/dev/full"));
        bool failed = false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t zero = 0;
            const bool written = out.write(&zero, 1);
            EXPECT_FALSE(failed && written) << "a write after a failed one, byte " << i;
            failed = failed || !written;
        }
        EXPECT_FALSE(out.close());
        EXPECT_EQ(out.error(), ENOSPC);
        EXPECT_STREQ(out.name(), "/dev/full");
    }
}

TEST(Console, TheSystemsErrorReportNamesTheName) {
    const RunResult r = run_step([](const Console& console) {
        console.report_system_error("in.bmp", ENOENT);
        console.report_system_error(msg::malloc_name, ENOMEM);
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
    const RunResult r = run_step([&](const Console& console) {
        console.out_write(sjis.c_str());
        console.out_printf("%s|%ld|%3d|%6.2lf%%|%6lu", long_name.c_str(), -70000L, 7, 12.345, 42UL);
        console.err_write(sjis.c_str());
        console.err_printf("%s: x\n", long_name.c_str());
    });
    EXPECT_EQ(r.out, sjis + long_name + "|-70000|  7| 12.35%|    42");
    EXPECT_EQ(r.err, sjis + long_name + ": x\n");
}

TEST(Console, DiscardDropsEverything) {
    ConsoleCapture capture;
    capture.discard = true;
    const Console console(&capture);
    console.out_write("a");
    console.err_printf("%d", 1);
    console.report_system_error("x", ENOENT);
    EXPECT_EQ(capture.out, "");
    EXPECT_EQ(capture.err, "");
}

} // namespace
} // namespace vexa::test
