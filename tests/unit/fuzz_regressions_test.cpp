// SPDX-License-Identifier: MIT
// Hostile input and hostile surroundings beyond what the fuzzer's small files reach: row
// lengths that wrap in 32 bits, huge widths without rows, header fields that lie, a run that
// follows another in one process, memory that runs out, and a process started without its
// standard channels. Every input is built here, byte by byte where it matters.
#include "support/bmp_builder.hpp"
#include "support/hbmp_support.hpp"
#include "support/run_helpers.hpp"
#include "support/run_step.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEXA_TEST_UNDER_ASAN 1
#endif

namespace vexa::test {

namespace {

// A grey ramp of 2 to the power bits entries (none at 24 bits).
std::vector<Rgb> grey_table(std::uint16_t bits) {
    std::vector<Rgb> table;
    if (bits < 24) {
        const int count = 1 << bits;
        for (int i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint8_t>(i * 255 / (count - 1));
            table.push_back(Rgb{v, v, v});
        }
    }
    return table;
}

// A valid header and colour table that claim width x height, followed by data_bytes bytes.
std::vector<std::uint8_t> claiming(std::uint16_t bits, std::int32_t width, std::int32_t height,
                                   std::size_t data_bytes) {
    BmpSpec layout;
    layout.bit_count = bits;
    layout.width = 1;
    layout.height = 0; // no rows: the builder writes the header and the table only
    layout.palette = grey_table(bits);
    std::vector<std::uint8_t> bytes = build_bmp(layout);
    set_le32(bytes, 18, static_cast<std::uint32_t>(width));
    set_le32(bytes, 22, static_cast<std::uint32_t>(height));
    bytes.resize(bytes.size() + data_bytes, 0x5A);
    return bytes;
}

// The pixel bytes the file must hold after the colour table, worked out in 64 bits: every
// padded row but the last, which may lack its padding.
std::int64_t needed_bytes(std::uint16_t bits, std::int32_t width, std::int32_t height) {
    const std::int64_t w = width;
    const std::int64_t row = bits == 1   ? (w + 7) / 8
                             : bits == 4 ? (w + 1) / 2
                             : bits == 8 ? w
                                         : 3 * w;
    const std::int64_t stride = (row + 3) / 4 * 4;
    const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    return rows == 0 ? 0 : (rows - 1) * stride + row;
}

#if !defined(_WIN32)
// Runs the built program in a child whose standard output and error go to files of dir, and
// which prepare() then sets up (false: the child gives up with 126). The exit status (128 +
// signal when killed) and what the two channels got.
template <typename Prepare>
RunResult run_in_child(const std::vector<std::string>& args, const TempDir& dir, Prepare prepare) {
    std::string program = VEXA_BINARY;
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string out_path = dir.file("channel.out");
    const std::string err_path = dir.file("channel.err");
    const pid_t pid = fork();
    if (pid == 0) {
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
            _exit(126);
        }
        close(out_fd);
        close(err_fd);
        if (!prepare()) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    RunResult r;
    r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    const std::vector<std::uint8_t> out = read_file(out_path);
    const std::vector<std::uint8_t> err = read_file(err_path);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

// The standard channels in `closed` closed: the kept ones are set up first, so that closing
// the others leaves real holes. Returns the exit status.
int run_without_channels(const std::vector<std::string>& args, const std::set<int>& closed,
                         const TempDir& dir) {
    return run_in_child(args, dir,
                        [&closed] {
                            for (const int channel : closed) {
                                close(channel);
                            }
                            return true;
                        })
        .status;
}

#if !defined(VEXA_TEST_UNDER_ASAN)
// Under a limit of the child's address space (not under ASan, whose shadow memory alone takes
// more than any limit the tests set).
RunResult run_binary_within(const std::vector<std::string>& args, rlim_t limit,
                            const TempDir& dir) {
    return run_in_child(args, dir, [limit] {
        const rlimit bound{limit, limit};
        return setrlimit(RLIMIT_AS, &bound) == 0;
    });
}
#endif
#endif

} // namespace

// Headers whose row length, padded row or rows x padded row wraps in 32-bit arithmetic, in a
// file of a few bytes: worked out in 64 bits, every one lacks pixel data and is refused at
// the door, before any output exists.
TEST(HostileHeaders, RowLengthsThatWrapIn32BitsAreStillTooLong) {
    struct Case {
        const char* what;
        std::uint16_t bits;
        std::int32_t width;
        std::int32_t height;
    };
    const std::vector<Case> cases = {
        {"1 bit, width + 7 passes 2^31", 1, INT32_MAX, 1},
        {"1 bit, width + 7 is exactly 2^31", 1, 0x7FFFFFF9, 1},
        {"4 bits, width + 1 passes 2^31", 4, INT32_MAX, 1},
        {"24 bits, 3 x width wraps to 2", 24, 0x55555556, 1},
        {"24 bits, 3 x width is 0xFFFFFFFF", 24, 0x55555555, 1},
        {"24 bits, 3 x width passes 2^31", 24, 0x2AAAAAAB, 1},
        {"24 bits, the padded row is 2^31", 24, 0x2AAAAAAA, 2},
        {"8 bits, the padded row is 2^31", 8, 0x7FFFFFFD, 2},
        {"24 bits, rows x padded row is 2^32", 24, 1, 0x40000001},
        {"8 bits top down, rows x padded row is 2^32", 8, 4, -0x40000001},
        {"4 bits, rows x padded row is 2^32 + 4", 4, 7, 0x40000002},
    };
    constexpr std::size_t kDataBytes = 16;
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("out.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t needed = needed_bytes(c.bits, c.width, c.height);
        ASSERT_GT(needed, static_cast<std::int64_t>(kDataBytes)) << "the case must lack data";
        write_file(in, claiming(c.bits, c.width, c.height, kDataBytes));
        ImageDesc image;
        const Outcome o = read_input(in, "in.bmp", image);
        EXPECT_TRUE(o.ended) << needed << " bytes needed, " << kDataBytes << " present";
        EXPECT_EQ(sjis_to_utf8(o.err), "in.bmp" + kDataShort);
        if (!o.ended) {
            continue; // a whole run would go on with rows of that width
        }
        for (const char* mode : {"-sysc", "-bit"}) {
            std::vector<std::string> args = {mode, "-nomes", in, out};
            if (std::string(mode) == "-bit") {
                args.insert(args.begin() + 1, "8");
            }
            const RunResult r = run_in_process(args);
            EXPECT_EQ(r.status, 1) << mode;
            EXPECT_EQ(r.out, "") << mode;
            // The name is decoded with the message: a Windows folder's backslashes are yen signs.
            EXPECT_EQ(sjis_to_utf8(r.err), sjis_to_utf8(in) + kDataShort) << mode;
            EXPECT_FALSE(file_exists(out)) << mode;
        }
    }
}

// A header of height 0 needs no pixel data, whatever its width: the run converts at once to a
// file of the header and the palette alone, with the width kept and an image size of 0, and
// no error row is allocated for the width.
TEST(HostileHeaders, HugeWidthsWithoutRowsConvertAtOnce) {
    struct Case {
        const char* what;
        std::uint16_t bits;
        std::int32_t width;
        std::vector<std::string> options;
        std::uint16_t out_bits;
        std::uint32_t out_colours;
    };
    const std::vector<Case> cases = {
        {"1 bit, width 2^31 - 1, -sysc", 1, INT32_MAX, {"-sysc"}, 4, 16},
        {"4 bits, width 2^31 - 1, -psiz 64", 4, INT32_MAX, {"-psiz", "64"}, 8, 64},
        {"8 bits, width 2^31 - 1, -bit 1", 8, INT32_MAX, {"-bit", "1"}, 1, 2},
        {"24 bits, 3 x width wraps to 2", 24, 0x55555556, {}, 4, 16},
        {"24 bits, width 2^31 - 1, -psiz 3 with a reserved slot",
         24,
         INT32_MAX,
         {"-psiz", "3", "-pal", "x"},
         4,
         3},
    };
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("out.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(in, claiming(c.bits, c.width, 0, 0));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {in, out});
        // In a process of its own, with 1 GB of address space where it can be limited: error
        // rows, or a row of bytes, for this width would take gigabytes.
#if !defined(_WIN32) && !defined(VEXA_TEST_UNDER_ASAN)
        const RunResult r = run_binary_within(args, rlim_t{1} << 30, dir);
#else
        const RunResult r = run_binary(args);
#endif
        ASSERT_EQ(r.status, 0) << sjis_to_utf8(r.err);
        EXPECT_EQ(r.err, "");
        const std::string info = "\n<出力画像ファイル情報>\nWidth    : " + std::to_string(c.width) +
                                 "\nHeight   : 0\nBit Type : " + std::to_string(c.out_bits) +
                                 "\nPal Size : " + std::to_string(c.out_colours) + "\n";
        EXPECT_EQ(sjis_to_utf8(r.out).rfind(info, 0), 0u) << sjis_to_utf8(r.out);
        const std::vector<std::uint8_t> bytes = read_file(out);
        const std::uint32_t offset = 54 + 4 * c.out_colours;
        ASSERT_EQ(bytes.size(), offset);
        EXPECT_EQ(get_le16(bytes, 0), 0x4D42u);
        EXPECT_EQ(get_le32(bytes, 2), offset);
        EXPECT_EQ(get_le32(bytes, 10), offset);
        EXPECT_EQ(get_le32(bytes, 14), 40u);
        EXPECT_EQ(get_le32(bytes, 18), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(get_le32(bytes, 22), 0u);
        EXPECT_EQ(get_le16(bytes, 26), 1u);
        EXPECT_EQ(get_le16(bytes, 28), c.out_bits);
        EXPECT_EQ(get_le32(bytes, 30), 0u);
        EXPECT_EQ(get_le32(bytes, 34), 0u);
        EXPECT_EQ(get_le32(bytes, 46), c.out_colours);
    }
}

// Fields the input check does not read (the stated file size, the reserved words, the planes,
// the stated image size, the resolutions, the important colours) and bytes after the pixel
// data may hold anything: the output is the one of the honest file, byte for byte.
TEST(HostileHeaders, FieldsThatLieChangeNothing) {
    struct Lie {
        const char* what;
        std::size_t at;      // offset of a 32-bit field, or of a 16-bit one when narrow
        std::uint32_t value; // ignored when trailing > 0
        bool narrow;
        std::size_t trailing; // bytes of 0xFF appended instead
    };
    const std::vector<Lie> lies = {
        {"file size 0", 2, 0, false, 0},
        {"file size 1", 2, 1, false, 0},
        {"file size 0xFFFFFFFF", 2, 0xFFFFFFFF, false, 0},
        {"reserved words set", 6, 0xFFFFFFFF, false, 0},
        {"planes 0", 26, 0, true, 0},
        {"planes 0xFFFF", 26, 0xFFFF, true, 0},
        {"image size 1", 34, 1, false, 0},
        {"image size 0xFFFFFFFF", 34, 0xFFFFFFFF, false, 0},
        {"horizontal resolution negative", 38, 0x80000000, false, 0},
        {"vertical resolution 0xFFFFFFFF", 42, 0xFFFFFFFF, false, 0},
        {"important colours 0xFFFFFFFF", 50, 0xFFFFFFFF, false, 0},
        {"64 KiB of bytes after the pixel data", 0, 0, false, 65536},
    };
    struct Picture {
        const char* what;
        std::uint16_t bits;
        std::int32_t width;
        std::int32_t height;
    };
    const std::vector<Picture> pictures = {
        {"24 bits 7 x 5", 24, 7, 5}, {"8 bits 5 x -3", 8, 5, -3}, {"1 bit 9 x 4", 1, 9, 4}};
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-sysc", "-nomes"}, {"-psiz", "40", "-pal", "2:F00,x"}};
    TempDir dir;
    for (const Picture& p : pictures) {
        BmpSpec layout;
        layout.bit_count = p.bits;
        layout.width = p.width;
        layout.height = p.height;
        layout.palette = grey_table(p.bits);
        const std::size_t count = static_cast<std::size_t>(p.width) *
                                  static_cast<std::size_t>(p.height < 0 ? -p.height : p.height);
        for (std::size_t k = 0; k < count; ++k) {
            layout.pixels.push_back(p.bits == 24
                                        ? static_cast<std::uint32_t>(k * 0x2F1D0B) & 0xFFFFFF
                                        : static_cast<std::uint32_t>(k * 5 + 1));
        }
        const std::vector<std::uint8_t> honest = build_bmp(layout);
        write_file(dir.file("honest.bmp"), honest);
        for (const std::vector<std::string>& mode : modes) {
            std::vector<std::string> args = mode;
            args.insert(args.end(), {dir.file("honest.bmp"), dir.file("honest-out.bmp")});
            const RunResult reference = run_in_process(args);
            ASSERT_EQ(reference.status, 0) << sjis_to_utf8(reference.err);
            const std::vector<std::uint8_t> wanted = read_file(dir.file("honest-out.bmp"));
            for (const Lie& lie : lies) {
                SCOPED_TRACE(std::string(p.what) + ", " + lie.what + ", mode " + joined(mode));
                std::vector<std::uint8_t> bytes = honest;
                if (lie.trailing > 0) {
                    bytes.resize(bytes.size() + lie.trailing, 0xFF);
                } else if (lie.narrow) {
                    set_le16(bytes, lie.at, static_cast<std::uint16_t>(lie.value));
                } else {
                    set_le32(bytes, lie.at, lie.value);
                }
                write_file(dir.file("lying.bmp"), bytes);
                args = mode;
                args.insert(args.end(), {dir.file("lying.bmp"), dir.file("lying-out.bmp")});
                const RunResult r = run_in_process(args);
                EXPECT_EQ(r.status, 0) << sjis_to_utf8(r.err);
                EXPECT_EQ(r.out, reference.out);
                EXPECT_EQ(read_file(dir.file("lying-out.bmp")), wanted);
            }
        }
    }
}

// Colour table entries at and beyond the colour count hold zero, also when an earlier run in
// the same process (as in the fuzzer and the in-process tests) read a full table of bright
// colours: every pixel that indexes them is black, so with -sysc -s 0 it gets the black entry.
TEST(OneProcess, EntriesBeyondTheColourCountAreBlackAfterAnotherRun) {
    struct Case {
        const char* what;
        std::uint16_t bits;
        std::int64_t clr_used;
        std::int64_t off_bits;
        std::vector<Rgb> table;
        std::vector<std::uint32_t> indices; // one row; all at or beyond the count
    };
    const std::vector<Case> cases = {
        {"8 bits, colour count -1 (offset 50)", 8, 0xFFFF, 50, {}, {0, 1, 7, 128, 200, 255}},
        {"8 bits, colour count -32768 (offset 54)", 8, 0x8000, 54, {}, {0, 3, 255}},
        {"8 bits, 3 colours", 8, 3, 66, {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}, {3, 4, 100, 255}},
        {"4 bits, 2 colours", 4, 2, 62, {{9, 9, 9}, {9, 9, 9}}, {2, 3, 9, 15, 14}},
        {"1 bit, 1 colour", 1, 1, 58, {{9, 9, 9}}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    TempDir dir;
    // The earlier run: 256 bright entries, so that stale planes would show.
    BmpSpec bright;
    bright.bit_count = 8;
    bright.width = 4;
    bright.height = 2;
    for (int i = 0; i < 256; ++i) {
        bright.palette.push_back(Rgb{255, static_cast<std::uint8_t>(i), 255});
    }
    bright.pixels = {0, 1, 2, 3, 252, 253, 254, 255};
    write_file(dir.file("bright.bmp"), build_bmp(bright));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpSpec layout;
        layout.bit_count = c.bits;
        layout.width = static_cast<std::int32_t>(c.indices.size());
        layout.height = 1;
        layout.palette = c.table;
        layout.clr_used = c.clr_used;
        layout.off_bits = c.off_bits;
        layout.pixels = c.indices;
        write_file(dir.file("in.bmp"), build_bmp(layout));
        const std::vector<std::string> args = {
            "-sysc", "-s", "0", "-nomes", dir.file("in.bmp"), dir.file("out.bmp")};
        for (const bool fresh : {false, true}) {
            SCOPED_TRACE(fresh ? "fresh process" : "after another run in this process");
            RunResult r;
            if (fresh) {
                r = run_binary(args);
            } else {
                const RunResult before = run_in_process(
                    {"-bit", "8", "-nomes", dir.file("bright.bmp"), dir.file("bright-out.bmp")});
                ASSERT_EQ(before.status, 0) << sjis_to_utf8(before.err);
                r = run_in_process(args);
            }
            ASSERT_EQ(r.status, 0) << sjis_to_utf8(r.err) << " " << joined(args);
            const DecodedBmp d = decode_bmp(read_file(dir.file("out.bmp")));
            ASSERT_TRUE(d.ok) << d.error;
            ASSERT_EQ(d.indices.size(), c.indices.size());
            for (std::size_t k = 0; k < d.indices.size(); ++k) {
                ASSERT_LT(static_cast<std::size_t>(d.indices[k]), d.palette.size());
                EXPECT_EQ(d.palette[static_cast<std::size_t>(d.indices[k])], (Rgb{0, 0, 0}))
                    << "pixel " << k << " (index " << c.indices[k] << ")";
            }
        }
    }
}

// Address-space limits, fork and closed descriptors are POSIX matters.
#if !defined(_WIN32)

// Error rows for an image wider than the memory the process may use: the allocation fails and
// is reported as the system's report for "malloc", status 1, without a crash. The input is a
// sparse file, so the pixel data exists without taking disk space.
TEST(HostileSurroundings, MemoryThatRunsOutIsReported) {
#if defined(VEXA_TEST_UNDER_ASAN)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
#else
    struct Case {
        const char* what;
        std::int32_t width;
        std::int32_t height;
        rlim_t limit; // bytes of address space
    };
    // Six error rows of width + 2 16-bit cells: 1.2 GB for 10^8 pixels a row.
    const std::vector<Case> cases = {
        {"24 bits, 100,000,000 x 1 under 256 MB", 100000000, 1, rlim_t{256} << 20},
        {"24 bits, 100,000,000 x -2 under 512 MB", 100000000, -2, rlim_t{512} << 20},
    };
    TempDir dir;
    const std::string in = dir.file("wide.bmp");
    const std::string out = dir.file("out.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(in, claiming(24, c.width, c.height, 0));
        std::filesystem::resize_file(
            in, 54 + static_cast<std::uintmax_t>(needed_bytes(24, c.width, c.height)));
        const RunResult r = run_binary_within({"-sysc", "-nomes", in, out}, c.limit, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("malloc: ") + std::strerror(ENOMEM) + "\n");
    }
#endif
}

// A process started without standard input and output (closed by the caller, as a daemon or
// a careless script may do) must not let the input or the output file take their
// descriptors: the progress messages would then be written into the output file, and the run
// would still end with status 0. The output must be the one of an ordinary run.
TEST(HostileSurroundings, ClosedStandardChannelsNeverReachTheOutput) {
    struct Case {
        const char* what;
        std::set<int> closed;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"input and output closed", {0, 1}, {}},
        {"input and output closed, -sysc", {0, 1}, {"-sysc"}},
        {"input and output closed, -bit 8", {0, 1}, {"-bit", "8"}},
        {"all three closed", {0, 1, 2}, {}},
        {"output closed", {1}, {}},
        {"input and error closed", {0, 2}, {"-psiz", "5"}},
    };
    TempDir dir;
    BmpSpec layout;
    layout.width = 37;
    layout.height = 21;
    for (std::uint32_t k = 0; k < 37u * 21u; ++k) {
        layout.pixels.push_back((k * 0x0A1B2Cu + (k / 37u) * 0x102030u) & 0xFFFFFF);
    }
    write_file(dir.file("in.bmp"), build_bmp(layout));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-nomes", dir.file("in.bmp"), dir.file("reference.bmp")});
        const RunResult reference = run_binary(args);
        ASSERT_EQ(reference.status, 0) << sjis_to_utf8(reference.err);
        const std::vector<std::uint8_t> wanted = read_file(dir.file("reference.bmp"));
        ASSERT_TRUE(decode_bmp(wanted).ok);

        // With the messages on, which must go nowhere near the output file.
        args = c.options;
        args.insert(args.end(), {dir.file("in.bmp"), dir.file("out.bmp")});
        std::filesystem::remove(dir.file("out.bmp"));
        const int status = run_without_channels(args, c.closed, dir);
        EXPECT_EQ(status, 0);
        const std::vector<std::uint8_t> got = read_file(dir.file("out.bmp"));
        EXPECT_EQ(got.size(), wanted.size());
        EXPECT_TRUE(got == wanted) << "the output differs from an ordinary run's";
    }
}

#endif

} // namespace vexa::test
