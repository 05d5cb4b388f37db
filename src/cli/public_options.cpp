// SPDX-License-Identifier: MIT
#include "cli/public_options.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

namespace vexa {

namespace {

// An entry as a palette text writes it, so that the text reads back as the same entry.
void append_entry(std::string& text, const PalEntry& entry) {
    // Sixteen bytes are enough for either piece: a 32-bit slot takes at most ten digits, a colon
    // and the terminator, and a colour is six hex digits and the terminator.
    char piece[16];
    // A negative slot means the entry is not pinned, so no prefix is written. Slot 3 with the
    // colour 255, 128, 0 becomes "3:ff8000"; a reserved entry without a slot is just "x".
    if (entry.slot >= 0) {
        std::snprintf(piece, sizeof piece, "%d:", entry.slot);
        text += piece;
    }
    if (entry.reserved) {
        text += 'x';
    } else {
        std::snprintf(piece, sizeof piece, "%02x%02x%02x", entry.color.r, entry.color.g,
                      entry.color.b);
        text += piece;
    }
}

// There is no default label, so a compiler can warn when a new status has no case here. A number
// outside the enumeration matches nothing and leaves through the last return, as
// VEXA_INTERNAL_ERROR does.
Code code_of(vexa_status status) {
    switch (status) {
    case VEXA_OK:
        return Code::ok;
    case VEXA_INVALID_ARGUMENT:
        return Code::bad_option;
    case VEXA_BAD_PALETTE_TEXT:
        return Code::bad_pal;
    case VEXA_SYSTEM_ERROR:
        return Code::system_error;
    case VEXA_NOT_BMP:
        return Code::not_bmp;
    case VEXA_UNSUPPORTED_BMP:
        return Code::unsupported_bmp;
    case VEXA_COMPRESSED_BMP:
        return Code::compressed_bmp;
    case VEXA_DATA_SHORT:
        return Code::pixel_data_short;
    case VEXA_BAD_PICTURE:
        return Code::bad_picture;
    case VEXA_TOO_FEW_USABLE:
        return Code::too_few_usable;
    case VEXA_SLOT_BEYOND_SIZE:
        return Code::slot_beyond_size;
    case VEXA_OUT_OF_MEMORY:
        return Code::out_of_memory;
    case VEXA_BAD_PNG:
        return Code::bad_png;
    case VEXA_TRANSPARENT_PNG:
        return Code::transparent_png;
    case VEXA_CANCELLED:
        return Code::cancelled;
    case VEXA_TOO_MANY_PIXELS:
        return Code::too_many_pixels;
    case VEXA_BAD_JPEG:
        return Code::bad_jpeg;
    case VEXA_CMYK_JPEG:
        return Code::cmyk_jpeg;
    case VEXA_UNSUPPORTED_JPEG:
        return Code::unsupported_jpeg;
    case VEXA_BAD_PNM:
        return Code::bad_pnm;
    case VEXA_NO_ALPHA_SLOT:
        return Code::no_alpha_slot;
    case VEXA_BAD_PALETTE_FILE:
        return Code::bad_palette_file;
    case VEXA_EMPTY_PALETTE:
        return Code::empty_palette;
    case VEXA_NOT_REGULAR_FILE:
        return Code::not_regular_file;
    case VEXA_PALETTE_TOO_BIG:
        return Code::palette_too_big;
    case VEXA_BAD_PALETTE_NAME:
        return Code::bad_palette_name;
    case VEXA_BAD_CENSUS:
        return Code::bad_census;
    case VEXA_CENSUS_MISMATCH:
        return Code::census_mismatch;
    case VEXA_SCRATCH_SPACE:
        return Code::scratch_space;
    case VEXA_PNG_WITHOUT_ROWS:
        return Code::png_without_rows;
    case VEXA_INTERNAL_ERROR:
        break;
    }
    return Code::internal_error;
}

} // namespace

// All setters share one status: after the first failure the remaining ones are skipped, and that
// first failure is what the caller gets. A new setter has to keep the same guard, or it would
// overwrite an earlier failure.
Expected<OptionsHandle> public_options(const Options& options) {
    // The handle owns the object from the start, so each early return below frees it.
    OptionsHandle made(vexa_options_new());
    if (!made) {
        return memory_failure();
    }
    vexa_options* o = made.get();
    // The parser has checked every value; "not given" is what a new object holds already.
    const struct {
        vexa_setting setting;
        std::int16_t value;
        // False leaves the new object's own value in place: a bit of -1 makes no call at all. The
        // frequency factor and the alpha threshold are passed on whatever they hold, as no value
        // of theirs stands for "not given" here.
        bool given;
    } settings[] = {
        {VEXA_SETTING_BITS, options.bit, options.bit != -1},
        {VEXA_SETTING_COLORS, options.psiz, options.psiz != -1},
        {VEXA_SETTING_LUMINANCE_WEIGHT, options.y, options.y != -1},
        {VEXA_SETTING_RED_GREEN_WEIGHT, options.r, options.r != -1},
        {VEXA_SETTING_BLUE_YELLOW_WEIGHT, options.b, options.b != -1},
        {VEXA_SETTING_FREQUENCY_FACTOR, options.f, true},
        {VEXA_SETTING_SECOND_PASS_DIVISOR, options.l, options.l != -1},
        {VEXA_SETTING_DITHER_STRENGTH, options.s, options.s != -1},
        {VEXA_SETTING_ALPHA_THRESHOLD, options.alpha, true},
    };
    vexa_status status = VEXA_OK;
    // The loop runs through the whole table even after a failure; the test on status is what stops
    // further calls.
    for (const auto& s : settings) {
        if (s.given && status == VEXA_OK) {
            status = vexa_options_set_setting(o, s.setting, s.value);
        }
    }
    if (status == VEXA_OK) {
        status = vexa_options_set_system_palette(o, options.sysc ? 1 : 0);
    }
    if (status == VEXA_OK) {
        status = vexa_options_set_quality(o, options.quality ? 1 : 0);
    }
    if (status == VEXA_OK) {
        // The cast carries the number over unchanged, so the values of options.dither must stay
        // equal to those of vexa_dither.
        status = vexa_options_set_dither(o, static_cast<vexa_dither>(options.dither));
    }
    if (status == VEXA_OK) {
        status = vexa_options_set_threads(o, static_cast<int>(options.threads));
    }
    if (status == VEXA_OK) {
        status = vexa_options_set_max_pixels(o, options.max_pixels);
    }
    // Without entries the setter is not called, and the object keeps the palette state it was
    // created with.
    if (status == VEXA_OK && !options.pal.empty()) {
        std::string text;
        for (const PalEntry& entry : options.pal) {
            // The comma goes before each entry but the first. This works because append_entry adds
            // at least one character, so an empty text means that nothing has been written yet: a
            // reserved entry and then a pinned one give "x,3:ff8000".
            if (!text.empty()) {
                text += ',';
            }
            append_entry(text, entry);
        }
        status = vexa_options_set_palette_text(o, text.c_str());
    }
    if (status != VEXA_OK) {
        // Only the status is known at this point, so the result carries a code without a file or
        // detail, except that out of memory becomes memory_failure().
        return status_of(status, nullptr);
    }
    return made;
}

// Starts from the code alone and adds the particulars when there is an error object to read them
// from.
Status status_of(vexa_status status, const vexa_error* error) {
    Status made;
    made.code = code_of(status);
    // Tested before the error object is read, so that running out of memory is reported the same
    // way everywhere, with the name "malloc" and ENOMEM, whatever the error object holds.
    if (made.code == Code::out_of_memory) {
        return memory_failure();
    }
    if (error != nullptr) {
        const char* file = vexa_error_file(error);
        // A failure without a file gives a null pointer, which must not be assigned to a
        // std::string; it becomes an empty name.
        made.name = file == nullptr ? "" : file;
        made.system_error = vexa_error_errno(error);
        made.detail = vexa_error_detail(error);
        made.line = vexa_error_line(error);
    }
    return made;
}

} // namespace vexa
