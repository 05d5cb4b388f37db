// SPDX-License-Identifier: MIT
#include "cli/console.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vexa {

// Looks after the process's standard channels and carries the text of a run to them. At start,
// descriptors 0 to 2 are filled before other files can take them; on Windows a console may also be
// switched to UTF-8 and is put back on destruction. The printf-style methods go through
// emit_formatted and the write methods measure their text with strlen. Both end in emit, which
// picks the capture or the real stream, so a capture sees the same bytes a channel would.
bool open_missing_standard_channels(unsigned& missing) {
    missing = 0;
#if !defined(_WIN32)
    // Descriptors are handed out lowest first, so the null device takes the missing one.
    for (int channel = 0; channel <= 2; ++channel) {
        // Only EBADF means the descriptor is closed; any other failure counts as present, and the
        // channel is left alone.
        if (fcntl(channel, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Recorded before the open, so the caller learns of the channel even when the open fails.
        // Standard output alone missing gives 1 << 1, which is 2.
        missing |= 1u << channel;
        const int opened = open("/dev/null", channel == 0 ? O_RDONLY : O_WRONLY);
        // Another descriptor than the one asked for would leave the channel unfilled, so it is
        // closed again and the call fails.
        if (opened != channel) {
            if (opened >= 0) {
                close(opened);
            }
            return false;
        }
    }
#endif
    return true;
}

bool is_terminal(Channel channel) {
#if defined(_WIN32)
    DWORD mode = 0;
    return GetConsoleMode(
               GetStdHandle(channel == Channel::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
               &mode) != 0;
#else
    return isatty(channel == Channel::out ? STDOUT_FILENO : STDERR_FILENO) == 1;
#endif
}

#if defined(_WIN32)
const Texts& ConsoleCodePage::texts_for_console(bool console) {
    if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_JAPANESE) {
        return english_texts;
    }
    if (console) {
        const UINT current = GetConsoleOutputCP();
        if (current != CP_UTF8) {
            if (SetConsoleOutputCP(CP_UTF8) == 0) {
                return english_texts; // no UTF-8 output: the console would show mojibake
            }
            // Set only after the switch succeeded, so the destructor never restores a page that
            // was not changed.
            previous_ = current;
        }
    }
    return utf8_texts;
}

ConsoleCodePage::~ConsoleCodePage() {
    if (previous_ != 0) {
        // Text still buffered is UTF-8, so it must reach the console before the old code page
        // returns.
        std::fflush(stdout);
        std::fflush(stderr);
        SetConsoleOutputCP(previous_);
    }
}
#else
ConsoleCodePage::~ConsoleCodePage() = default;
#endif

void Console::emit(bool out, const char* data, std::size_t size) const {
    if (capture_ != nullptr) {
        if (!capture_->discard) {
            (out ? capture_->out : capture_->err).append(data, size);
        }
        return;
    }
    std::FILE* channel = out ? stdout : stderr;
    // Once a write has failed (a reader of the pipe that went away, a full disk), the rest of
    // the text is dropped: the messages are for looking, and the run goes on.
    if (std::ferror(channel) != 0) {
        return;
    }
    std::fwrite(data, 1, size, channel);
}

void Console::emit_formatted(bool out, const char* format, std::va_list args) const {
    char small[512];
    std::va_list again;
    // The first vsnprintf uses up args; a second pass over a long text needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // length leaves out the terminating zero: 511 bytes still fit in small, while 512 take the
    // second pass with a buffer of 513.
    if (static_cast<std::size_t>(length) < sizeof small) {
        emit(out, small, static_cast<std::size_t>(length));
    } else {
        std::vector<char> large(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        emit(out, large.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
}

void Console::out_printf(const char* format, ...) const {
    std::va_list args;
    va_start(args, format);
    emit_formatted(true, format, args);
    va_end(args);
}

void Console::out_write(const char* text) const {
    emit(true, text, std::strlen(text));
}

void Console::out_flush() const {
    if (capture_ == nullptr) {
        std::fflush(stdout);
    }
}

void Console::err_printf(const char* format, ...) const {
    std::va_list args;
    va_start(args, format);
    emit_formatted(false, format, args);
    va_end(args);
}

void Console::err_write(const char* text) const {
    emit(false, text, std::strlen(text));
}

void Console::report_system_error(const char* name, int error_number) const {
    err_printf("%s: %s\n", name, std::strerror(error_number));
}

} // namespace vexa
