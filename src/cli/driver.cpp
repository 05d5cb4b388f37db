// SPDX-License-Identifier: MIT
#include "cli/driver.hpp"

#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "bmp/pixel_readers.hpp"
#include "cli/interrupts.hpp"
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/color_model.hpp"
#include "palette/palette_build.hpp"
#include "platform/console.hpp"
#include "platform/input_file.hpp"
#include "platform/run_exit.hpp"
#include "platform/streams.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion.hpp"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace vexa {

namespace {

void reset_run_state() {
    reset_run_settings();
    reset_images();
    reset_pixel_readers();
    reset_pixel_writers();
    free_lum_buckets();
}

// The input, open: an output name that reaches this very file is refused (as /dev/fd/N, the
// name only resolves once the file is open), and a pipe is copied where it can be read again.
void open_input(InStream& in) {
    std::FILE* file = open_input_file(settings.infile);
    if (file == nullptr) {
        report_system_error(settings.infile, errno);
        end_run(1);
    }
    if (is_open_file(file, settings.outfile)) {
        std::fclose(file);
        err_write(msg::same_file);
        end_run(1);
    }
    if (const int error = make_seekable(file, std::getenv("TMPDIR")); error != 0) {
        std::fclose(file);
        report_system_error(settings.infile, error);
        end_run(1);
    }
    in.adopt(file, settings.infile, report_pixel_data_short);
}

void run(int argc, const char* const* argv) {
    if (parse_options(argc, argv) != 0) {
        print_usage();
        end_run(1);
    }
    if (same_file(settings.infile, settings.outfile)) {
        err_write(msg::same_file);
        end_run(1);
    }
    InStream in;
    open_input(in);
    read_bmp_header(in);
    read_bmp_palette(in);
    choose_output_format();
    build_palette(in);
    build_lum_buckets();

    // Opened only now, so that no earlier failure creates or truncates the output; a file is
    // then written aside and put in place by close(), whole or not at all.
    OutStream out;
    if (!out.open(settings.outfile, &interrupt_cleanup_watch())) {
        report_system_error(settings.outfile, errno);
        end_run(1);
    }
    write_bmp_header(out);
    write_bmp_palette(out);
    convert_image(in, out);
    free_lum_buckets();
    out.close();
    in.close();
}

} // namespace

int run_vexa(int argc, const char* const* argv) {
    reset_run_state();
    int status = 0;
    try {
        run(argc, argv);
    } catch (const RunEnded& ended) {
        status = ended.status;
    } catch (const std::bad_alloc&) {
        // An allocation without a report of its own, such as a stream buffer.
        report_system_error(msg::malloc_name, ENOMEM);
        status = 1;
    }
    free_lum_buckets();
    out_flush();
    return status;
}

} // namespace vexa
