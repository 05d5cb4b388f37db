#include "support/run_helpers.hpp"

#include "cli/driver.hpp"
#include "platform/console.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iconv.h>

namespace vexa::test {

RunResult run_in_process(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"vexa"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    ConsoleCapture capture;
    set_console_capture(&capture);
    RunResult result;
    result.status = run_vexa(static_cast<int>(argv.size()), argv.data());
    set_console_capture(nullptr);
    result.out = std::move(capture.out);
    result.err = std::move(capture.err);
    return result;
}

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

RunResult run_binary(const std::vector<std::string>& args, const std::string& cwd) {
    TempDir scratch;
    const std::string out_path = scratch.file("stdout");
    const std::string err_path = scratch.file("stderr");
    std::vector<char*> argv;
    std::string program = VEXA_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    RunResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string sjis_to_utf8(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv has no SHIFT_JIS");
    }
    std::string input = bytes;
    std::string output(bytes.size() * 4 + 16, '\0');
    char* in_ptr = input.data();
    size_t in_left = input.size();
    char* out_ptr = output.data();
    size_t out_left = output.size();
    const size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) {
        throw std::runtime_error("not valid Shift-JIS");
    }
    output.resize(output.size() - out_left);
    return output;
}

} // namespace vexa::test
