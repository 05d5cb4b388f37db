// SPDX-License-Identifier: MIT
#include "cli/driver.hpp"

#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/file_identity.hpp"
#include "cli/interrupts.hpp"
#include "cli/messages.hpp"
#include "cli/progress.hpp"
#include "formats/file_formats.hpp"
#include "model/run_context.hpp"
#include "platform/input_file.hpp"
#include "platform/streams.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace vexa {

namespace {

// The output file, opened by its first write: the reduction writes only once its palette is
// built and everything it needs is allocated, so no earlier failure creates or truncates it.
// A file is written aside and put in place by close(), whole or not at all.
class OutputSink : public ByteSink {
  public:
    OutputSink(const char* name, unsigned missing_channels)
        : name_(name), missing_channels_(missing_channels) {}

    Status write(const std::uint8_t* data, std::size_t size) override {
        if (!out_.is_open()) {
            // The null device stands in for a channel the process was started without, so
            // that no file takes its descriptor; a picture written there would be lost.
            const int channel = missing_channels_ != 0 ? standard_descriptor_named(name_) : -1;
            if (channel >= 0 && (missing_channels_ & (1u << channel)) != 0) {
                return system_failure(name_, EBADF);
            }
            if (!out_.open(name_, &interrupt_cleanup_watch())) {
                return system_failure(name_, errno);
            }
        }
        if (!out_.write(data, size)) {
            return system_failure(name_, out_.error());
        }
        return {};
    }

    Status close() {
        if (!out_.close()) {
            return system_failure(name_, out_.error());
        }
        return {};
    }

  private:
    const char* name_;
    unsigned missing_channels_;
    OutStream out_;
};

// VEXA_THREADS: unset, empty or 0 lets the library choose by the processors that are free; 1
// keeps the run on one thread; N (up to 1024) allows at most N. Anything else is warned of once
// and treated as unset.
unsigned threads_from_environment() {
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
        err_printf(err_texts().threads_warning, text);
        return 0;
    }
    return static_cast<unsigned>(n);
}

// The version, and the formats read as the table lists them.
void print_version() {
    out_printf(number_lines::version_line, version_major, version_minor, version_patch);
    std::string names;
    for (const FileFormat& format : file_formats()) {
        names += (names.empty() ? "" : ", ") + std::string(format.name);
    }
    out_printf(number_lines::formats_line, names.c_str());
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

// The input, open: an output name that reaches this very file is refused (as /dev/fd/N, the
// name only resolves once the file is open), and a pipe is copied, as far as it is read, where
// it can be read again.
Status open_input(const CommandLine& line, InStream& in) {
    std::FILE* file = open_input_file(line.infile);
    if (file == nullptr) {
        return system_failure(line.infile, errno);
    }
    if (is_open_file(file, line.outfile)) {
        std::fclose(file);
        return failure(Code::same_file);
    }
    if (const int error = in.adopt_input(file, line.infile, std::getenv("TMPDIR")); error != 0) {
        std::fclose(file);
        return system_failure(line.infile, error);
    }
    return {};
}

Status run(const CommandLine& line, unsigned missing_channels) {
    if (same_file(line.infile, line.outfile)) {
        return failure(Code::same_file);
    }
    InStream in;
    if (Status opened = open_input(line, in); !opened) {
        return opened;
    }
    // The format is the file's, by its first bytes; the output's is the output name's. A
    // source that decodes its file whole does so here, so that a damaged one is refused
    // before the output exists.
    Expected<std::unique_ptr<RowSource>> source = open_any_source(in, line.options.max_pixels);
    if (!source) {
        return source.status();
    }
    const FileFormat& out_format = output_format(line.outfile);
    // Refused before the run prints anything, as the sink would refuse it at its start.
    if (out_format.takes != nullptr) {
        if (Status status = out_format.takes((*source)->info().height, line.outfile); !status) {
            return status;
        }
    }
    ConsoleProgress progress;
    OutputSink output(line.outfile, missing_channels);
    std::unique_ptr<IndexSink> sink = out_format.sink(output, line.outfile);
    Status status = reduce(**source, line.options, *sink, line.messages ? &progress : nullptr);
    if (!status) {
        return status;
    }
    return output.close();
}

} // namespace

int run_vexa(int argc, const char* const* argv, unsigned missing_channels) {
    CommandLine line;
    if (parse_options(argc, argv, line) != 0) {
        print_refusal(line.fault);
        return 1;
    }
    if (line.version) {
        print_version();
        out_flush();
        return 0;
    }
    line.options.threads = threads_from_environment();
    line.options.max_pixels = max_pixels_from_environment();
    Status status;
    try {
        status = run(line, missing_channels);
    } catch (const std::bad_alloc&) {
        // An allocation without a report of its own, such as a stream buffer.
        status = out_of_memory();
    }
    report_failure(status);
    out_flush();
    return status ? 0 : 1;
}

} // namespace vexa
