// SPDX-License-Identifier: MIT
#include "cli/driver.hpp"

#include "cli/batch.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/file_identity.hpp"
#include "cli/input_spool.hpp"
#include "cli/interrupts.hpp"
#include "cli/messages.hpp"
#include "cli/progress.hpp"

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
    OutputSink(const char* name, unsigned missing_channels, const vexa_file_watch& watch)
        : name_(name), missing_channels_(missing_channels), watch_(watch) {}
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;
    // An output not closed is abandoned: the previous file stays, or none.
    ~OutputSink() { vexa_output_file_free(out_); }

    Status write(const std::uint8_t* data, std::size_t size) override {
        if (out_ == nullptr) {
            // The null device stands in for a channel the process was started without, so
            // that no file takes its descriptor; a picture written there would be lost.
            const int channel = missing_channels_ != 0 ? vexa_output_channel(name_) : -1;
            if (channel >= 0 && (missing_channels_ & (1u << channel)) != 0) {
                return system_failure(name_, EBADF);
            }
            vexa_error* error = nullptr;
            if (vexa_output_file_open(name_, &watch_, &out_, &error) != VEXA_OK) {
                return failed(error);
            }
        }
        vexa_error* error = nullptr;
        if (vexa_output_file_write(out_, data, size, &error) != VEXA_OK) {
            return failed(error);
        }
        return {};
    }

    Status close() {
        if (out_ == nullptr) {
            return {};
        }
        vexa_error* error = nullptr;
        const vexa_status committed = vexa_output_file_commit(out_, &error);
        vexa_output_file_free(out_);
        out_ = nullptr;
        return committed == VEXA_OK ? Status{} : failed(error);
    }

  private:
    // The output file fails only as a system call does, or for want of memory.
    Status failed(vexa_error* error) const {
        const vexa_status status = vexa_error_status(error);
        const int number = vexa_error_errno(error);
        vexa_error_free(error);
        if (status == VEXA_OUT_OF_MEMORY || (status != VEXA_SYSTEM_ERROR && number == 0)) {
            return out_of_memory();
        }
        return system_failure(name_, number);
    }

    const char* name_;
    unsigned missing_channels_;
    vexa_file_watch watch_;
    vexa_output_file* out_ = nullptr;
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
Status open_input(const char* infile, const char* outfile, InputSpool& in) {
    std::FILE* file = open_for_reading(infile);
    if (file == nullptr) {
        return system_failure(infile, errno);
    }
    if (is_open_file(file, outfile)) {
        std::fclose(file);
        return failure(Code::same_file);
    }
    if (const int error = in.adopt(file, std::getenv("TMPDIR")); error != 0) {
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

} // namespace

Status check_savepal(const CommandLine& line) {
    if (line.savepal == nullptr) {
        return {};
    }
    if (Status known = check_palette_file_name(line.savepal); !known) {
        return known;
    }
    if (line.outdir == nullptr) {
        if (same_file(line.infile, line.savepal) || same_file(line.savepal, line.outfile)) {
            return failure(Code::same_file);
        }
    } else {
        for (const char* input : line.inputs) {
            const std::string output = batch_output_name(line.outdir, input, line.ext);
            if (same_file(input, line.savepal) || same_file(line.savepal, output.c_str())) {
                return failure(Code::same_file);
            }
        }
    }
    for (const PalPiece& piece : pal_pieces(line.pal_text)) {
        if (piece.file && same_file(piece.text.c_str(), line.savepal)) {
            return failure(Code::same_file);
        }
    }
    return {};
}

Status convert_file(const Console& console, const Options& options, const char* infile,
                    const char* outfile, bool messages, unsigned missing_channels,
                    const vexa_file_watch& watch, Census* count_into, const char* savepal) {
    if (same_file(infile, outfile)) {
        return failure(Code::same_file);
    }
    InputSpool in;
    if (Status opened = open_input(infile, outfile, in); !opened) {
        return opened;
    }
    // The format is the file's, by its first bytes; the output's is the output name's. A
    // source that decodes its file whole does so here, so that a damaged one is refused
    // before the output exists.
    const vexa_reader reader = in.reader();
    Expected<std::unique_ptr<RowSource>> source =
        open_reader_source(reader.read_at, reader.user, infile, options.max_pixels);
    if (!source) {
        return source.status();
    }
    if (count_into != nullptr) {
        return count_into->add(**source, options);
    }
    // Refused before the run prints anything, as the sink would refuse it at its start.
    if (Status status = image_sink_takes((*source)->info().height, outfile); !status) {
        return status;
    }
    ConsoleProgress progress(console);
    OutputSink output(outfile, missing_channels, watch);
    std::unique_ptr<IndexSink> out_sink = image_sink(output, outfile);
    PaletteKeeper keeper(*out_sink);
    IndexSink& sink = savepal != nullptr ? keeper : *out_sink;
    Observer* observer = messages ? &progress : nullptr;
    Status status = reduce(**source, options, sink, observer);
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
            status =
                convert_file(console, line.options, line.infile, line.outfile, line.messages,
                             missing_channels, interrupt_cleanup_watch(), nullptr, line.savepal);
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
