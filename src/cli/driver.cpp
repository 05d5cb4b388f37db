// SPDX-License-Identifier: MIT
#include "cli/driver.hpp"

#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "bmp/pixel_readers.hpp"
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/color_model.hpp"
#include "palette/palette_build.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"
#include "platform/streams.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion.hpp"

#include <cerrno>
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

void run(int argc, const char* const* argv) {
    if (parse_options(argc, argv) != 0) {
        print_usage();
        end_run(1);
    }
    if (same_file(settings.infile, settings.outfile)) {
        err_write(texts().same_file);
        end_run(1);
    }
    InStream in;
    if (!in.open(settings.infile, report_pixel_data_short)) {
        report_system_error(settings.infile, errno);
        end_run(1);
    }
    read_bmp_header(in);
    read_bmp_palette(in);
    choose_output_format();
    build_palette(in);
    build_lum_buckets();

    // Opened only now, so that no earlier failure creates or truncates the output.
    OutStream out;
    if (!out.open(settings.outfile)) {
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
        report_system_error(texts().malloc_name, ENOMEM);
        status = 1;
    }
    free_lum_buckets();
    out_flush();
    return status;
}

} // namespace vexa
