// SPDX-License-Identifier: MIT
#include "cli/console.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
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
