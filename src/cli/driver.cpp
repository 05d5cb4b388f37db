// SPDX-License-Identifier: MIT
#include "cli/driver.hpp"

#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "cli/batch.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/file_identity.hpp"
#include "cli/interrupts.hpp"
#include "cli/messages.hpp"
#include "cli/progress.hpp"
#include "model/run_context.hpp"
#include "platform/input_file.hpp"
#include "platform/streams.hpp"

#if defined(VEXA_HAVE_PNG)
#include "png/png_sink.hpp"
#include "png/png_source.hpp"
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace vexa {

namespace {

// The output file, opened by its first write: the reduction writes only once its palette is
// built and everything it needs is allocated, so no earlier failure creates or truncates it.
// A file is written aside and put in place by close(), whole or not at all.
class OutputSink : public ByteSink {
  public:
    OutputSink(const char* name, unsigned missing_channels, TemporaryFileWatch& watch)
        : name_(name), missing_channels_(missing_channels), watch_(watch) {}

    Status write(const std::uint8_t* data, std::size_t size) override {
        if (!out_.is_open()) {
            // The null device stands in for a channel the process was started without, so
            // that no file takes its descriptor; a picture written there would be lost.
            const int channel = missing_channels_ != 0 ? standard_descriptor_named(name_) : -1;
            if (channel >= 0 && (missing_channels_ & (1u << channel)) != 0) {
                return system_failure(name_, EBADF);
            }
            if (!out_.open(name_, &watch_)) {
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
    TemporaryFileWatch& watch_;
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

void print_version() {
    out_printf(number_lines::version_line, version_major, version_minor, version_patch);
#if defined(VEXA_HAVE_PNG)
    out_printf(number_lines::formats_line, "BMP, PNG");
#else
    out_printf(number_lines::formats_line, "BMP");
#endif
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

#if defined(VEXA_HAVE_PNG)
// Whether the input begins with the PNG signature: then it is read as a PNG, whatever its
// name. The stream is put back at its start.
Status starts_as_png(InStream& in, bool& png) {
    std::uint8_t head[sizeof png_signature];
    const std::size_t got = in.read(head, sizeof head);
    if (in.error() != 0) {
        return system_failure(in.name(), in.error());
    }
    png = has_png_signature(head, got);
    if (!in.seek(0)) {
        return system_failure(in.name(), in.error());
    }
    return {};
}

// An output name ending in ".png", in any letter case, gets a PNG.
bool png_output_name(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length < 4) {
        return false;
    }
    const char* end = name + length - 4;
    const char lower[] = ".png";
    for (int i = 0; i < 4; ++i) {
        const char c =
            end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}
#endif

// The input, open: an output name that reaches this very file is refused (as /dev/fd/N, the
// name only resolves once the file is open), and a pipe is copied, as far as it is read, where
// it can be read again.
Status open_input(const char* infile, const char* outfile, InStream& in) {
    std::FILE* file = open_input_file(infile);
    if (file == nullptr) {
        return system_failure(infile, errno);
    }
    if (is_open_file(file, outfile)) {
        std::fclose(file);
        return failure(Code::same_file);
    }
    if (const int error = in.adopt_input(file, infile, std::getenv("TMPDIR")); error != 0) {
        std::fclose(file);
        return system_failure(infile, error);
    }
    return {};
}

} // namespace

Status convert_file(const Options& options, const char* infile, const char* outfile, bool messages,
                    unsigned missing_channels, TemporaryFileWatch& watch,
                    const SharedCensus* shared, SharedCensus* count_into) {
    if (same_file(infile, outfile)) {
        return failure(Code::same_file);
    }
    InStream in;
    if (Status opened = open_input(infile, outfile, in); !opened) {
        return opened;
    }
    BmpSource bmp_source;
    RowSource* source = &bmp_source;
    Status status;
#if defined(VEXA_HAVE_PNG)
    // A PNG is decoded whole (into a temporary file) here, so that a damaged or transparent one
    // is refused before the output exists.
    std::unique_ptr<RowSource> png_source;
    bool png = false;
    status = starts_as_png(in, png);
    if (!status) {
        return status;
    }
    if (png) {
        Expected<std::unique_ptr<RowSource>> opened = open_png_source(in, options.max_pixels);
        if (!opened) {
            return opened.status();
        }
        png_source = std::move(*opened);
        source = png_source.get();
    } else
#endif
    {
        status = bmp_source.open(in);
        if (status) {
            const SourceInfo& info = bmp_source.info();
            status = check_pixel_count(info.width, info.height, options.max_pixels);
            status.name = infile;
        }
        if (!status) {
            return status;
        }
    }
    if (count_into != nullptr) {
        return count_into->add(*source, options);
    }
    ConsoleProgress progress;
    OutputSink output(outfile, missing_channels, watch);
    BmpSink bmp_sink(output);
    IndexSink* sink = &bmp_sink;
#if defined(VEXA_HAVE_PNG)
    std::unique_ptr<IndexSink> png_out;
    if (png_output_name(outfile)) {
        // Refused before the run prints anything, as the sink would refuse it at its start.
        status = png_sink_takes(source->info().height, outfile);
        if (!status) {
            return status;
        }
        png_out = png_sink(output, outfile);
        sink = png_out.get();
    }
#endif
    Observer* observer = messages ? &progress : nullptr;
    status = shared != nullptr ? reduce_with_census(*source, options, *shared, *sink, observer)
                               : reduce(*source, options, *sink, observer);
    if (!status) {
        return status;
    }
    return output.close();
}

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
    if (line.outdir != nullptr) {
        return run_batch(line, missing_channels);
    }
    Status status;
    try {
        status = convert_file(line.options, line.infile, line.outfile, line.messages,
                              missing_channels, interrupt_cleanup_watch());
    } catch (const std::bad_alloc&) {
        // An allocation without a report of its own, such as a stream buffer.
        status = out_of_memory();
    }
    report_failure(status);
    out_flush();
    return status ? 0 : 1;
}

} // namespace vexa
