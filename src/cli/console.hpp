// SPDX-License-Identifier: MIT
// Formatted text to standard output and standard error. Texts are byte strings written
// unchanged (the tool's messages are Shift-JIS). Tests can capture both channels in memory.
#pragma once

#include <string>

namespace vexa {

struct Texts;

#if defined(__GNUC__)
#define VEXA_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define VEXA_PRINTF(fmt_index, first_arg)
#endif

void out_printf(const char* format, ...) VEXA_PRINTF(1, 2);
void out_write(const char* text);
void out_flush();
void err_printf(const char* format, ...) VEXA_PRINTF(1, 2);
void err_write(const char* text);

// The system's error report for a name: "NAME: description\n" on standard error.
void report_system_error(const char* name, int error_number);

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

  private:
    unsigned previous_ = 0; // the code page to put back; 0: none changed
};

// When set, output goes into these strings instead of the real channels (null: real channels).
struct ConsoleCapture {
    std::string out;
    std::string err;
    bool discard = false; // drop everything (fuzzing)
};
void set_console_capture(ConsoleCapture* capture);

} // namespace vexa
