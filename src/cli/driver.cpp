// SPDX-License-Identifier: MIT
#include "cli/driver.hpp"

#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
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

Status run(CommandLine& line, unsigned missing_channels) {
    if (same_file(line.infile, line.outfile)) {
        return failure(Code::same_file);
    }
    if (Status status = check_savepal(line); !status) {
        return status;
    }
    if (Status status = load_pal_files(line); !status) {
        return status;
    }
    InStream in;
    if (Status opened = open_input(line, in); !opened) {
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
        Expected<std::unique_ptr<RowSource>> opened = open_png_source(in, line.options.max_pixels);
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
            status = check_pixel_count(info.width, info.height, line.options.max_pixels);
            status.name = line.infile;
        }
        if (!status) {
            return status;
        }
    }
    ConsoleProgress progress;
    OutputSink output(line.outfile, missing_channels);
    BmpSink bmp_sink(output);
    IndexSink* sink = &bmp_sink;
#if defined(VEXA_HAVE_PNG)
    std::unique_ptr<IndexSink> png_out;
    if (png_output_name(line.outfile)) {
        // Refused before the run prints anything, as the sink would refuse it at its start.
        status = png_sink_takes(source->info().height, line.outfile);
        if (!status) {
            return status;
        }
        png_out = png_sink(output, line.outfile);
        sink = png_out.get();
    }
#endif
    PaletteKeeper keeper(*sink);
    status = reduce(*source, line.options, line.savepal != nullptr ? keeper : *sink,
                    line.messages ? &progress : nullptr);
    if (!status) {
        return status;
    }
    status = output.close();
    if (!status || line.savepal == nullptr) {
        return status;
    }
    return save_palette_file(palette_entries(keeper.palette(), line.options), line.savepal);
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
