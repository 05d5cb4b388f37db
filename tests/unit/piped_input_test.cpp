// SPDX-License-Identifier: MIT
// Input on a pipe: the binary copies aside only what the picture's format needs of it, refuses
// a pipe without a picture at once, and otherwise gives what the same bytes in a file give.
#include "cli/input_spool.hpp"
#include "platform/streams.hpp"
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#if defined(VEXA_HAVE_PNG)
#include "png/png_source.hpp"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace vexa::test {
namespace {

#if !defined(_WIN32)
// Pipes, process accounting and forks are exercised the POSIX way.

std::int64_t size_of(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// The bytes a process has handed to write calls, read from its accounting before it is reaped.
std::int64_t bytes_written(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") {
            return value;
        }
    }
    return -1;
}

struct PipedRun {
    int status = -1;
    std::string out;
    std::string err;
    std::int64_t scratch_bytes = -1; // written to the folder for temporary files
    double seconds = 0;
    bool scratch_left = true; // anything left in that folder afterwards
};

// A sanitizer's runtime makes write calls of its own: there the bytes written are no measure.
// The thread sanitizer's also writes a file of its own as it starts, which a file size limit
// cuts short.
#if defined(__SANITIZE_THREAD__)
constexpr bool exact_accounting = false;
constexpr bool size_limit_works = false;
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool exact_accounting = false;
constexpr bool size_limit_works = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool exact_accounting = false;
constexpr bool size_limit_works = false;
#elif __has_feature(address_sanitizer)
constexpr bool exact_accounting = false;
constexpr bool size_limit_works = true;
#else
constexpr bool exact_accounting = true;
constexpr bool size_limit_works = true;
#endif
#else
constexpr bool exact_accounting = true;
constexpr bool size_limit_works = true;
#endif

// What a pipe holds after its writer has ended (less than the pipe's capacity).
std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// Runs the binary in dir with args, standard input on a pipe fed with head and then zeros zero
// bytes by a process of its own (which a closed pipe ends), TMPDIR a fresh folder in dir, and
// no file allowed to grow past file_limit bytes. Its two channels are pipes, so what the run
// wrote besides its output file went to that folder.
PipedRun run_piped(const TempDir& dir, const std::vector<std::uint8_t>& head, std::uint64_t zeros,
                   const std::vector<std::string>& args, const std::string& output,
                   std::int64_t file_limit) {
    const std::string scratch = dir.file("scratch");
    std::filesystem::create_directory(scratch);
    std::vector<std::string> words = args;
    words.insert(words.begin(), VEXA_BINARY);
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "TMPDIR=", 7) != 0 &&
            std::strncmp(*entry, "VEXA_MESSAGES=", 14) != 0) {
            settings.emplace_back(*entry);
        }
    }
    settings.push_back("TMPDIR=" + scratch);
    std::vector<char*> envp;
    for (std::string& s : settings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    const std::vector<std::uint8_t> block(1 << 16, 0);

    PipedRun run;
    int ends[2];
    int out_ends[2];
    int err_ends[2];
    if (pipe(ends) != 0 || pipe(out_ends) != 0 || pipe(err_ends) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    const pid_t feeder = fork();
    if (feeder == 0) {
        close(ends[0]);
        close(out_ends[0]);
        close(err_ends[0]);
        signal(SIGPIPE, SIG_DFL);
        bool open = write(ends[1], head.data(), head.size()) == static_cast<ssize_t>(head.size());
        for (std::uint64_t left = zeros; open && left > 0;) {
            const std::size_t n =
                left < block.size() ? static_cast<std::size_t>(left) : block.size();
            const ssize_t put = write(ends[1], block.data(), n);
            open = put > 0;
            left -= open ? static_cast<std::uint64_t>(put) : 0;
        }
        _exit(0);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t tool = fork();
    if (tool == 0) {
        const rlim_t most = size_limit_works ? static_cast<rlim_t>(file_limit) : RLIM_INFINITY;
        const rlimit size_limit{most, most};
        signal(SIGXFSZ, SIG_DFL);
        if (dup2(ends[0], 0) < 0 || dup2(out_ends[1], 1) < 0 || dup2(err_ends[1], 2) < 0 ||
            chdir(dir.path().c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &size_limit) != 0) {
            _exit(126);
        }
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(ends[0]);
    close(ends[1]);
    close(out_ends[1]);
    close(err_ends[1]);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOWAIT);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::int64_t written = bytes_written(tool);
    int raw = 0;
    waitpid(tool, &raw, 0);
    kill(feeder, SIGKILL);
    waitpid(feeder, nullptr, 0);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = drain(out_ends[0]);
    run.err = drain(err_ends[0]);
    run.scratch_bytes = written - size_of(dir.file(output)) -
                        static_cast<std::int64_t>(run.out.size() + run.err.size());
    run.scratch_left = !std::filesystem::is_empty(scratch);
    return run;
}

std::vector<std::uint8_t> with_size_field_zero(std::vector<std::uint8_t> bytes) {
    std::memset(bytes.data() + 2, 0, 4);
    return bytes;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t less) {
    bytes.resize(bytes.size() - less);
    return bytes;
}

std::vector<std::uint8_t> picture(std::int32_t width, std::int32_t height, std::uint16_t bits,
                                  std::uint32_t compression = 0) {
    BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bit_count = bits;
    spec.compression = compression;
    if (bits < 24) {
        for (int i = 0; i < (1 << bits); ++i) {
            spec.palette.push_back(Rgb{static_cast<std::uint8_t>(i * 37),
                                       static_cast<std::uint8_t>(255 - i),
                                       static_cast<std::uint8_t>(i * 11)});
        }
    }
    const std::int32_t rows = height < 0 ? -height : height;
    for (std::int32_t k = 0; k < width * rows; ++k) {
        const auto u = static_cast<std::uint32_t>(k);
        spec.pixels.push_back(bits < 24 ? u % (1u << bits) : u * 0x0B1D37u);
    }
    return build_bmp(spec);
}

struct PipeCase {
    const char* what;
    std::vector<std::uint8_t> head; // the first bytes in the pipe
    std::uint64_t zeros;            // zero bytes after them
    std::int64_t scratch_bytes;     // what the picture's format needs of the pipe
};

void PrintTo(const PipeCase& c, std::ostream* os) {
    *os << c.what;
}

std::string case_number(const ::testing::TestParamInfo<PipeCase>& param) {
    return "case" + std::to_string(param.index);
}

class PipedInput : public ::testing::TestWithParam<PipeCase> {};

// Status, both channels and the output are those of the same bytes read from a file (for the
// pipes of zeros, the first 64 KiB: no reader looks further into them), with the input's
// name for the file's; the copy holds only what the format needs, and goes with the run.
TEST_P(PipedInput, CopiesOnlyWhatThePictureNeedsAndGivesWhatAFileGives) {
    const PipeCase& c = GetParam();
    TempDir dir;
    std::vector<std::uint8_t> as_file = c.head;
    as_file.resize(as_file.size() + (c.zeros < (1u << 16) ? c.zeros : (1u << 16)), 0);
    write_file(dir.file("in.bmp"), as_file);
    const RunResult filed = run_binary({"-psiz", "6", "in.bmp", "filed.bmp"}, dir.path());

    // No file may grow past what the format needs of the pipe (the outputs are smaller): a
    // copy of one byte more fails the run.
    const PipedRun piped =
        run_piped(dir, c.head, c.zeros, {"-psiz", "6", "/dev/stdin", "piped.bmp"}, "piped.bmp",
                  c.scratch_bytes);
    std::string expected_err = filed.err;
    for (std::size_t at; (at = expected_err.find("in.bmp")) != std::string::npos;) {
        expected_err.replace(at, 6, "/dev/stdin");
    }
    EXPECT_EQ(piped.status, filed.status);
    EXPECT_EQ(piped.out, filed.out);
    EXPECT_EQ(piped.err, expected_err);
    ASSERT_EQ(file_exists(dir.file("piped.bmp")), file_exists(dir.file("filed.bmp")));
    if (file_exists(dir.file("filed.bmp"))) {
        EXPECT_EQ(read_file(dir.file("piped.bmp")), read_file(dir.file("filed.bmp")));
    }
    if (exact_accounting) {
        EXPECT_EQ(piped.scratch_bytes, c.scratch_bytes);
    }
    EXPECT_FALSE(piped.scratch_left);
    EXPECT_LT(piped.seconds, 1.0);
}

// Stored rows: 64 x 3 = 192 bytes and 100 bytes, without padding; 7 x 3 = 21 bytes and 3 of
// padding.
INSTANTIATE_TEST_SUITE_P(
    Table, PipedInput,
    ::testing::Values(
        // Neither signature: the 54 bytes of a BMP header judge it.
        PipeCase{"two gigabytes of zeros", {}, 2000000000, 54},
        PipeCase{"a signature of no picture the tool reads",
                 {'G', 'I', 'F', '8', '9', 'a'},
                 16 << 20,
                 54},
        PipeCase{"an empty pipe", {}, 0, 0},
        PipeCase{"a compressed BMP", picture(64, 40, 8, 4), 16 << 20, 54},
        // A run-length coding is read no further than the longest one the picture allows.
        PipeCase{"a run-length coded BMP", picture(64, 40, 8, 1), 16 << 20,
                 54 + 1024 + 4 * 64 * 40 + 2 * 40 + 2},
        // Header, colour table and every stored row, and not a byte of what follows.
        PipeCase{"a 24-bit BMP", picture(64, 40, 24), 16 << 20, 54 + 64 * 3 * 40},
        PipeCase{"an 8-bit BMP stored top down", picture(100, -30, 8), 16 << 20,
                 54 + 1024 + 100 * 30},
        PipeCase{"an 8-bit BMP whose size field is 0", with_size_field_zero(picture(100, 30, 8)),
                 16 << 20, 54 + 1024 + 100 * 30},
        PipeCase{"a BMP without its last row's padding", cut(picture(7, 5, 24), 3), 0,
                 54 + 24 * 4 + 21},
        PipeCase{"a BMP cut short in its rows", cut(picture(64, 40, 24), 1000), 0,
                 54 + 64 * 3 * 40 - 1000}),
    case_number);

#if defined(VEXA_HAVE_PNG)
// A PNG is copied only while its decoder asks for bytes: up to its last chunk, and nothing of
// what follows it in the pipe.
TEST(PipedPng, IsCopiedOnlyAsFarAsItsDecoderReads) {
    TempDir dir;
    const std::string made = dir.file("made.png");
    const std::string command =
        "/usr/bin/convert -size 61x17 gradient:red-blue PNG24:'" + made + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "no /usr/bin/convert to make the PNG";
    }
    const std::vector<std::uint8_t> png = read_file(made);
    std::vector<std::uint8_t> bytes = png;
    bytes.resize(png.size() + (1 << 20), 0x5A);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The writer gives up when the reader closes its end: SIGPIPE is blocked in its thread.
    std::thread writer([&bytes, &ends] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t put = write(ends[1], bytes.data() + done, bytes.size() - done);
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        close(ends[1]);
    });
    {
        InputSpool spool;
        InStream in;
        std::FILE* file = fdopen(ends[0], "rb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(spool.adopt(file, dir.path().c_str()), 0);
        const vexa_reader reader = spool.reader();
        in.open_reader(reader.read_at, reader.user, "pipe");
        const Expected<std::unique_ptr<RowSource>> source = open_png_source(in);
        EXPECT_TRUE(source.ok()) << source.status().message();
        struct stat info {};
        ASSERT_EQ(fstat(fileno(spool.file()), &info), 0);
        EXPECT_EQ(info.st_size, static_cast<off_t>(png.size()));
    }
    writer.join();
}
#endif

#endif

} // namespace
} // namespace vexa::test
