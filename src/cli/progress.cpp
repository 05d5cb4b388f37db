// SPDX-License-Identifier: MIT
#include "cli/progress.hpp"

#include "cli/alpha_messages.hpp"
#include "cli/console.hpp"
#include "cli/format_messages.hpp"
#include "cli/limit_messages.hpp"
#include "cli/messages.hpp"
#include "cli/palette_messages.hpp"
#include "cli/png_messages.hpp"
#include "cli/public_options.hpp"

#include <cerrno>

namespace vexa {

// Writes a run's progress to standard output and its failure, if there is one, to standard error.
// The ConsoleProgress methods share console_ and remember nothing between calls, so the text
// appears in the order the calls come. progress() turns the start of a phase into a heading
// through phase(), while figures, palette entries and rows arrive through calls of their own. For
// the row bar to line up, rows_started() has to come first, then row_done() for the rows, then
// rows_finished(). report_failure() stands apart from the class and maps a Status to one message.
void ConsoleProgress::output_format(const vexa_output_format& format) {
    console_.out_write(console_.out_texts().head_output_info);
    // The number_lines formats do not depend on the table out_texts() picks; the heading above
    // does. The casts fix the argument type, since a printf-style call converts nothing to suit
    // its format.
    console_.out_printf(number_lines::width_line, static_cast<long>(format.width));
    console_.out_printf(number_lines::height_line, static_cast<long>(format.height));
    console_.out_printf(number_lines::bit_type_line, format.bits);
    console_.out_printf(number_lines::pal_size_line, format.colors);
    // Slot 0 can be the transparent one, so a negative number stands for none.
    if (format.transparent_slot >= 0) {
        console_.out_printf(alpha_texts_for(console_.out_texts()).slot_line,
                            format.transparent_slot);
    }
}

// Leaves heading null for a value without a case, so an unknown phase passes silently.
void ConsoleProgress::phase(vexa_phase phase) {
    const char* heading = nullptr;
    switch (phase) {
    // output_format() writes this phase's heading itself, together with the figures; a heading
    // here would appear twice.
    case VEXA_PHASE_OUTPUT_FORMAT:
        return;
    case VEXA_PHASE_SYSTEM_PALETTE:
        heading = console_.out_texts().head_system_palette;
        break;
    case VEXA_PHASE_OPTIMISED_PALETTE:
        heading = console_.out_texts().head_optimised_palette;
        break;
    case VEXA_PHASE_CENSUS:
        heading = console_.out_texts().head_census;
        break;
    case VEXA_PHASE_SPECIFIED:
        heading = console_.out_texts().head_specified;
        break;
    case VEXA_PHASE_SORT:
        heading = console_.out_texts().head_sort;
        break;
    case VEXA_PHASE_FREQUENT_1:
        heading = console_.out_texts().head_frequent_1;
        break;
    case VEXA_PHASE_FREQUENT_2:
        heading = console_.out_texts().head_frequent_2;
        break;
    case VEXA_PHASE_FREQUENT_CENTROIDS:
        heading = console_.out_texts().head_frequent_centroids;
        break;
    case VEXA_PHASE_DISPERSED:
        heading = console_.out_texts().head_dispersed;
        break;
    case VEXA_PHASE_DISPERSED_CENTROIDS:
        heading = console_.out_texts().head_dispersed_centroids;
        break;
    case VEXA_PHASE_CONVERSION:
        heading = console_.out_texts().head_conversion;
        break;
    }
    if (heading != nullptr) { // a phase of a newer library
        console_.out_write(heading);
    }
}

// The kind decides which fields are passed on. Each format must match its argument list in number,
// order and type, so a change to one needs the same change to the other.
void ConsoleProgress::palette_line(const vexa_palette_line& line) {
    switch (line.kind) {
    case VEXA_ENTRY_PLAIN:
        console_.out_printf(number_lines::entry_line, line.slot, line.r, line.g, line.b);
        break;
    case VEXA_ENTRY_FREQUENT_1:
        console_.out_printf(number_lines::frequent_1_line, line.slot, line.r, line.g, line.b,
                            line.share);
        break;
    case VEXA_ENTRY_FREQUENT_2:
        console_.out_printf(number_lines::frequent_2_line, line.slot, line.r, line.g, line.b,
                            line.share, line.position, line.list_length);
        break;
    case VEXA_ENTRY_DISPERSED:
        console_.out_printf(number_lines::dispersed_line, line.slot, line.r, line.g, line.b,
                            static_cast<unsigned long>(line.distance));
        break;
    }
}

void ConsoleProgress::rows_started(std::uint32_t rows) {
    // One dash stands for 16 rows or a last part of them: 33 rows give (33 + 15) / 16 = 3 dashes,
    // and 0 rows give an empty line.
    for (std::uint32_t dash = 0; dash < (rows + 15u) / 16u; ++dash) {
        console_.out_write("-");
    }
    console_.out_write("\n");
}

void ConsoleProgress::row_done(std::uint32_t row, std::uint32_t /*rows*/) {
    // Counting from 0, rows 0, 16 and 32 of 33 write a star, which makes three under the three
    // dashes.
    if (row % 16 == 0) {
        console_.out_write("*");
    }
    // The stars end no line, so a buffered stream could hold them back until rows_finished().
    console_.out_flush();
}

void ConsoleProgress::rows_finished() {
    console_.out_write("\n");
}

// user must point to the ConsoleProgress itself, as the cast from void* checks nothing.
int ConsoleProgress::progress(void* user, vexa_phase phase, double fraction) {
    // A fraction of 0 marks a phase's start and writes its heading; 0.5 writes nothing. The
    // negated test also takes NaN as a start. A second call with 0 would repeat the heading.
    if (!(fraction > 0.0)) {
        static_cast<ConsoleProgress*>(user)->phase(phase);
    }
    return 0;
}

// Writes the message and returns; ending the run is left to the caller. Cases with a text of their
// own return, and those that break reach the internal error text at the end.
void report_failure(const Console& console, const Status& status) {
    const char* name = status.name.c_str();
    const Texts& t = console.err_texts();
    switch (status.code) {
    case Code::ok:
        return;
    case Code::bad_option:
    case Code::bad_pal:
        console.err_write(t.usage_text);
        return;
    case Code::same_file:
        console.err_write(t.same_file);
        return;
    case Code::system_error:
        console.report_system_error(name, status.system_error);
        return;
    case Code::out_of_memory:
        // Reported as a failed system call with a fixed name and ENOMEM, whatever status.name and
        // status.system_error hold.
        console.report_system_error(number_lines::malloc_name, ENOMEM);
        return;
    case Code::not_bmp:
        console.err_printf(t.not_bmp, name);
        return;
    case Code::unsupported_bmp:
        console.err_printf(t.unsupported_bmp, name);
        return;
    case Code::compressed_bmp:
        console.err_printf(t.compressed_bmp, name);
        return;
    case Code::pixel_data_short:
        console.err_printf(t.pixel_data_short, name);
        return;
    case Code::too_few_usable:
        console.err_write(t.too_few_usable);
        return;
    case Code::slot_beyond_size:
        console.err_write(t.slot_beyond_size);
        return;
    case Code::bad_png:
        console.err_printf(png_texts(t).bad_png, name);
        return;
    case Code::transparent_png:
        console.err_printf(png_texts(t).transparent_png, name);
        return;
    case Code::bad_palette_file:
        if (status.line != 0) {
            console.err_printf(palette_texts(t).bad_palette_line, name,
                               static_cast<unsigned long>(status.line));
        } else {
            console.err_printf(palette_texts(t).bad_palette_file, name);
        }
        return;
    case Code::empty_palette:
        console.err_printf(palette_texts(t).empty_palette, name);
        return;
    case Code::not_regular_file:
        console.err_printf(palette_texts(t).not_regular_file, name);
        return;
    case Code::palette_too_big:
        console.err_printf(palette_texts(t).palette_too_big, name);
        return;
    case Code::bad_palette_name:
        console.err_printf(palette_texts(t).bad_palette_name, name);
        return;
    case Code::too_many_pixels:
        // This text and the scratch space one take status.detail as a second argument, so their
        // formats need two string conversions.
        console.err_printf(limit_texts(t).too_many_pixels, name, status.detail.c_str());
        return;
    case Code::scratch_space:
        console.err_printf(limit_texts(t).scratch_space, name, status.detail.c_str());
        return;
    case Code::png_without_rows:
        console.err_printf(png_texts(t).without_rows, name);
        return;
    case Code::bad_jpeg:
        console.err_printf(format_texts(t).bad_jpeg, name);
        return;
    case Code::cmyk_jpeg:
        console.err_printf(format_texts(t).cmyk_jpeg, name);
        return;
    case Code::unsupported_jpeg:
        console.err_printf(format_texts(t).unsupported_jpeg, name);
        return;
    case Code::bad_pnm:
        console.err_printf(format_texts(t).bad_pnm, name);
        return;
    case Code::no_alpha_slot:
        console.err_write(alpha_texts_for(t).no_slot);
        return;
    case Code::bad_picture:
    case Code::internal_error:
    case Code::not_png:
    case Code::cancelled:       // the command line's progress never cancels
    case Code::bad_census:      // the command line reads no census bytes
    case Code::census_mismatch: // and counts every picture alike
        break;
    }
    // A code without a case ends here too, so a failure is not passed over in silence.
    console.err_write(t.internal_error);
}

} // namespace vexa
