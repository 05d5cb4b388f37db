// SPDX-License-Identifier: MIT
#include "cli/convert_file.hpp"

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
#include <vector>

namespace vexa {

namespace {

// The output file, opened by its first write: the reduction writes only once its palette is
// built and everything it needs is allocated, so no earlier failure creates or truncates it.
// A file is written aside and put in place by close(), whole or not at all.
class OutputSink {
  public:
    OutputSink(const char* name, unsigned missing_channels, const vexa_file_watch& watch)
        : name_(name), missing_channels_(missing_channels), watch_(watch) {}
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;
    // An output not closed is abandoned: the previous file stays, or none.
    ~OutputSink() { vexa_output_file_free(out_); }

    // The run's writer: the first failure is kept whole (the run hears only an errno).
    static int write_bytes(void* user, const void* data, std::size_t size) {
        auto& sink = *static_cast<OutputSink*>(user);
        Status written;
        try {
            written = sink.write(data, size);
        } catch (const std::bad_alloc&) {
            written = memory_failure();
        }
        if (written) {
            return 0;
        }
        sink.failed_ = written;
        return written.system_error != 0 ? written.system_error : ENOMEM;
    }
    // Why the writer failed, or ok.
    const Status& failure() const { return failed_; }

    Status write(const void* data, std::size_t size) {
        if (out_ == nullptr) {
            // The null device stands in for a channel the process was started without, so
            // that no file takes its descriptor; a picture written there would be lost.
            const int channel = missing_channels_ != 0 ? vexa_output_channel(name_) : -1;
            if (channel >= 0 && (missing_channels_ & (1u << channel)) != 0) {
                return file_failure(name_, EBADF);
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
            return memory_failure();
        }
        return file_failure(name_, number);
    }

    const char* name_;
    unsigned missing_channels_;
    vexa_file_watch watch_;
    vexa_output_file* out_ = nullptr;
    Status failed_;
};

// The input, open: an output name that reaches this very file is refused (as /dev/fd/N, the
// name only resolves once the file is open), and a pipe is copied, as far as it is read, where
// it can be read again.
Status open_input(const char* infile, const char* outfile, InputSpool& in) {
    std::FILE* file = open_for_reading(infile);
    if (file == nullptr) {
        return file_failure(infile, errno);
    }
    if (is_open_file(file, outfile)) {
        std::fclose(file);
        return same_file_failure();
    }
    if (const int error = in.adopt(file, std::getenv("TMPDIR")); error != 0) {
        std::fclose(file);
        return file_failure(infile, error);
    }
    return {};
}

// What the run tells: its listing for the console (when printed), and its palette (for
// -savepal).
struct RunListing {
    ConsoleProgress* console = nullptr;
    std::vector<vexa_palette_entry> palette;
};

const vexa_listener run_listener = {
    sizeof(vexa_listener),
    [](void* user, const vexa_output_format* format) {
        if (ConsoleProgress* to = static_cast<RunListing*>(user)->console; to != nullptr) {
            to->output_format(*format);
        }
    },
    [](void* user, const vexa_palette_line* line) {
        if (ConsoleProgress* to = static_cast<RunListing*>(user)->console; to != nullptr) {
            to->palette_line(*line);
        }
    },
    [](void* user, std::uint32_t rows) {
        if (ConsoleProgress* to = static_cast<RunListing*>(user)->console; to != nullptr) {
            to->rows_started(rows);
        }
    },
    [](void* user, std::uint32_t row, std::uint32_t rows) {
        if (ConsoleProgress* to = static_cast<RunListing*>(user)->console; to != nullptr) {
            to->row_done(row, rows);
        }
    },
    [](void* user) {
        if (ConsoleProgress* to = static_cast<RunListing*>(user)->console; to != nullptr) {
            to->rows_finished();
        }
    },
    [](void* user, const vexa_palette_entry* entries, std::size_t count) {
        static_cast<RunListing*>(user)->palette.assign(entries, entries + count);
    },
};

struct PictureFree {
    void operator()(vexa_picture* picture) const { vexa_picture_free(picture); }
};

struct ErrorFree {
    void operator()(vexa_error* error) const { vexa_error_free(error); }
};

using ErrorHolder = std::unique_ptr<vexa_error, ErrorFree>;

// The status of a C call, ok or what its error says; the error is freed. (The status is
// taken first, so that the call has stored the error.)
Status checked(vexa_status status, vexa_error* error) {
    const ErrorHolder held(error);
    return status == VEXA_OK ? Status{} : status_of(status, error);
}

// Reduces the picture into outfile, the listing on console when messages asks for it, and saves
// the palette to savepal (when given) once the output is in place.
Status reduce_into(const Console& console, const vexa_picture& picture, vexa_options& run,
                   const char* outfile, bool messages, unsigned missing_channels,
                   const vexa_file_watch& watch, const char* savepal) {
    ConsoleProgress progress(console);
    RunListing listing;
    listing.console = messages ? &progress : nullptr;
    if (messages || savepal != nullptr) {
        if (Status set = checked(vexa_options_set_listener(&run, &run_listener, &listing), nullptr);
            !set) {
            return set;
        }
    }
    OutputSink output(outfile, missing_channels, watch);
    const vexa_writer writer{&output, &OutputSink::write_bytes};
    vexa_error* error = nullptr;
    const vexa_status reduced =
        vexa_reduce_to_writer(&picture, &run, vexa_format_for_name(outfile), &writer, outfile,
                              messages ? &ConsoleProgress::progress : nullptr, &progress, &error);
    Status status = checked(reduced, error);
    if (!status) {
        // The writer's own failure says more than the errno the run reports for it.
        return output.failure().ok() ? status : output.failure();
    }
    status = output.close();
    if (!status || savepal == nullptr) {
        return status;
    }
    error = nullptr;
    const vexa_status saved =
        vexa_palette_file_write(savepal, listing.palette.data(), listing.palette.size(), &error);
    return checked(saved, error);
}

} // namespace

Status convert_file(const Console& console, const Options& options, const char* infile,
                    const char* outfile, bool messages, unsigned missing_channels,
                    const vexa_file_watch& watch, vexa_census* count_into, const char* savepal) {
    if (same_file(infile, outfile)) {
        return same_file_failure();
    }
    InputSpool in;
    if (Status opened = open_input(infile, outfile, in); !opened) {
        return opened;
    }
    // The format is the file's, by its first bytes; the output's is the output name's. A
    // source that decodes its file whole does so here, so that a damaged one is refused
    // before the output exists.
    const vexa_reader reader = in.reader();
    vexa_error* error = nullptr;
    vexa_picture* opened = nullptr;
    const vexa_status status =
        vexa_picture_open_reader(&reader, infile, options.max_pixels, &opened, &error);
    const std::unique_ptr<vexa_picture, PictureFree> picture(opened);
    if (Status open = checked(status, error); !open) {
        return open;
    }
    Expected<OptionsHandle> run = public_options(options);
    if (!run) {
        return run.status();
    }
    if (count_into != nullptr) {
        error = nullptr;
        const vexa_status counted = vexa_census_add(count_into, picture.get(), run->get(), &error);
        return checked(counted, error);
    }
    return reduce_into(console, *picture, **run, outfile, messages, missing_channels, watch,
                       savepal);
}

} // namespace vexa
