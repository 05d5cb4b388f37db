// SPDX-License-Identifier: MIT
// What a run leaves when it cannot finish: the previous output byte for byte, or no file, and
// never a temporary file. Also the names that reach the open input, two runs writing one name
// at once, and inputs that can only be read once. The built binary runs in a child process
// with clean descriptors, so that the input is descriptor 3 as in a shell.
#include "cli/messages.hpp"
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
// Signals, resource limits, descriptor names and FIFOs are exercised the POSIX way.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexa::test {
namespace {

// A 24-bit picture of a width that needs no row padding, written row by row without holding
// it in memory.
void write_rgb_picture(const std::string& path, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t row_size = width * 3;
    // 54 is the 14-byte file header and the 40-byte info header. 8000 x 6000 pixels give
    // 144,000,054 bytes, which still fits into the 32-bit size field.
    const std::uint32_t file_size = 54 + row_size * height;
    std::uint8_t header[54] = {'B', 'M'};
    // Writes little-endian byte by byte, as the format wants it, whatever the byte order of the
    // machine.
    const auto put32 = [&](int at, std::uint32_t value) {
        for (int k = 0; k < 4; ++k) {
            header[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    };
    // File size, offset of the pixels, size of the info header, width and height; then one plane
    // and 24 bits a pixel. The fields left at zero include the compression, where zero means none.
    put32(2, file_size);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    header[26] = 1;
    header[28] = 24;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    // One buffer serves all rows, so memory use does not grow with the height.
    std::vector<char> row(row_size);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            row[3 * x] = static_cast<char>((x * 7 + y) & 0xFF);
            row[3 * x + 1] = static_cast<char>((x * 13 + y * 3) & 0xFF);
            row[3 * x + 2] = static_cast<char>((x + y * 5) & 0xFF);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// A 1-bit picture 2^27 pixels wide and one row high (16 MB): every step before the conversion
// passes, and the conversion's rows then want some 1.6 GB.
void write_wide_picture(const std::string& path) {
    constexpr std::uint32_t width = 1u << 27;
    // 2^27 pixels at 8 to a byte are 16,777,216 bytes, a multiple of 4, so the row needs no
    // padding.
    constexpr std::uint32_t row_size = width / 8;
    // 54 bytes of headers and two palette entries of 4 bytes each.
    std::uint8_t header[62] = {'B', 'M'};
    const auto put32 = [&](int at, std::uint32_t value) {
        for (int k = 0; k < 4; ++k) {
            header[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    };
    put32(2, 62 + row_size);
    put32(10, 62);
    put32(14, 40);
    put32(18, width);
    put32(22, 1);
    header[26] = 1;
    header[28] = 1;
    put32(46, 2);
    put32(58, 0xFFFFFF); // colour 1 white, colour 0 black
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    // 0x55 alternates the bits, so both colours occur in the picture.
    const std::vector<char> row(row_size, 0x55);
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
}

std::vector<std::uint8_t> small_picture() {
    BmpSpec spec;
    // Seven pixels take 21 bytes, so each row also carries 3 bytes of padding.
    spec.width = 7;
    spec.height = 5;
    for (std::uint32_t k = 0; k < 35; ++k) {
        spec.pixels.push_back(k * 0x0B1D37u);
    }
    return build_bmp(spec);
}

// Deliberately no BMP, so what stood there before can never be mistaken for a converted picture.
const std::vector<std::uint8_t> previous = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
    std::string stdin_path = "/dev/null";
    rlim_t file_size_limit = RLIM_INFINITY;
    rlim_t address_space_limit = RLIM_INFINITY;
    rlim_t open_files_limit = RLIM_INFINITY;
    bool as_nobody = false;    // the superuser's run dropped to an ordinary user's
    bool close_stdout = false; // started without standard output
};

constexpr uid_t nobody = 65534;

// The binary, started with standard output on a pipe and standard error in a file, descriptors
// 3 and up closed, and the interrupting signals at their defaults.
class Child {
  public:
    Child(const Launch& launch, const std::string& err_path) {
        int channel[2];
        if (pipe(channel) != 0) {
            return;
        }
        std::vector<std::string> words = launch.args;
        words.insert(words.begin(), VEXA_BINARY);
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open(launch.stdin_path.c_str(), O_RDONLY);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(channel[1], 1) < 0 ||
                dup2(err, 2) < 0) {
                _exit(126);
            }
            for (int fd = 3; fd < 1024; ++fd) {
                close(fd);
            }
            for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
                std::signal(signal_number, SIG_DFL);
            }
            const rlimit file_size{launch.file_size_limit, launch.file_size_limit};
            const rlimit address_space{launch.address_space_limit, launch.address_space_limit};
            const rlimit open_files{launch.open_files_limit, launch.open_files_limit};
            if ((launch.file_size_limit != RLIM_INFINITY &&
                 setrlimit(RLIMIT_FSIZE, &file_size) != 0) ||
                (launch.address_space_limit != RLIM_INFINITY &&
                 setrlimit(RLIMIT_AS, &address_space) != 0) ||
                (launch.open_files_limit != RLIM_INFINITY &&
                 setrlimit(RLIMIT_NOFILE, &open_files) != 0) ||
                (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) ||
                (launch.as_nobody && (setgid(nobody) != 0 || setuid(nobody) != 0))) {
                _exit(126);
            }
            if (launch.close_stdout) {
                close(1);
            }
            unsetenv("VEXA_MESSAGES"); // the texts expected are the Shift-JIS ones
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(channel[1]);
        out_fd_ = channel[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (out_fd_ >= 0) {
            close(out_fd_);
        }
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0 && out_fd_ >= 0; }

    // Reads standard output until it holds text (true), or until it ends (false).
    bool read_until(const std::string& text) {
        // The whole of the collected output is searched each time, so a text split between two
        // reads is found, and so is one that was read earlier.
        while (out_.find(text) == std::string::npos) {
            if (!read_some()) {
                return false;
            }
        }
        return true;
    }

    void send(int signal_number) const { kill(pid_, signal_number); }

    void close_output() {
        close(out_fd_);
        // With -1, finish() goes straight to waiting and the destructor does not close the
        // descriptor again.
        out_fd_ = -1;
    }

    // Reads the rest of standard output and waits: the exit status, or 128 + the signal.
    int finish() {
        // The pipe is emptied before the wait: a child blocked on a full pipe would never exit,
        // and waitpid would never return.
        while (read_some()) {
        }
        int raw = 0;
        waitpid(pid_, &raw, 0);
        reaped_ = true;
        // The convention of the shell, so SIGINT, number 2, gives 130.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }

    const std::string& out() const { return out_; }

  private:
    bool read_some() {
        if (out_fd_ < 0) {
            return false;
        }
        char chunk[4096];
        for (;;) {
            const ssize_t got = read(out_fd_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                // A read interrupted by a signal is no end of output and is simply repeated.
                continue;
            }
            // Zero means that all write ends are closed; other errors are treated the same way.
            if (got <= 0) {
                return false;
            }
            out_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    bool reaped_ = false;
    std::string out_;
};

std::string slurp_text(const std::string& path) {
    const std::vector<std::uint8_t> bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

RunResult run_child(const Launch& launch) {
    // Standard error goes to a folder of its own, so a test that lists its folder sees no file of
    // the harness there. It is declared before the child and therefore outlives it.
    TempDir scratch;
    Child child(launch, scratch.file("err"));
    RunResult r;
    if (!child.started()) {
        // The status stays at what RunResult starts with.
        return r;
    }
    // Waiting comes first, so that the error file is complete when it is read.
    r.status = child.finish();
    r.out = child.out();
    r.err = slurp_text(scratch.file("err"));
    return r;
}

std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    // The iterator leaves out nothing but "." and "..", so a hidden temporary file shows up as
    // well.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string system_error(const std::string& name, int error_number) {
    // The form perror prints. With "%s" as the name it yields a template for the fault table, to
    // be filled in later.
    return name + ": " + std::strerror(error_number) + "\n";
}

// A case's words as a test name: letters and digits, the rest as underscores.
template <typename Case> std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char c : std::string(info.param.what)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

// The pictures, each made once for all the cases of a test program that need it.
class Pictures : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        delete folder_;
        // GoogleTest calls this after each suite built on this fixture. The null pointer makes
        // made() set up a new folder when another such suite follows.
        folder_ = nullptr;
    }
    // Large enough that the conversion lasts long after its first row is out.
    static std::string large() {
        return made("large.bmp",
                    [](const std::string& path) { write_rgb_picture(path, 8000, 6000); });
    }
    static std::string medium() {
        return made("medium.bmp",
                    [](const std::string& path) { write_rgb_picture(path, 1600, 1200); });
    }
    static std::string wide() { return made("wide.bmp", write_wide_picture); }

  private:
    template <typename Make> static std::string made(const char* name, Make make) {
        if (folder_ == nullptr) {
            folder_ = new TempDir;
        }
        const std::string path = folder_->file(name);
        // The file itself is the record of whether the picture was made, so the cost falls on the
        // first caller, and a filtered test run that needs no picture makes none.
        if (!file_exists(path)) {
            make(path);
        }
        return path;
    }

    static TempDir* folder_;
};
TempDir* Pictures::folder_ = nullptr;

// ---------------------------------------------------------------------------------------------
// Faults during the conversion, over an existing output and where there was none.

enum class Fault { signal, file_size_limit, full_file_system, allocation };

// The test process in a mount namespace of its own, once: what it mounts is seen by it and its
// children only, and goes with it however it ends. 0 or the errno of the refusal.
int private_mounts() {
    static const int error = [] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return errno;
        }
        return 0;
    }();
    return error;
}

// A small file system of its own, for as long as the object lives (where mounting is allowed).
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::string& folder, const char* options = "size=2m")
        : folder_(folder) {
        std::filesystem::create_directory(folder);
        error_ = private_mounts();
        if (error_ == 0) {
            mounted_ = mount("vexa-test", folder.c_str(), "tmpfs", 0, options) == 0;
            error_ = errno;
        }
    }
    // Makes it read-only, what it holds kept.
    bool make_read_only() {
        return mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) {
            umount(folder_.c_str());
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

  private:
    std::string folder_;
    bool mounted_ = false;
    int error_ = 0;
};

struct FaultCase {
    const char* what;
    Fault fault;
    // Sent by the test for Fault::signal alone. In the closed output case the kernel raises
    // SIGPIPE itself.
    int signal_number = 0;
    int status = 1;           // the exit status: 1, or 128 + the signal
    // A bare pointer, so the text must outlive the case: the strings for the table below are
    // constants of the whole program.
    const char* message = ""; // standard error, "%s" for the output name
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.what;
}

// Pictures already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FaultsDuringTheConversion : public Pictures,
                                  public ::testing::WithParamInterface<FaultCase> {};

// AddressSanitizer reserves its shadow memory at start, which an address space limit refuses.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_limits_work = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check for the feature is nested, because a preprocessor that lacks __has_feature cannot
// parse the call even behind defined() and &&.
constexpr bool address_space_limits_work = false;
#else
constexpr bool address_space_limits_work = true;
#endif
#else
constexpr bool address_space_limits_work = true;
#endif

TEST_P(FaultsDuringTheConversion, LeaveThePreviousOutputOrNone) {
    const FaultCase& c = GetParam();
    if (c.fault == Fault::allocation && !address_space_limits_work) {
        GTEST_SKIP() << "the sanitizer's build cannot run under an address space limit";
    }
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(std::string(c.what) +
                     (existing ? ", over an existing output" : ", no output"));
        TempDir dir;
        // The output's folder: the test folder, or a file system too small for the output.
        std::string folder = dir.path();
        std::unique_ptr<SmallFileSystem> small;
        if (c.fault == Fault::full_file_system) {
            folder = dir.file("small");
            small = std::make_unique<SmallFileSystem>(folder);
            if (!small->mounted()) {
                GTEST_SKIP() << "no file system can be mounted here: "
                             << std::strerror(small->error());
            }
        }
        if (existing) {
            write_file(folder + "/out.bmp", previous);
        }
        Launch launch;
        launch.cwd = folder;
        launch.args = {"-sysc", c.fault == Fault::allocation ? wide() : large(), "out.bmp"};
        if (c.fault == Fault::file_size_limit) {
            launch.file_size_limit = 1 << 20; // the output is 24 MB
        }
        if (c.fault == Fault::allocation) {
            launch.address_space_limit = rlim_t{512} << 20;
        }
        Child child(launch, dir.file("err"));
        ASSERT_TRUE(child.started());
        if (c.fault == Fault::signal) {
            // The first star: the conversion has begun writing rows.
            const std::string started = std::string(msg::head_conversion) + "-";
            ASSERT_TRUE(child.read_until(started)) << child.out();
            ASSERT_TRUE(child.read_until("*")) << "no row was converted";
            child.send(c.signal_number);
        }
        const int status = child.finish();
        std::string message = c.message;
        if (const std::size_t at = message.find("%s"); at != std::string::npos) {
            message.replace(at, 2, "out.bmp");
        }
        const std::string err = slurp_text(dir.file("err"));
        std::filesystem::remove(dir.file("err"));
        EXPECT_EQ(status, c.status) << "the run was not cut short\n" << err;
        EXPECT_EQ(err, message);
        std::set<std::string> left = entries(folder);
        if (existing) {
            EXPECT_EQ(read_file(folder + "/out.bmp"), previous);
            EXPECT_EQ(left, std::set<std::string>{"out.bmp"});
        } else {
            EXPECT_EQ(left, std::set<std::string>{});
        }
    }
}

const std::string file_too_large = system_error("%s", EFBIG);
const std::string no_space = system_error("%s", ENOSPC);
// Here the message names the failing call instead of a file, so there is no "%s" to replace.
const std::string out_of_memory = system_error("malloc", ENOMEM);

INSTANTIATE_TEST_SUITE_P(
    Table, FaultsDuringTheConversion,
    ::testing::Values(
        FaultCase{"SIGINT", Fault::signal, SIGINT, 128 + SIGINT},
        FaultCase{"SIGTERM", Fault::signal, SIGTERM, 128 + SIGTERM},
        FaultCase{"SIGHUP", Fault::signal, SIGHUP, 128 + SIGHUP},
        FaultCase{"a file size limit", Fault::file_size_limit, 0, 1, file_too_large.c_str()},
        FaultCase{"a full file system", Fault::full_file_system, 0, 1, no_space.c_str()},
        FaultCase{"an allocation that fails", Fault::allocation, 0, 1, out_of_memory.c_str()}),
    case_name<FaultCase>);

// A reader of standard output that goes away (`vexa in out | head -1`) ends the listing, not
// the run: the output is the whole picture, as a quiet run writes it, and the status is 0.
TEST_F(Pictures, AReaderOfTheListingThatGoesAwayLeavesTheWholeOutput) {
    TempDir dir;
    Launch quiet;
    quiet.cwd = dir.path();
    quiet.args = {"-nomes", medium(), "expected.bmp"};
    Child reference(quiet, dir.file("err"));
    ASSERT_TRUE(reference.started());
    ASSERT_EQ(reference.finish(), 0);
    for (const bool at_start : {false, true}) {
        SCOPED_TRACE(at_start ? "the reader gone at once" : "the reader gone after the first line");
        write_file(dir.file("out.bmp"), previous);
        Launch launch;
        launch.cwd = dir.path();
        launch.args = {medium(), "out.bmp"};
        Child child(launch, dir.file("err"));
        ASSERT_TRUE(child.started());
        if (!at_start) {
            ASSERT_TRUE(child.read_until("\n")) << child.out();
        }
        child.close_output();
        EXPECT_EQ(child.finish(), 0);
        EXPECT_EQ(slurp_text(dir.file("err")), "");
        EXPECT_EQ(read_file(dir.file("out.bmp")), read_file(dir.file("expected.bmp")));
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"err", "expected.bmp", "out.bmp"}));
    }
}

// ---------------------------------------------------------------------------------------------
// Names that reach the input only once it is open.

struct AliasCase {
    const char* output; // "@" stands for the test folder
    const char* what;
};

void PrintTo(const AliasCase& c, std::ostream* os) {
    *os << c.output;
}

class NamesOfTheOpenInput : public ::testing::TestWithParam<AliasCase> {};

TEST_P(NamesOfTheOpenInput, AreRefusedAndChangeNothing) {
    TempDir dir;
    const std::vector<std::uint8_t> picture = small_picture();
    write_file(dir.file("in.bmp"), picture);
    // What these links lead to depends on the process that follows them, and on the moment: inside
    // the tool they reach the input once it is open as descriptor 3. Before that, no comparison of
    // the names can tell that they mean in.bmp.
    ASSERT_EQ(symlink("/dev/fd/3", dir.file("to-dev-fd").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/fd/3", dir.file("to-proc-fd").c_str()), 0);
    std::string output = GetParam().output;
    if (output[0] == '@') {
        output = dir.path() + output.substr(1);
    }
    Launch launch;
    launch.cwd = dir.path();
    launch.args = {"in.bmp", output};
    // Goes through run_child for its clean descriptors; an inherited descriptor 3 would move the
    // input to another number.
    const RunResult r = run_child(launch);
    EXPECT_EQ(r.status, 1) << GetParam().what;
    EXPECT_EQ(r.err, msg::same_file) << GetParam().what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << GetParam().what;
    EXPECT_EQ(read_file(dir.file("in.bmp")), picture) << GetParam().what;
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.bmp", "to-dev-fd", "to-proc-fd"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamesOfTheOpenInput,
    ::testing::Values(AliasCase{"/dev/fd/3", "the input's descriptor"},
                      AliasCase{"/proc/self/fd/3", "the input's descriptor under /proc"},
                      AliasCase{"/dev/../dev/./fd/3", "a longer way to the descriptor"},
                      AliasCase{"to-dev-fd", "a link to /dev/fd/3"},
                      AliasCase{"@/to-proc-fd", "a link to /proc/self/fd/3"}),
    case_name<AliasCase>);

TEST(NamesOfTheOpenInput, AMountOfTheFolderElsewhereIsRefused) {
    TempDir dir;
    const std::vector<std::uint8_t> picture = small_picture();
    std::filesystem::create_directory(dir.file("a"));
    std::filesystem::create_directory(dir.file("b"));
    write_file(dir.file("a/in.bmp"), picture);
    // A bind mount shows the same file under a second path without any link, so resolving links
    // does not reveal that input and output are one.
    if (mount(dir.file("a").c_str(), dir.file("b").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    }
    Launch launch;
    launch.args = {dir.file("a/in.bmp"), dir.file("b/in.bmp")};
    const RunResult r = run_child(launch);
    // Unmounted before the checks, so that the folder can be removed whatever their outcome.
    umount(dir.file("b").c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg::same_file);
    EXPECT_EQ(read_file(dir.file("a/in.bmp")), picture);
}

// ---------------------------------------------------------------------------------------------
// Two runs onto one name at once: one of the two complete files, never a mixture.

TEST_F(Pictures, TwoRunsWritingOneNameLeaveOneOfTheirFilesWhole) {
    TempDir dir;
    Launch two;
    two.args = {"-nomes", "-psiz", "2", medium(), dir.file("two.bmp")};
    Launch many;
    many.args = {"-nomes", "-psiz", "64", medium(), dir.file("many.bmp")};
    // Each run is first made alone. Its file is what the shared name has to equal later.
    ASSERT_EQ(run_child(two).status, 0);
    ASSERT_EQ(run_child(many).status, 0);
    const std::vector<std::uint8_t> alone_two = read_file(dir.file("two.bmp"));
    const std::vector<std::uint8_t> alone_many = read_file(dir.file("many.bmp"));
    // If the two files were alike, a mixture could not be told from either of them.
    ASSERT_NE(alone_two, alone_many);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The output name is the last word of both argument lists. In the first round the name is
        // new; in the later rounds the runs replace an existing file.
        two.args.back() = dir.file("both.bmp");
        many.args.back() = dir.file("both.bmp");
        Child first(two, dir.file("first.err"));
        Child second(many, dir.file("second.err"));
        // Both runs are under way before either is waited for, which is what lets them overlap.
        // With -nomes they print next to nothing, so the second does not stall on its pipe
        // meanwhile.
        ASSERT_TRUE(first.started() && second.started());
        EXPECT_EQ(first.finish(), 0) << slurp_text(dir.file("first.err"));
        EXPECT_EQ(second.finish(), 0) << slurp_text(dir.file("second.err"));
        const std::vector<std::uint8_t> both = read_file(dir.file("both.bmp"));
        EXPECT_TRUE(both == alone_two || both == alone_many)
            << "a file of " << both.size() << " bytes that is neither run's";
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"both.bmp", "first.err", "many.bmp",
                                                              "second.err", "two.bmp"}));
    }
}

// ---------------------------------------------------------------------------------------------
// Inputs that can be read only once: the same result as the same bytes in a file.

std::vector<std::uint8_t> cut_short(std::vector<std::uint8_t> bytes) {
    // The picture cut here has rows of 300 bytes without padding, so the 10 bytes are missing
    // pixels.
    bytes.resize(bytes.size() - 10);
    return bytes;
}

std::vector<std::uint8_t> indexed_picture() {
    BmpSpec spec;
    spec.width = 300;
    // 75,000 bytes of pixels exceed the 65,536 that a Linux pipe holds by default, so the writer
    // has to wait for the reader and the input arrives in parts.
    spec.height = 250;
    spec.bit_count = 8;
    for (int k = 0; k < 256; ++k) {
        spec.palette.push_back({static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                                static_cast<std::uint8_t>(k * 3)});
    }
    for (int k = 0; k < spec.width * spec.height; ++k) {
        spec.pixels.push_back(static_cast<std::uint32_t>((k * 31 + k / 300) % 256));
    }
    return build_bmp(spec);
}

struct OnceCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> options;
};

void PrintTo(const OnceCase& c, std::ostream* os) {
    *os << c.what;
}

class InputReadOnce : public ::testing::TestWithParam<OnceCase> {};

TEST_P(InputReadOnce, GivesWhatTheSameBytesInAFileGive) {
    const OnceCase& c = GetParam();
    TempDir dir;
    write_file(dir.file("in.bmp"), c.bytes);
    ASSERT_EQ(mkfifo(dir.file("fifo.bmp").c_str(), 0600), 0);

    Launch from_file;
    from_file.cwd = dir.path();
    from_file.args = c.options;
    from_file.args.insert(from_file.args.end(), {"in.bmp", "from-file.bmp"});
    // The run from an ordinary file supplies the expected status, texts and picture.
    const RunResult filed = run_child(from_file);

    // Standard input on a pipe, fed by a shell's cat; and a FIFO, fed the same way.
    for (const std::string input : {"/dev/stdin", "fifo.bmp"}) {
        SCOPED_TRACE(std::string(c.what) + " through " + input);
        std::filesystem::remove(dir.file("from-pipe.bmp"));
        std::string command = "cat in.bmp | '" VEXA_BINARY "'";
        if (input != "/dev/stdin") {
            // The cat must run in the background: opening a FIFO for writing blocks until a reader
            // opens it, so in the foreground the tool would never start. In both forms the status
            // handed back is the tool's, as the last command.
            command = "cat in.bmp > fifo.bmp & '" VEXA_BINARY "'";
        }
        for (const std::string& option : c.options) {
            command += " '" + option + "'";
        }
        command += " " + input + " from-pipe.bmp";
        // Through sh, which runs the pipeline and hands back the tool's status.
        const std::string line =
            "unset VEXA_MESSAGES; cd '" + dir.path() + "' && (" + command + ") >sh.out 2>sh.err";
        const int raw = std::system(line.c_str());
        // -1 matches no exit status, so a shell killed by a signal fails the comparison.
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::string expected_err = filed.err;
        for (std::size_t at; (at = expected_err.find("in.bmp")) != std::string::npos;) {
            // The messages name the input as it was given. The loop ends because neither
            // replacement contains "in.bmp" itself.
            expected_err.replace(at, 6, input);
        }
        EXPECT_EQ(status, filed.status);
        EXPECT_EQ(slurp_text(dir.file("sh.out")), filed.out);
        EXPECT_EQ(slurp_text(dir.file("sh.err")), expected_err);
        // For inputs that fail, this checks that the piped run leaves no output either.
        EXPECT_EQ(file_exists(dir.file("from-pipe.bmp")), file_exists(dir.file("from-file.bmp")));
        if (file_exists(dir.file("from-file.bmp"))) {
            EXPECT_EQ(read_file(dir.file("from-pipe.bmp")), read_file(dir.file("from-file.bmp")));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputReadOnce,
    ::testing::Values(
        OnceCase{"a 24-bit picture", small_picture(), {}},
        OnceCase{"an 8-bit picture larger than a pipe holds", indexed_picture(), {"-psiz", "12"}},
        OnceCase{"a picture cut short", cut_short(indexed_picture()), {}},
        OnceCase{"no BMP at all", {'G', 'I', 'F', '8'}, {}}),
    case_name<OnceCase>);

// A copy that cannot be made is reported by the input's name, and nothing is written.
TEST(InputReadOnce, ACopyThatFailsIsReportedByTheInputsName) {
    struct Case {
        const char* what;
        // Handed to the tool as TMPDIR.
        const char* tmpdir;
        rlim_t file_size_limit;
        int error_number;
    };
    const std::vector<std::uint8_t> picture = indexed_picture();
    for (const Case& c :
         {Case{"a folder for the copy that is missing", "/no/such/folder", RLIM_INFINITY, ENOENT},
          Case{"a file size limit below the input's size", "", 4096, EFBIG}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.file("in.bmp"), picture);
        write_file(dir.file("out.bmp"), previous);
        const std::string line =
            "unset VEXA_MESSAGES; cd '" + dir.path() + "' && (" +
            (c.file_size_limit != RLIM_INFINITY
                 ? "ulimit -f " + std::to_string(c.file_size_limit / 512) + "; "
                 : std::string()) +
            "cat in.bmp | TMPDIR='" + c.tmpdir +
            "' '" VEXA_BINARY "' /dev/stdin out.bmp) >sh.out 2>sh.err";
        const int raw = std::system(line.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
        EXPECT_EQ(slurp_text(dir.file("sh.out")), "");
        EXPECT_EQ(slurp_text(dir.file("sh.err")), system_error("/dev/stdin", c.error_number));
        // The output that was there before must survive a run that fails this early.
        EXPECT_EQ(read_file(dir.file("out.bmp")), previous);
    }
}

// ---------------------------------------------------------------------------------------------
// What the replacement keeps of the file it replaces.

TEST(ReplacedOutput, KeepsThePermissionBitsAndALinkStaysALink) {
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    std::filesystem::create_directory(dir.file("elsewhere"));
    write_file(dir.file("elsewhere/real.bmp"), previous);
    // 0604 and 0640 are not what a new file gets under the usual umasks, so finding them again
    // shows that they were carried over.
    ASSERT_EQ(chmod(dir.file("elsewhere/real.bmp").c_str(), 0604), 0);
    ASSERT_EQ(symlink("elsewhere/real.bmp", dir.file("link.bmp").c_str()), 0);
    write_file(dir.file("plain.bmp"), previous);
    ASSERT_EQ(chmod(dir.file("plain.bmp").c_str(), 0640), 0);
    // Bits that the run's umask would take from a new file are kept as well.
    write_file(dir.file("wide.bmp"), previous);
    ASSERT_EQ(chmod(dir.file("wide.bmp").c_str(), 0666), 0);

    Launch launch;
    launch.cwd = dir.path();
    launch.args = {"-nomes", "in.bmp", "reference.bmp"};
    ASSERT_EQ(run_child(launch).status, 0);
    const std::vector<std::uint8_t> reference = read_file(dir.file("reference.bmp"));
    // The child inherits this umask, under which a new file would get 0644. The 0666 of wide.bmp
    // can therefore come from nowhere but the replaced file.
    const mode_t umask_before = umask(022);
    for (const char* output : {"link.bmp", "plain.bmp", "wide.bmp"}) {
        launch.args = {"-nomes", "in.bmp", output};
        const RunResult r = run_child(launch);
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
    }
    umask(umask_before);
    struct stat info {};
    // lstat looks at the link itself; the stat calls below follow it to the file. The word struct
    // in the declaration is needed because stat is also a function.
    ASSERT_EQ(lstat(dir.file("link.bmp").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(stat(dir.file("elsewhere/real.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(read_file(dir.file("elsewhere/real.bmp")), reference);
    ASSERT_EQ(stat(dir.file("plain.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir.file("plain.bmp")), reference);
    ASSERT_EQ(stat(dir.file("wide.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(read_file(dir.file("wide.bmp")), reference);
    // The temporary file went beside the file the link leads to, and is gone.
    EXPECT_EQ(entries(dir.file("elsewhere")), std::set<std::string>{"real.bmp"});

    // A new file has the mode of any new file under the umask.
    const mode_t umask_now = umask(022);
    umask(umask_now);
    launch.args = {"-nomes", "in.bmp", "new.bmp"};
    ASSERT_EQ(run_child(launch).status, 0);
    ASSERT_EQ(stat(dir.file("new.bmp").c_str(), &info), 0);
    // Under a umask of 022 this is 0644.
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~umask_now);
}

TEST(ReplacedOutput, ADescriptorNameWritesTheFileBehindItDirectly) {
    // The shell's file behind standard output or descriptor 5 is written, not replaced.
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    ASSERT_EQ(symlink("/dev/fd/5", dir.file("to-fd").c_str()), 0);
    const RunResult reference = run_binary({"-nomes", dir.file("in.bmp"), dir.file("ref.bmp")});
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const std::string redirection :
         {"/dev/stdout >got.bmp", "/dev/fd/5 5>got.bmp", "to-fd 5>got.bmp"}) {
        SCOPED_TRACE(redirection);
        write_file(dir.file("got.bmp"), previous);
        // The shell's redirection empties got.bmp but keeps its inode, as does writing into it. A
        // new file renamed over it would bring a different number.
        struct stat before {};
        ASSERT_EQ(stat(dir.file("got.bmp").c_str(), &before), 0);
        const std::string line = "unset VEXA_MESSAGES; cd '" + dir.path() +
                                 "' && '" VEXA_BINARY "' -nomes in.bmp " + redirection +
                                 " 2>err.txt";
        const int raw = std::system(line.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << slurp_text(dir.file("err.txt"));
        struct stat after {};
        ASSERT_EQ(stat(dir.file("got.bmp").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(read_file(dir.file("got.bmp")), read_file(dir.file("ref.bmp")));
    }
}

TEST(ReplacedOutput, AFileThatMayNotBeWrittenIsNotReplaced) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    write_file(dir.file("locked.bmp"), previous);
    // The folder itself stays writable, so a rename over the file would succeed. The refusal has
    // to come from the permissions of the file.
    ASSERT_EQ(chmod(dir.file("locked.bmp").c_str(), 0444), 0);
    Launch launch;
    launch.cwd = dir.path();
    launch.args = {"-nomes", "in.bmp", "locked.bmp"};
    const RunResult r = run_child(launch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, system_error("locked.bmp", EACCES));
    EXPECT_EQ(read_file(dir.file("locked.bmp")), previous);
}

TEST(ReplacedOutput, AFolderThatTakesNoNewFileIsWrittenDirectly) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    std::filesystem::create_directory(dir.file("shut"));
    write_file(dir.file("shut/out.bmp"), previous);
    // 0555 forbids creating a temporary file beside the output, yet the existing file can still be
    // opened for writing.
    ASSERT_EQ(chmod(dir.file("shut").c_str(), 0555), 0);
    Launch launch;
    launch.cwd = dir.path();
    launch.args = {"-nomes", "in.bmp", "shut/out.bmp"};
    const RunResult r = run_child(launch);
    EXPECT_EQ(r.status, 0) << r.err;
    // Decoding the result shows that a whole picture has taken the place of the previous bytes.
    EXPECT_TRUE(decode_bmp(read_file(dir.file("shut/out.bmp"))).ok);
    EXPECT_EQ(entries(dir.file("shut")), std::set<std::string>{"out.bmp"});
}

// ---------------------------------------------------------------------------------------------
// Where the temporary file cannot be made as usual: the output is written in place only when
// its folder refuses a new file for lack of permission; every other failure ends the run and
// leaves the target as it was.

enum class Where {
    deep_folder,      // a name so long that a path to the temporary file beside it passes PATH_MAX
    dangling_link,    // a link to a file not yet made, in another folder
    link_into_small,  // a dangling link into a file system too small for the picture
    no_inode,         // a file system without an inode for the temporary file
    no_descriptor,    // no descriptor left for the temporary file
    read_only_system, // the folder and the file on a read-only file system
    shut_folder,      // a folder that takes no new file, its file writable (an ordinary user)
    shut_folder_locked_file, // the same, the file read-only
};

enum class After { the_previous_bytes, picture, none };

struct PlaceCase {
    const char* what;
    Where where;
    bool existing;    // the target holds the previous bytes before the run
    bool interrupted; // SIGINT once the conversion writes rows
    int status;
    const char* message; // standard error, "%s" for the output name as given
    After after;
    bool in_place = false; // the target keeps its inode
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.what;
}

class WhereTheTemporaryFileGoes : public Pictures,
                                  public ::testing::WithParamInterface<PlaceCase> {};

// A folder under base whose path, with "/out.bmp", is length characters long.
std::string deep_folder(const std::string& base, std::size_t length) {
    std::string folder = base;
    const std::size_t wanted = length - std::strlen("/out.bmp");
    while (folder.size() < wanted) {
        const std::size_t part = std::min<std::size_t>(200, wanted - folder.size() - 1);
        folder += "/" + std::string(part == 0 ? 1 : part, 'd');
    }
    std::filesystem::create_directories(folder);
    return folder;
}

TEST_P(WhereTheTemporaryFileGoes, OnlyARefusedPermissionWritesInPlace) {
    const PlaceCase& c = GetParam();
    const bool superuser = geteuid() == 0;
    const bool needs_mount = c.where == Where::link_into_small || c.where == Where::no_inode ||
                             c.where == Where::read_only_system;
    const bool needs_permissions =
        c.where == Where::shut_folder || c.where == Where::shut_folder_locked_file;
    if (needs_mount && !superuser) {
        GTEST_SKIP() << "mounting a file system needs the superuser";
    }
    if (c.where == Where::no_descriptor && !address_space_limits_work) {
        // The sanitizers' runtime probes memory through a pipe of its own, which the limit
        // refuses, and then reports a fault that is not there.
        GTEST_SKIP() << "the sanitizer's build needs descriptors beyond the limit";
    }
    TempDir dir;
    std::unique_ptr<SmallFileSystem> small;
    if (needs_mount) {
        const char* options = c.where == Where::no_inode ? "size=4m,nr_inodes=2" : "size=2m";
        small = std::make_unique<SmallFileSystem>(dir.file("small"), options);
        if (!small->mounted()) {
            GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(small->error());
        }
    }
    // The picture: small enough for a tight file system, large enough to be interrupted.
    const std::string input =
        c.interrupted || c.where == Where::link_into_small ? large() : medium();
    Launch launch;
    launch.cwd = dir.path();
    // What the run is given as its output, and the file that it reaches.
    std::string output = "out.bmp";
    std::string target_folder = dir.path();
    std::string target = "out.bmp";
    switch (c.where) {
    case Where::deep_folder:
        target_folder = deep_folder(dir.path(), PATH_MAX - 6);
        output = target_folder + "/out.bmp";
        break;
    case Where::dangling_link:
    case Where::link_into_small:
        target_folder = c.where == Where::dangling_link ? dir.file("elsewhere") : dir.file("small");
        std::filesystem::create_directories(target_folder);
        target = "target.bmp";
        ASSERT_EQ(symlink((target_folder + "/target.bmp").c_str(), dir.file("out.bmp").c_str()), 0);
        break;
    case Where::no_inode:
    case Where::read_only_system:
        target_folder = dir.file("small");
        output = "small/out.bmp";
        break;
    case Where::no_descriptor:
        // The standard channels, the input and the output's folder: nothing more.
        launch.open_files_limit = 5;
        break;
    case Where::shut_folder:
    case Where::shut_folder_locked_file:
        target_folder = dir.file("shut");
        output = "shut/out.bmp";
        std::filesystem::create_directory(target_folder);
        break;
    }
    const std::string target_path = target_folder + "/" + target;
    if (c.existing) {
        write_file(target_path, previous);
    }
    // The reference: the same picture written to a new file of a plain folder.
    const RunResult reference = run_binary({"-nomes", "-sysc", input, dir.file("reference.bmp")});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::vector<std::uint8_t> picture = read_file(dir.file("reference.bmp"));
    std::filesystem::remove(dir.file("reference.bmp"));
    if (c.where == Where::no_inode) {
        // Fills what inodes are left, so that none is left for the temporary file.
        for (int k = 0; k < 4; ++k) {
            std::ofstream(target_folder + "/filler" + std::to_string(k)).put('x');
        }
    }
    if (c.where == Where::read_only_system) {
        ASSERT_TRUE(small->make_read_only()) << std::strerror(errno);
    }
    if (needs_permissions) {
        if (superuser) {
            // Permissions bind the superuser only through an ordinary user's run.
            launch.as_nobody = true;
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            const std::string pictures = input.substr(0, input.rfind('/'));
            ASSERT_EQ(chmod(pictures.c_str(), 0755), 0);
            if (!c.existing) {
                ASSERT_EQ(chown(target_folder.c_str(), nobody, nobody), 0);
            } else {
                ASSERT_EQ(chown(target_path.c_str(), nobody, nobody), 0);
            }
        }
        if (c.where == Where::shut_folder_locked_file) {
            ASSERT_EQ(chmod(target_path.c_str(), 0444), 0);
        }
        ASSERT_EQ(chmod(target_folder.c_str(), 0555), 0);
    }
    std::set<std::string> before = entries(target_folder);
    before.insert(target);
    if (target_folder == dir.path()) {
        before.insert("err");
    }
    ino_t inode_before = 0;
    if (c.existing) {
        struct stat info {};
        ASSERT_EQ(stat(target_path.c_str(), &info), 0);
        inode_before = info.st_ino;
    }
    launch.args = {"-sysc", input, output};
    if (!c.interrupted) {
        launch.args.insert(launch.args.begin(), "-nomes");
    }
    Child child(launch, dir.file("err"));
    ASSERT_TRUE(child.started());
    if (c.interrupted) {
        const std::string started = std::string(msg::head_conversion) + "-";
        ASSERT_TRUE(child.read_until(started)) << child.out();
        ASSERT_TRUE(child.read_until("*")) << "no row was converted";
        child.send(SIGINT);
    }
    const int status = child.finish();
    std::string message = c.message;
    if (const std::size_t at = message.find("%s"); at != std::string::npos) {
        message.replace(at, 2, output);
    }
    const std::string err = slurp_text(dir.file("err"));
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(err, message);
    std::set<std::string> expected_entries = before;
    switch (c.after) {
    case After::the_previous_bytes:
        ASSERT_TRUE(c.existing);
        EXPECT_EQ(read_file(target_path), previous);
        break;
    case After::picture:
        EXPECT_EQ(read_file(target_path), picture);
        break;
    case After::none:
        EXPECT_FALSE(file_exists(target_path));
        expected_entries.erase(target);
        break;
    }
    // No temporary file is left, beside the target or beside the name given.
    EXPECT_EQ(entries(target_folder), expected_entries);
    if (target_folder != dir.path()) {
        std::set<std::string> expected_here = {"err"};
        if (c.where == Where::deep_folder) {
            expected_here.insert(std::string(200, 'd'));
        } else if (c.where == Where::dangling_link || c.where == Where::link_into_small) {
            expected_here.insert({"out.bmp", target_folder.substr(target_folder.rfind('/') + 1)});
        } else {
            expected_here.insert(target_folder.substr(target_folder.rfind('/') + 1));
        }
        EXPECT_EQ(entries(dir.path()), expected_here);
    }
    if (c.where == Where::dangling_link || c.where == Where::link_into_small) {
        struct stat info {};
        ASSERT_EQ(lstat(dir.file("out.bmp").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
    }
    if (c.existing && c.after == After::picture) {
        struct stat info {};
        ASSERT_EQ(stat(target_path.c_str(), &info), 0);
        EXPECT_EQ(info.st_ino == inode_before, c.in_place)
            << (c.in_place ? "replaced instead of written in place" : "written in place");
    }
    if (needs_permissions) {
        chmod(target_folder.c_str(), 0755);
    }
}

const std::string no_space_for = system_error("%s", ENOSPC);
const std::string no_descriptor = system_error("%s", EMFILE);
const std::string read_only = system_error("%s", EROFS);
const std::string no_permission = system_error("%s", EACCES);

INSTANTIATE_TEST_SUITE_P(
    Table, WhereTheTemporaryFileGoes,
    ::testing::Values(PlaceCase{"a long name replaced", Where::deep_folder, true, false, 0, "",
                                After::picture},
                      PlaceCase{"a long name interrupted", Where::deep_folder, true, true,
                                128 + SIGINT, "", After::the_previous_bytes},
                      PlaceCase{"a long new name interrupted", Where::deep_folder, false, true,
                                128 + SIGINT, "", After::none},
                      PlaceCase{"a dangling link completed", Where::dangling_link, false, false, 0,
                                "", After::picture},
                      PlaceCase{"a dangling link interrupted", Where::dangling_link, false, true,
                                128 + SIGINT, "", After::none},
                      PlaceCase{"a dangling link into a full file system", Where::link_into_small,
                                false, false, 1, no_space_for.c_str(), After::none},
                      PlaceCase{"no inode for the temporary file", Where::no_inode, true, false, 1,
                                no_space_for.c_str(), After::the_previous_bytes},
                      PlaceCase{"no inode for a new file", Where::no_inode, false, false, 1,
                                no_space_for.c_str(), After::none},
                      PlaceCase{"no descriptor for the temporary file", Where::no_descriptor, true,
                                false, 1, no_descriptor.c_str(), After::the_previous_bytes},
                      PlaceCase{"no descriptor for a new file", Where::no_descriptor, false, false,
                                1, no_descriptor.c_str(), After::none},
                      PlaceCase{"a read-only file system", Where::read_only_system, true, false, 1,
                                read_only.c_str(), After::the_previous_bytes},
                      PlaceCase{"a new file on a read-only file system", Where::read_only_system,
                                false, false, 1, read_only.c_str(), After::none},
                      PlaceCase{"a shut folder, its file written in place", Where::shut_folder,
                                true, false, 0, "", After::picture, true},
                      PlaceCase{"a shut folder, a new file", Where::shut_folder, false, false, 1,
                                no_permission.c_str(), After::none},
                      PlaceCase{"a shut folder, its file read-only", Where::shut_folder_locked_file,
                                true, false, 1, no_permission.c_str(), After::the_previous_bytes}),
    case_name<PlaceCase>);

// ---------------------------------------------------------------------------------------------
// A run started without standard output: the messages are lost, the status is not, and a
// picture meant for the missing channel is refused rather than lost.

struct ClosedOutputCase {
    const char* what;
    const char* output;
    int status;
    const char* message;
    bool written; // the output, a file of the folder, holds the picture
};

void PrintTo(const ClosedOutputCase& c, std::ostream* os) {
    *os << c.what;
}

class StartedWithoutStandardOutput : public ::testing::TestWithParam<ClosedOutputCase> {};

TEST_P(StartedWithoutStandardOutput, RefusesOnlyTheMissingChannel) {
    const ClosedOutputCase& c = GetParam();
    TempDir dir;
    write_file(dir.file("in.bmp"), small_picture());
    ASSERT_EQ(symlink("/dev/stdout", dir.file("to-stdout").c_str()), 0);
    const RunResult reference = run_binary({"-nomes", dir.file("in.bmp"), dir.file("ref.bmp")});
    ASSERT_EQ(reference.status, 0) << reference.err;
    Launch launch;
    launch.cwd = dir.path();
    launch.args = {"in.bmp", c.output};
    launch.close_stdout = true;
    const RunResult r = run_child(launch);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    std::set<std::string> expected = {"in.bmp", "ref.bmp", "to-stdout"};
    if (c.written) {
        expected.insert(c.output);
        EXPECT_EQ(read_file(dir.file(c.output)), read_file(dir.file("ref.bmp")));
    }
    EXPECT_EQ(entries(dir.path()), expected);
}

const std::string stdout_closed = system_error("/dev/stdout", EBADF);
const std::string fd1_closed = system_error("/dev/fd/1", EBADF);
const std::string proc_fd1_closed = system_error("/proc/self/fd/1", EBADF);
const std::string link_closed = system_error("to-stdout", EBADF);

INSTANTIATE_TEST_SUITE_P(
    Table, StartedWithoutStandardOutput,
    ::testing::Values(
        ClosedOutputCase{"a file, the messages lost", "out.bmp", 0, "", true},
        ClosedOutputCase{"the null device", "/dev/null", 0, "", false},
        ClosedOutputCase{"/dev/stdout", "/dev/stdout", 1, stdout_closed.c_str(), false},
        ClosedOutputCase{"/dev/fd/1", "/dev/fd/1", 1, fd1_closed.c_str(), false},
        ClosedOutputCase{"/proc/self/fd/1", "/proc/self/fd/1", 1, proc_fd1_closed.c_str(), false},
        ClosedOutputCase{"a link to /dev/stdout", "to-stdout", 1, link_closed.c_str(), false}),
    case_name<ClosedOutputCase>);

} // namespace
} // namespace vexa::test

#endif
