// SPDX-License-Identifier: MIT
#include "cli/progress.hpp"

#include "cli/alpha_messages.hpp"
#include "cli/console.hpp"
#include "cli/format_messages.hpp"
#include "cli/limit_messages.hpp"
#include "cli/messages.hpp"
#include "cli/palette_messages.hpp"
#include "cli/png_messages.hpp"

#include <cerrno>

namespace vexa {

void ConsoleProgress::output_format(const OutputFormat& format) {
    out_write(out_texts().head_output_info);
    out_printf(number_lines::width_line, static_cast<long>(format.width));
    out_printf(number_lines::height_line, static_cast<long>(format.height));
    out_printf(number_lines::bit_type_line, format.bit);
    out_printf(number_lines::pal_size_line, format.pal_size);
    if (format.transparent_slot >= 0) {
        out_printf(alpha_texts_for(out_texts()).slot_line, format.transparent_slot);
    }
}

void ConsoleProgress::phase(Phase phase) {
    const char* heading = nullptr;
    switch (phase) {
    case Phase::output_format:
        return;
    case Phase::system_palette:
        heading = out_texts().head_system_palette;
        break;
    case Phase::optimised_palette:
        heading = out_texts().head_optimised_palette;
        break;
    case Phase::census:
        heading = out_texts().head_census;
        break;
    case Phase::specified:
        heading = out_texts().head_specified;
        break;
    case Phase::sort:
        heading = out_texts().head_sort;
        break;
    case Phase::frequent_1:
        heading = out_texts().head_frequent_1;
        break;
    case Phase::frequent_2:
        heading = out_texts().head_frequent_2;
        break;
    case Phase::frequent_centroids:
        heading = out_texts().head_frequent_centroids;
        break;
    case Phase::dispersed:
        heading = out_texts().head_dispersed;
        break;
    case Phase::dispersed_centroids:
        heading = out_texts().head_dispersed_centroids;
        break;
    case Phase::conversion:
        heading = out_texts().head_conversion;
        break;
    }
    out_write(heading);
}

void ConsoleProgress::palette_line(const PaletteLine& line) {
    switch (line.kind) {
    case EntryKind::plain:
        out_printf(number_lines::entry_line, line.slot, line.r, line.g, line.b);
        break;
    case EntryKind::frequent_1:
        out_printf(number_lines::frequent_1_line, line.slot, line.r, line.g, line.b, line.share);
        break;
    case EntryKind::frequent_2:
        out_printf(number_lines::frequent_2_line, line.slot, line.r, line.g, line.b, line.share,
                   line.position, line.list_length);
        break;
    case EntryKind::dispersed:
        out_printf(number_lines::dispersed_line, line.slot, line.r, line.g, line.b,
                   static_cast<unsigned long>(line.distance));
        break;
    }
}

void ConsoleProgress::rows_started(std::uint32_t rows) {
    for (std::uint32_t dash = 0; dash < (rows + 15u) / 16u; ++dash) {
        out_write("-");
    }
    out_write("\n");
}

void ConsoleProgress::row_done(std::uint32_t row, std::uint32_t /*rows*/) {
    if (row % 16 == 0) {
        out_write("*");
    }
    out_flush();
}

void ConsoleProgress::rows_finished() {
    out_write("\n");
}

void report_failure(const Status& status) {
    const char* name = status.name.c_str();
    switch (status.code) {
    case Code::ok:
        return;
    case Code::bad_option:
    case Code::bad_pal:
        err_write(err_texts().usage_text);
        return;
    case Code::same_file:
        err_write(err_texts().same_file);
        return;
    case Code::system_error:
        report_system_error(name, status.system_error);
        return;
    case Code::out_of_memory:
        report_system_error(number_lines::malloc_name, ENOMEM);
        return;
    case Code::not_bmp:
        err_printf(err_texts().not_bmp, name);
        return;
    case Code::unsupported_bmp:
        err_printf(err_texts().unsupported_bmp, name);
        return;
    case Code::compressed_bmp:
        err_printf(err_texts().compressed_bmp, name);
        return;
    case Code::pixel_data_short:
        err_printf(err_texts().pixel_data_short, name);
        return;
    case Code::too_few_usable:
        err_write(err_texts().too_few_usable);
        return;
    case Code::slot_beyond_size:
        err_write(err_texts().slot_beyond_size);
        return;
    case Code::bad_png:
        err_printf(png_texts().bad_png, name);
        return;
    case Code::transparent_png:
        err_printf(png_texts().transparent_png, name);
        return;
    case Code::bad_palette_file:
        if (status.line != 0) {
            err_printf(palette_texts().bad_palette_line, name,
                       static_cast<unsigned long>(status.line));
        } else {
            err_printf(palette_texts().bad_palette_file, name);
        }
        return;
    case Code::empty_palette:
        err_printf(palette_texts().empty_palette, name);
        return;
    case Code::not_regular_file:
        err_printf(palette_texts().not_regular_file, name);
        return;
    case Code::palette_too_big:
        err_printf(palette_texts().palette_too_big, name);
        return;
    case Code::bad_palette_name:
        err_printf(palette_texts().bad_palette_name, name);
        return;
    case Code::too_many_pixels:
        err_printf(limit_texts().too_many_pixels, name, status.detail.c_str());
        return;
    case Code::scratch_space:
        err_printf(limit_texts().scratch_space, name, status.detail.c_str());
        return;
    case Code::png_without_rows:
        err_printf(png_texts().without_rows, name);
        return;
    case Code::bad_jpeg:
        err_printf(format_texts().bad_jpeg, name);
        return;
    case Code::cmyk_jpeg:
        err_printf(format_texts().cmyk_jpeg, name);
        return;
    case Code::unsupported_jpeg:
        err_printf(format_texts().unsupported_jpeg, name);
        return;
    case Code::bad_pnm:
        err_printf(format_texts().bad_pnm, name);
        return;
    case Code::no_alpha_slot:
        err_write(alpha_texts_for(err_texts()).no_slot);
        return;
    case Code::bad_picture:
    case Code::internal_error:
    case Code::not_png:
    case Code::cancelled:       // the command line's progress never cancels
    case Code::bad_census:      // the command line reads no census bytes
    case Code::census_mismatch: // and counts every picture alike
        break;
    }
    err_write(err_texts().internal_error);
}

} // namespace vexa
