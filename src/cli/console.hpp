// SPDX-License-Identifier: MIT
// Formatted text to standard output and standard error, through the run's Console. Texts are
// byte strings written unchanged (the tool's messages are Shift-JIS). Tests can capture both
// channels in memory.
#pragma once

#include "cli/messages.hpp"

#include <cstdarg>
#include <cstddef>
#include <string>

namespace vexa {

#if defined(__GNUC__)
#define VEXA_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define VEXA_PRINTF(fmt_index, first_arg)
#endif

// Opens the null device on every standard channel (input, output, error) that the process was
// started without. Otherwise the first files the run opens would take those descriptors, and
// messages meant for standard output or standard error would land in the output file. Called
// once at program start; false when a missing channel could not be opened. missing gets a bit
// for each channel that was missing (1 << descriptor).
bool open_missing_standard_channels(unsigned& missing);

enum class Channel { out, err };

// Whether the channel is a terminal (on Windows, a console) rather than a pipe or a file.
bool is_terminal(Channel channel);

// On Windows, the table a console gets: Japanese in UTF-8 when the user's language is Japanese,
// through the console's UTF-8 output code page, which the destructor puts back; English
// otherwise. Elsewhere it does nothing.
class ConsoleCodePage {
  public:
    ConsoleCodePage() = default;
    ConsoleCodePage(const ConsoleCodePage&) = delete;
    ConsoleCodePage& operator=(const ConsoleCodePage&) = delete;
    ~ConsoleCodePage();
#if defined(_WIN32)
    // console: whether a channel is a console (the code page is changed only then).
    const Texts& texts_for_console(bool console);
#endif

#if defined(_WIN32)
  private:
    unsigned previous_ = 0; // the code page to put back; 0: none changed
#endif
};

// Output kept in these strings instead of the real channels (tests, fuzzing).
struct ConsoleCapture {
    std::string out;
    std::string err;
    bool discard = false; // drop everything (fuzzing)
};

// Where a run's text goes and in which tables. The program entry makes one and hands it down
// to everything that prints; without a capture, text goes to the real channels.
class Console {
  public:
    Console() = default; // Shift-JIS on both channels, no reasons
    explicit Console(ConsoleCapture* capture) : capture_(capture) {}
    explicit Console(const TextChoice& texts, ConsoleCapture* capture = nullptr)
        : texts_(texts), capture_(capture) {}
    // One table for both channels, without reasons.
    explicit Console(const Texts& table, ConsoleCapture* capture = nullptr)
        : texts_{&table, &table, false}, capture_(capture) {}

    const Texts& out_texts() const { return *texts_.out; }
    const Texts& err_texts() const { return *texts_.err; }
    // Whether a refused command line gets a line that says why before the usage text.
    bool explain_refusals() const { return texts_.reasons; }

    void out_printf(const char* format, ...) const VEXA_PRINTF(2, 3);
    void out_write(const char* text) const;
    void out_flush() const;
    void err_printf(const char* format, ...) const VEXA_PRINTF(2, 3);
    void err_write(const char* text) const;
    // The system's error report for a name: "NAME: description\n" on standard error.
    void report_system_error(const char* name, int error_number) const;

  private:
    void emit(bool out, const char* data, std::size_t size) const;
    void emit_formatted(bool out, const char* format, std::va_list args) const;

    TextChoice texts_;
    ConsoleCapture* capture_ = nullptr;
};

} // namespace vexa
