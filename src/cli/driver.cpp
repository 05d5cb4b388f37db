// SPDX-License-Identifier: MIT
#include "cli/driver.hpp"

#include "cli/batch.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/convert_file.hpp"
#include "cli/interrupts.hpp"
#include "cli/messages.hpp"

#include <vexa/vexa.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace vexa {

namespace {

// VEXA_THREADS: unset, empty or 0 lets the library choose by the processors that are free; 1
// keeps the run on one thread; N (up to 1024) allows at most N. Anything else is warned of once
// and treated as unset.
unsigned threads_from_environment(const Console& console) {
    const char* text = std::getenv("VEXA_THREADS");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    unsigned long n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9' && n <= 1024; ++p) {
        n = n * 10 + static_cast<unsigned long>(*p - '0');
    }
    if (*p != '\0' || n > 1024) {
        console.err_printf(console.err_texts().threads_warning, text);
        return 0;
    }
    return static_cast<unsigned>(n);
}

// The library's version, and the formats it reads in the order it lists them.
void print_version(const Console& console) {
    const unsigned version = vexa_version();
    console.out_printf(number_lines::version_line, static_cast<int>(version / 10000),
                       static_cast<int>(version / 100 % 100), static_cast<int>(version % 100));
    std::string names;
    for (std::size_t k = 0; k < vexa_image_format_count(); ++k) {
        names += (names.empty() ? "" : ", ") + std::string(vexa_image_format_name(k));
    }
    console.out_printf(number_lines::formats_line, names.c_str());
}

// VEXA_MAX_PIXELS: the most pixels a picture may have, 0 for no limit; unset, empty or not a
// number keeps the library's default.
std::uint64_t max_pixels_from_environment() {
    const char* text = std::getenv("VEXA_MAX_PIXELS");
    if (text == nullptr || *text < '0' || *text > '9') {
        return default_max_pixels;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno != 0) {
        return default_max_pixels;
    }
    return n;
}

} // namespace

int run_vexa(const Console& console, int argc, const char* const* argv, unsigned missing_channels) {
    CommandLine line;
    if (parse_options(argc, argv, line) != 0) {
        print_refusal(console, line.fault);
        return 1;
    }
    if (line.version) {
        print_version(console);
        console.out_flush();
        return 0;
    }
    line.options.threads = threads_from_environment(console);
    line.options.max_pixels = max_pixels_from_environment();
    Status status = load_pal_files(line);
    if (status && line.outdir != nullptr) {
        return run_batch(console, line, missing_channels);
    }
    if (status) {
        status = check_savepal(line);
    }
    try {
        if (status) {
            status =
                convert_file(console, line.options, line.infile, line.outfile, line.messages,
                             missing_channels, interrupt_cleanup_watch(), nullptr, line.savepal);
        }
    } catch (const std::bad_alloc&) {
        // An allocation without a report of its own, such as a stream buffer.
        status = memory_failure();
    }
    report_failure(console, status);
    console.out_flush();
    return status ? 0 : 1;
}

} // namespace vexa