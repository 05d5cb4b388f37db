// SPDX-License-Identifier: MIT
#include "cli/driver.hpp"

#include "cli/batch.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/file_identity.hpp"
#include "cli/interrupts.hpp"
#include "cli/messages.hpp"
#include "cli/progress.hpp"
#include "formats/file_formats.hpp"
#include "platform/input_file.hpp"
#include "platform/streams.hpp"

#include <vexa/vexa.h>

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

// Passes everything on and keeps the palette, for -savepal.
class PaletteKeeper : public IndexSink {
  public:
    explicit PaletteKeeper(IndexSink& sink) : sink_(sink) {}
    Status begin(const OutputFormat& format, const std::vector<Color>& palette) override {
        palette_ = palette;
        return sink_.begin(format, palette);
    }
    Status write_row(const std::uint8_t* indices) override { return sink_.write_row(indices); }
    Status finish() override { return sink_.finish(); }
    const std::vector<Color>& palette() const { return palette_; }

  private:
    IndexSink& sink_;
    std::vector<Color> palette_;
};

// -savepal is refused before anything is read or written: a name of no palette format, or a
// file the run reads or writes.
Status check_savepal(const CommandLine& line) {
    if (line.savepal == nullptr) {
        return {};
    }
    if (Status known = check_palette_file_name(line.savepal); !known) {
        return known;
    }
    if (same_file(line.infile, line.savepal) || same_file(line.savepal, line.outfile)) {
        return failure(Code::same_file);
    }
    for (const PalPiece& piece : pal_pieces(line.pal_text)) {
        if (piece.file && same_file(piece.text.c_str(), line.savepal)) {
            return failure(Code::same_file);
        }
    }
    return {};
}

} // namespace

Status convert_file(const Console& console, const Options& options, const char* infile,
                    const char* outfile, bool messages, unsigned missing_channels,
                    TemporaryFileWatch& watch, const SharedCensus* shared, SharedCensus* count_into,
                    const char* savepal) {
    if (same_file(infile, outfile)) {
        return failure(Code::same_file);
    }
    InStream in;
    if (Status opened = open_input(infile, outfile, in); !opened) {
        return opened;
    }
    // The format is the file's, by its first bytes; the output's is the output name's. A
    // source that decodes its file whole does so here, so that a damaged one is refused
    // before the output exists.
    Expected<std::unique_ptr<RowSource>> source = open_any_source(in, options.max_pixels);
    if (!source) {
        return source.status();
    }
    if (count_into != nullptr) {
        return count_into->add(**source, options);
    }
    const FileFormat& out_format = output_format(outfile);
    // Refused before the run prints anything, as the sink would refuse it at its start.
    if (out_format.takes != nullptr) {
        if (Status status = out_format.takes((*source)->info().height, outfile); !status) {
            return status;
        }
    }
    ConsoleProgress progress(console);
    OutputSink output(outfile, missing_channels, watch);
    std::unique_ptr<IndexSink> out_sink = out_format.sink(output, outfile);
    PaletteKeeper keeper(*out_sink);
    IndexSink& sink = savepal != nullptr ? keeper : *out_sink;
    Observer* observer = messages ? &progress : nullptr;
    Status status = shared != nullptr
                        ? reduce_with_census(**source, options, *shared, sink, observer)
                        : reduce(**source, options, sink, observer);
    if (!status) {
        return status;
    }
    status = output.close();
    if (!status || savepal == nullptr) {
        return status;
    }
    return save_palette_file(palette_entries(keeper.palette(), options), savepal);
}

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
            status = convert_file(console, line.options, line.infile, line.outfile, line.messages,
                                  missing_channels, interrupt_cleanup_watch(), nullptr, nullptr,
                                  line.savepal);
        }
    } catch (const std::bad_alloc&) {
        // An allocation without a report of its own, such as a stream buffer.
        status = out_of_memory();
    }
    report_failure(console, status);
    console.out_flush();
    return status ? 0 : 1;
}

} // namespace vexa
