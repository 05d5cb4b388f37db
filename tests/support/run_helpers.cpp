// SPDX-License-Identifier: MIT
#include "support/run_helpers.hpp"

#include "cli/console.hpp"
#include "cli/driver.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iconv.h>
#endif

namespace vexa::test {

// Runs the tool for a test, either inside this process through run_vexa or as a separate program,
// and returns its status and both output texts. run_binary has a version for Windows and one for
// POSIX systems; both send the child's output to files in a TempDir, wait for the child to end and
// then read them with slurp. The Shift-JIS conversions also come in two versions, built on the
// system's own converter. VEXA_MESSAGES is dropped from the child's inherited environment, so a
// setting in the tester's shell does not alter the output.
RunResult run_in_process(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"vexa"};
    for (const std::string& a : args) {
        // The pointers refer to the strings in args, which must stay unchanged until run_vexa has
        // returned.
        argv.push_back(a.c_str());
    }
    ConsoleCapture capture;
    const Console console(&capture);
    RunResult result;
    result.status = run_vexa(console, static_cast<int>(argv.size()), argv.data());
    result.out = std::move(capture.out);
    result.err = std::move(capture.err);
    return result;
}

namespace {

// Binary mode keeps the bytes as written. A file that cannot be opened yields an empty string, so
// a child that never started shows empty output.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

#if defined(_WIN32)

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a
// blank, a tab or a quote (or is empty), with the backslashes before a quote doubled.
std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string quoted = "\"";
    // Backslashes are held back until the next character shows whether they stand before a quote;
    // elsewhere they are literal and are not doubled.
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubled for the backslashes themselves, plus one that escapes the quote: one
            // backslash and a quote become three backslashes and a quote.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows, so trailing backslashes are doubled as well; otherwise the last
    // one would escape it and the argument would run on into the next.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

// The console channels of a Windows program are text: every line feed comes as CR LF. The tests
// expect the texts as the tool writes them, so the CR is taken off again.
std::string from_windows_text(const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR without a line feed behind it is kept, so CR CR LF becomes CR LF.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        lines += text[i];
    }
    return lines;
}

// A child can use a handle given as a standard channel just when the handle is marked inheritable,
// which the default security attributes do not do. The caller closes the handle, and has to test
// for INVALID_HANDLE_VALUE.
HANDLE inheritable_file(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Sets a variable of this process for as long as the object lives (null value: unset), so that
// a child started meanwhile inherits it.
class ScopedVariable {
  public:
    ScopedVariable(const std::string& name, const char* value) : name_(name) {
        // Asked with no buffer, the call returns the size including the terminating zero, so a
        // variable set to an empty text gives 1 and counts as present; 0 means that it is not set.
        const DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
        if (size > 0) {
            std::string old(size, '\0');
            const DWORD length = GetEnvironmentVariableA(name.c_str(), old.data(), size);
            // The second call returns the length without the terminating zero, which is cut off
            // here.
            old.resize(length);
            old_ = old;
            had_ = true;
        }
        SetEnvironmentVariableA(name.c_str(), value);
    }
    // A null value deletes the variable, so one that did not exist before is removed again rather
    // than left empty.
    ~ScopedVariable() { SetEnvironmentVariableA(name_.c_str(), had_ ? old_.c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

} // namespace

RunResult run_binary(const std::vector<std::string>& args, const std::string& cwd,
                     const Environment& environment) {
    // Held until the function returns, since the child takes its copy of the environment when it
    // is created.
    std::vector<std::unique_ptr<ScopedVariable>> variables;
    // Unset before the caller's variables are applied, so that a test can still pass its own
    // value.
    variables.push_back(std::make_unique<ScopedVariable>("VEXA_MESSAGES", nullptr));
    for (const auto& [name, value] : environment) {
        variables.push_back(std::make_unique<ScopedVariable>(name, value.c_str()));
    }
    TempDir scratch;
    const std::string out_path = scratch.file("stdout");
    const std::string err_path = scratch.file("stderr");
    const std::string program = VEXA_BINARY;
    std::string command_line = quote_argument(program);
    for (const std::string& a : args) {
        command_line += ' ';
        command_line += quote_argument(a);
    }
    // The child reads from the null device and meets the end of input at once instead of waiting
    // on the tester's console.
    const HANDLE in_handle = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out_handle = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err_handle = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    if (out_handle == INVALID_HANDLE_VALUE || err_handle == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create the files for the child's output");
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_handle;
    startup.hStdOutput = out_handle;
    startup.hStdError = err_handle;
    PROCESS_INFORMATION child{};
    // The null environment pointer hands down this process's variables, and the TRUE lets the
    // child inherit the three handles. An empty cwd keeps the current folder.
    const BOOL started =
        CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &startup, &child);
    RunResult result;
    if (started) {
        // The exit code is final just after the process has ended; before that the query reports
        // it as still active.
        WaitForSingleObject(child.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        result.status = static_cast<int>(code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    } else {
        // The same status the POSIX version gives when the program cannot be executed.
        result.status = 127;
    }
    if (in_handle != INVALID_HANDLE_VALUE) {
        CloseHandle(in_handle);
    }
    // Closed before the files are read back; the child's own handles went with it.
    CloseHandle(out_handle);
    CloseHandle(err_handle);
    result.out = from_windows_text(slurp(out_path));
    result.err = from_windows_text(slurp(err_path));
    return result;
}

TempDir::TempDir() {
    // Counts across all objects of the process, so two folders made within one clock tick still
    // get different names.
    static unsigned made = 0;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path candidate =
            base / ("vexa-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(made++) + "-" + std::to_string(GetTickCount()));
        std::error_code error;
        // Returns false when the folder already exists, so a name in use leads to another attempt
        // and not to a shared folder.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

#else

RunResult run_binary(const std::vector<std::string>& args, const std::string& cwd,
                     const Environment& environment) {
    TempDir scratch;
    const std::string out_path = scratch.file("stdout");
    const std::string err_path = scratch.file("stderr");
    // The child's environment is made here: after fork only async-signal-safe calls are made.
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
        // The equals sign is part of the comparison, so a variable whose name merely begins the
        // same way is kept.
        if (std::string_view(*v).rfind("VEXA_MESSAGES=", 0) != 0) {
            variables.emplace_back(*v);
        }
    }
    for (const auto& [name, value] : environment) {
        variables.push_back(name + "=" + value);
    }
    // Holds pointers into variables, which therefore must not grow or change from here on. execve
    // finds the end of both lists by their null pointer.
    std::vector<char*> envp;
    for (std::string& v : variables) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    std::string program = VEXA_BINARY;
    argv.push_back(program.data());
    // execve takes pointers to non-const characters, so the arguments are copied instead of
    // casting away const.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened before the change of folder, so that the paths are still resolved from this
        // process's current folder.
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            // _exit leaves without running the exit handlers or flushing the stream buffers copied
            // from the parent, which would write the parent's pending output twice. 126 marks a
            // folder that could not be entered, 127 a program that could not be executed.
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int wait_status = 0;
    // The output files are complete once the child has ended, so they are read after this wait.
    waitpid(pid, &wait_status, 0);
    RunResult result;
    // A child ended by a signal reports 128 plus its number, as shells do: signal 11 gives 139.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place and creates the folder, so pattern holds the
    // real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

#endif

TempDir::~TempDir() {
    std::error_code ignored;
    // Gives the owner full rights to the folder again, since a test may have made it read-only and
    // its files could then not be deleted. Errors are swallowed because a destructor must not
    // throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

#if defined(_WIN32)

// Windows knows Shift-JIS as code page 932, which reads a few characters differently from
// iconv's SHIFT_JIS; those are brought back to iconv's reading, so that the tests expect the
// same text on every system.
std::string sjis_to_utf8(const std::string& bytes) {
    // The Windows conversion treats a length of zero as an error, so empty text is answered before
    // the call.
    if (bytes.empty()) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    const int wide_size =
        MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (wide_size <= 0) {
        throw std::runtime_error("not valid Shift-JIS");
    }
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), wide_size);
    // Code page 932's reading, then iconv's.
    static constexpr wchar_t differences[][2] = {
        {0x005C, 0x00A5}, // yen sign
        {0x007E, 0x203E}, // overline
        {0xFF5E, 0x301C}, // wave dash
        {0x2225, 0x2016}, // double vertical line
        {0xFF0D, 0x2212}, // minus sign
        {0xFFE0, 0x00A2}, // cent sign
        {0xFFE1, 0x00A3}, // pound sign
        {0xFFE2, 0x00AC}, // not sign
    };
    for (wchar_t& c : wide) {
        for (const auto& pair : differences) {
            if (c == pair[0]) {
                c = pair[1];
                // Stops at the first match, so a character already replaced is not compared with
                // the remaining pairs.
                break;
            }
        }
    }
    const int utf8_size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    std::string output(static_cast<std::size_t>(utf8_size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, output.data(), utf8_size, nullptr,
                        nullptr);
    return output;
}

// Code page 932 is Windows' Shift-JIS; the texts compared here have none of the few characters
// it reads differently from iconv's SHIFT_JIS, except the wave dash, mapped by hand.
std::string utf8_to_sjis(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide_size <= 0) {
        throw std::runtime_error("not valid UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wide_size);
    // The reverse of the wave dash pair in sjis_to_utf8, applied before the conversion because
    // code page 932 knows that character as U+FF5E.
    for (wchar_t& c : wide) {
        if (c == 0x301C) {
            c = 0xFF5E;
        }
    }
    const int out_size =
        WideCharToMultiByte(932, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    std::string output(static_cast<std::size_t>(out_size), '\0');
    WideCharToMultiByte(932, 0, wide.data(), wide_size, output.data(), out_size, nullptr, nullptr);
    return output;
}

#else

namespace {

std::string convert_text(const char* to, const char* from, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv has no SHIFT_JIS");
    }
    std::string input = text;
    // Room for four bytes per input byte is enough both ways: a one-byte half-width katakana grows
    // to three bytes in UTF-8. The 16 keeps the buffer from being empty for empty text.
    std::string output(text.size() * 4 + 16, '\0');
    char* in_ptr = input.data();
    size_t in_left = input.size();
    char* out_ptr = output.data();
    size_t out_left = output.size();
    const size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    // Closed before the result is tested, so the descriptor is released on the failing path too.
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) {
        throw std::runtime_error(std::string("not convertible from ") + from);
    }
    // out_left is what iconv did not use, so the difference is the length of the converted text.
    output.resize(output.size() - out_left);
    return output;
}

} // namespace

std::string sjis_to_utf8(const std::string& bytes) {
    return convert_text("UTF-8", "SHIFT_JIS", bytes);
}

std::string utf8_to_sjis(const std::string& text) {
    return convert_text("SHIFT_JIS", "UTF-8", text);
}

#endif

} // namespace vexa::test
