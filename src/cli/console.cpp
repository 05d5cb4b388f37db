// SPDX-License-Identifier: MIT
#include "cli/console.hpp"

#include "cli/messages.hpp"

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

namespace {

ConsoleCapture* capture_target = nullptr;

void emit(std::FILE* channel, std::string ConsoleCapture::*field, const char* data, size_t size) {
    if (capture_target != nullptr) {
        if (!capture_target->discard) {
            (capture_target->*field).append(data, size);
        }
        return;
    }
    // Once a write has failed (a reader of the pipe that went away, a full disk), the rest of
    // the text is dropped: the messages are for looking, and the run goes on.
    if (std::ferror(channel) != 0) {
        return;
    }
    std::fwrite(data, 1, size, channel);
}

void emit_formatted(std::FILE* channel, std::string ConsoleCapture::*field, const char* format,
                    std::va_list args) {
    char small[512];
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof small) {
        emit(channel, field, small, static_cast<size_t>(length));
    } else {
        std::vector<char> large(static_cast<size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        emit(channel, field, large.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

} // namespace

bool open_missing_standard_channels(unsigned& missing) {
    missing = 0;
#if !defined(_WIN32)
    // Descriptors are handed out lowest first, so the null device takes the missing one.
    for (int channel = 0; channel <= 2; ++channel) {
        if (fcntl(channel, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        missing |= 1u << channel;
        const int opened = open("/dev/null", channel == 0 ? O_RDONLY : O_WRONLY);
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
            previous_ = current;
        }
    }
    return utf8_texts;
}

ConsoleCodePage::~ConsoleCodePage() {
    if (previous_ != 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        SetConsoleOutputCP(previous_);
    }
}
#else
ConsoleCodePage::~ConsoleCodePage() = default;
#endif

void set_console_capture(ConsoleCapture* capture) {
    capture_target = capture;
}

void out_printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    emit_formatted(stdout, &ConsoleCapture::out, format, args);
    va_end(args);
}

void out_write(const char* text) {
    emit(stdout, &ConsoleCapture::out, text, std::strlen(text));
}

void out_flush() {
    if (capture_target == nullptr) {
        std::fflush(stdout);
    }
}

void err_printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    emit_formatted(stderr, &ConsoleCapture::err, format, args);
    va_end(args);
}

void err_write(const char* text) {
    emit(stderr, &ConsoleCapture::err, text, std::strlen(text));
}

void report_system_error(const char* name, int error_number) {
    err_printf("%s: %s\n", name, std::strerror(error_number));
}

} // namespace vexa
