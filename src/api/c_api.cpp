// SPDX-License-Identifier: MIT
// The C interface: handles over the library's own objects. Nothing thrown inside crosses it.
#include "api/pal_text.hpp"
#include "api/shared_census.hpp"
#include "formats/file_formats.hpp"
#include "model/run_context.hpp"

#include <vexa/vexa.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/option_ranges.hpp"
#include "platform/cores.hpp"

#if defined(VEXA_HAVE_PNG)
#include "png/png_palette.hpp"
#endif

struct vexa_options {
    vexa::Options options;
};

struct vexa_picture {
    vexa::Image image; // the pixels of a picture read from a file; empty over caller's memory
    vexa::Picture picture;
};

struct vexa_result {
    vexa::Reduced reduced;
    std::string rgb;                   // the palette as red, green, blue triples
    std::vector<vexa::PalEntry> slots; // the palette in slot order, the reserved slots marked
};

struct vexa_census {
    vexa::Census census;
};

struct vexa_error {
    vexa_status status = VEXA_OK;
    std::string message;
    std::string file;
    int error_number = 0;
    std::uint32_t line = 0;
};

namespace {

#define VEXA_STRINGIFY_(x) #x
#define VEXA_STRINGIFY(x) VEXA_STRINGIFY_(x)
constexpr const char version_text[] = VEXA_STRINGIFY(VEXA_VERSION_MAJOR) "." VEXA_STRINGIFY(
    VEXA_VERSION_MINOR) "." VEXA_STRINGIFY(VEXA_VERSION_PATCH);

vexa_status status_of(vexa::Code code) {
    switch (code) {
    case vexa::Code::ok:
        return VEXA_OK;
    case vexa::Code::bad_option:
        return VEXA_INVALID_ARGUMENT;
    case vexa::Code::bad_pal:
        return VEXA_BAD_PALETTE_TEXT;
    case vexa::Code::system_error:
        return VEXA_SYSTEM_ERROR;
    case vexa::Code::not_bmp:
        return VEXA_NOT_BMP;
    case vexa::Code::unsupported_bmp:
        return VEXA_UNSUPPORTED_BMP;
    case vexa::Code::compressed_bmp:
        return VEXA_COMPRESSED_BMP;
    case vexa::Code::pixel_data_short:
        return VEXA_DATA_SHORT;
    case vexa::Code::bad_picture:
        return VEXA_BAD_PICTURE;
    case vexa::Code::too_few_usable:
        return VEXA_TOO_FEW_USABLE;
    case vexa::Code::slot_beyond_size:
        return VEXA_SLOT_BEYOND_SIZE;
    case vexa::Code::out_of_memory:
        return VEXA_OUT_OF_MEMORY;
    case vexa::Code::bad_png:
        return VEXA_BAD_PNG;
    case vexa::Code::transparent_png:
        return VEXA_TRANSPARENT_PNG;
    case vexa::Code::cancelled:
        return VEXA_CANCELLED;
    case vexa::Code::too_many_pixels:
        return VEXA_TOO_MANY_PIXELS;
    case vexa::Code::bad_jpeg:
        return VEXA_BAD_JPEG;
    case vexa::Code::cmyk_jpeg:
        return VEXA_CMYK_JPEG;
    case vexa::Code::unsupported_jpeg:
        return VEXA_UNSUPPORTED_JPEG;
    case vexa::Code::bad_pnm:
        return VEXA_BAD_PNM;
    case vexa::Code::no_alpha_slot:
        return VEXA_NO_ALPHA_SLOT;
    case vexa::Code::bad_palette_file:
        return VEXA_BAD_PALETTE_FILE;
    case vexa::Code::empty_palette:
        return VEXA_EMPTY_PALETTE;
    case vexa::Code::not_regular_file:
        return VEXA_NOT_REGULAR_FILE;
    case vexa::Code::palette_too_big:
        return VEXA_PALETTE_TOO_BIG;
    case vexa::Code::bad_palette_name:
        return VEXA_BAD_PALETTE_NAME;
    case vexa::Code::bad_census:
        return VEXA_BAD_CENSUS;
    case vexa::Code::census_mismatch:
        return VEXA_CENSUS_MISMATCH;
    case vexa::Code::scratch_space:    // the command line's spooling, not the library's
    case vexa::Code::png_without_rows: // the command line's PNG output
    case vexa::Code::same_file:
    case vexa::Code::not_png:
    case vexa::Code::internal_error:
        break;
    }
    return VEXA_INTERNAL_ERROR;
}

// Hands the failure to the caller when asked to, and returns its status.
vexa_status fail(const vexa::Status& status, vexa_error** error) {
    const vexa_status code = status_of(status.code);
    if (error != nullptr && *error == nullptr) {
        try {
            auto* made = new vexa_error;
            made->status = code;
            made->message = status.message();
            made->file = status.name;
            made->error_number = status.system_error;
            made->line = status.line;
            *error = made;
        } catch (const std::bad_alloc&) {
            // The status still says what went wrong.
        }
    }
    return code;
}

vexa_status fail(vexa_status code, vexa_error** error) {
    vexa::Status status;
    status.code = vexa::Code::internal_error;
    if (code == VEXA_OUT_OF_MEMORY) {
        status = vexa::out_of_memory();
    } else if (code == VEXA_INVALID_ARGUMENT) {
        status.code = vexa::Code::bad_option;
        status.detail = vexa_status_message(code);
    }
    fail(status, error);
    if (error != nullptr && *error != nullptr) {
        (*error)->status = code;
    }
    return code;
}

// Entries without slots become the options' palette, when they can be placed as a palette
// text's entries are.
vexa_status set_entries(vexa_options& options, std::vector<vexa::PalEntry> entries) {
    if (entries.size() > 256) {
        return VEXA_SLOT_BEYOND_SIZE;
    }
    std::uint32_t pal_spec[256];
    vexa::RunSettings settings;
    if (!vexa::load_pal_spec(entries, pal_spec, settings)) {
        return VEXA_BAD_PALETTE_TEXT;
    }
    options.options.pal = std::move(entries);
    return VEXA_OK;
}

// The setters' range check: the value is kept only when it is in range.
vexa_status set_in_range(std::int16_t& field, int value, int low, int high) {
    if (value < low || value > high) {
        return VEXA_INVALID_ARGUMENT;
    }
    field = static_cast<std::int16_t>(value);
    return VEXA_OK;
}

// An unset value (0) stands for the C++ options' "not given" mark.
vexa_status set_or_unset(vexa_options* options, std::int16_t vexa::Options::*field, int value,
                         int low, int high) {
    if (options == nullptr) {
        return VEXA_INVALID_ARGUMENT;
    }
    if (value == 0) {
        options->options.*field = -1;
        return VEXA_OK;
    }
    return set_in_range(options->options.*field, value, low, high);
}

// Reports the run's progress to the callback and remembers whether it asked to stop.
class CallbackObserver final : public vexa::Observer {
  public:
    CallbackObserver(vexa_progress progress, void* user) : progress_(progress), user_(user) {}

    void output_format(const vexa::OutputFormat& /*format*/) override {
        report(VEXA_PHASE_OUTPUT_FORMAT, 0.0);
    }
    void phase(vexa::Phase phase) override {
        report(static_cast<vexa_phase>(static_cast<int>(phase)), 0.0);
    }
    void row_done(std::uint32_t row, std::uint32_t rows) override {
        report(VEXA_PHASE_CONVERSION,
               static_cast<double>(row + 1) / static_cast<double>(rows == 0 ? 1 : rows));
    }
    bool cancelled() override { return cancelled_; }

  private:
    void report(vexa_phase phase, double fraction) {
        if (!cancelled_ && progress_(user_, phase, fraction) != 0) {
            cancelled_ = true;
        }
    }

    vexa_progress progress_;
    void* user_;
    bool cancelled_ = false;
};

static_assert(static_cast<int>(vexa::Phase::output_format) == VEXA_PHASE_OUTPUT_FORMAT);
static_assert(static_cast<int>(vexa::Phase::census) == VEXA_PHASE_CENSUS);
static_assert(static_cast<int>(vexa::Phase::dispersed_centroids) == VEXA_PHASE_DISPERSED_CENTROIDS);
static_assert(static_cast<int>(vexa::Phase::conversion) == VEXA_PHASE_CONVERSION);
static_assert(static_cast<int>(vexa::Dither::fs) == VEXA_DITHER_FS);
static_assert(static_cast<int>(vexa::Dither::serpentine) == VEXA_DITHER_SERPENTINE);
static_assert(static_cast<int>(vexa::Dither::ordered) == VEXA_DITHER_ORDERED);
static_assert(static_cast<int>(vexa::Dither::none) == VEXA_DITHER_NONE);
static_assert(static_cast<int>(vexa::PixelFormat::rgb8) == VEXA_RGB8);
static_assert(static_cast<int>(vexa::PixelFormat::bgr8) == VEXA_BGR8);
static_assert(static_cast<int>(vexa::PixelFormat::index1) == VEXA_INDEX1);
static_assert(static_cast<int>(vexa::PixelFormat::index4) == VEXA_INDEX4);
static_assert(static_cast<int>(vexa::PixelFormat::index8) == VEXA_INDEX8);
static_assert(static_cast<int>(vexa::PixelFormat::rgba8) == VEXA_RGBA8);

vexa_status adopt_image(vexa::Expected<vexa::Image> read, vexa_picture** picture,
                        vexa_error** error) {
    if (!read) {
        return fail(read.status(), error);
    }
    auto* made = new vexa_picture;
    made->image = std::move(*read);
    made->picture = made->image.picture();
    *picture = made;
    return VEXA_OK;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings as a table, palette texts checked, processors

namespace {

static_assert(std::size(vexa::option_ranges) == VEXA_SETTING_ALPHA_THRESHOLD + 1);
static_assert(vexa::option_ranges[VEXA_SETTING_BITS].field == &vexa::Options::bit);
static_assert(vexa::option_ranges[VEXA_SETTING_COLORS].field == &vexa::Options::psiz);
static_assert(vexa::option_ranges[VEXA_SETTING_LUMINANCE_WEIGHT].field == &vexa::Options::y);
static_assert(vexa::option_ranges[VEXA_SETTING_RED_GREEN_WEIGHT].field == &vexa::Options::r);
static_assert(vexa::option_ranges[VEXA_SETTING_BLUE_YELLOW_WEIGHT].field == &vexa::Options::b);
static_assert(vexa::option_ranges[VEXA_SETTING_FREQUENCY_FACTOR].field == &vexa::Options::f);
static_assert(vexa::option_ranges[VEXA_SETTING_SECOND_PASS_DIVISOR].field == &vexa::Options::l);
static_assert(vexa::option_ranges[VEXA_SETTING_DITHER_STRENGTH].field == &vexa::Options::s);
static_assert(vexa::option_ranges[VEXA_SETTING_ALPHA_THRESHOLD].field == &vexa::Options::alpha);

// Reads a C caller's enum as the int it may be, not trusting it to be one of the values.
template <typename Enum> int enum_value(Enum value) {
    static_assert(sizeof value == sizeof(int));
    int k = 0;
    std::memcpy(&k, &value, sizeof k);
    return k;
}

// The setting a vexa_setting value names, or null.
const vexa::OptionRange* setting_range(int setting) {
    if (setting < 0 || setting >= static_cast<int>(std::size(vexa::option_ranges))) {
        return nullptr;
    }
    return &vexa::option_ranges[setting];
}

// A value that the setting's range check takes (its 0 for "not given" aside).
bool takes(const vexa::OptionRange& range, int value) {
    return value >= range.low && value <= range.high &&
           vexa::in_range(range, static_cast<std::int16_t>(value));
}

// Every numeric setter's check, against the table the reduction checks the options with: the
// value is kept only when the setting takes it.
vexa_status set_setting(vexa_options* options, int setting, int value) {
    const vexa::OptionRange* range = setting_range(setting);
    if (range == nullptr || ((value != 0 || !range->zero_unsets) && !takes(*range, value))) {
        return VEXA_INVALID_ARGUMENT;
    }
    if (range->zero_unsets) {
        return set_or_unset(options, range->field, value, range->low, range->high);
    }
    if (options == nullptr) {
        return VEXA_INVALID_ARGUMENT;
    }
    return set_in_range(options->options.*(range->field), value, range->low, range->high);
}

// A palette file of any format the library reads, an indexed PNG's where it is built with PNG.
vexa::Expected<std::vector<vexa::PalEntry>> read_palette(const char* path) {
#if defined(VEXA_HAVE_PNG)
    return vexa::load_any_palette_file(path);
#else
    return vexa::load_palette_file(path);
#endif
}

} // namespace

extern "C" {

vexa_status vexa_setting_range(vexa_setting setting, int* low, int* high) {
    const vexa::OptionRange* range = setting_range(enum_value(setting));
    if (range == nullptr) {
        return VEXA_INVALID_ARGUMENT;
    }
    if (low != nullptr) {
        *low = range->low;
    }
    if (high != nullptr) {
        *high = range->high;
    }
    return VEXA_OK;
}

vexa_status vexa_options_set_setting(vexa_options* options, vexa_setting setting, int value) {
    return set_setting(options, enum_value(setting), value);
}

vexa_status vexa_palette_text_check(const char* text, size_t* entries, vexa_text_fault* fault) {
    if (entries != nullptr) {
        *entries = 0;
    }
    if (fault != nullptr) {
        *fault = vexa_text_fault{VEXA_TEXT_FAULT_NONE, 0, 0};
    }
    try {
        vexa::PalFault found;
        const vexa::Expected<std::vector<vexa::PalEntry>> read =
            vexa::parse_pal(text == nullptr ? "" : text, found);
        if (!read) {
            if (fault != nullptr) {
                static_assert(static_cast<int>(vexa::PalFault::Kind::no_free_slot) ==
                              VEXA_TEXT_FAULT_NO_FREE_SLOT);
                fault->kind = static_cast<vexa_text_fault_kind>(static_cast<int>(found.kind));
                fault->position = found.position;
                fault->slot = found.slot;
            }
            return status_of(read.status().code);
        }
        if (entries != nullptr) {
            *entries = read->size();
        }
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return VEXA_OUT_OF_MEMORY;
    }
}

int vexa_options_palette_span(const vexa_options* options) {
    if (options == nullptr) {
        return 0;
    }
    std::uint32_t pal_spec[256];
    vexa::RunSettings settings;
    if (!vexa::load_pal_spec(options->options.pal, pal_spec, settings)) {
        return 0; // the setters keep no palette that cannot be placed
    }
    int span = 0;
    for (int slot = 0; slot < 256; ++slot) {
        if ((pal_spec[slot] & vexa::SPEC_FREE) == 0) {
            span = slot + 1;
        }
    }
    return span;
}

unsigned vexa_usable_threads(unsigned limit) {
    return vexa::usable_cores(limit);
}

unsigned vexa_free_threads(unsigned limit) {
    return vexa::free_cores(limit);
}

} // extern "C"

extern "C" {

unsigned vexa_version(void) {
    return VEXA_VERSION_MAJOR * 10000u + VEXA_VERSION_MINOR * 100u + VEXA_VERSION_PATCH;
}

const char* vexa_version_string(void) {
    return version_text;
}

const char* vexa_status_message(vexa_status status) {
    switch (status) {
    case VEXA_OK:
        return "no error";
    case VEXA_INVALID_ARGUMENT:
        return "an argument is missing or out of its range";
    case VEXA_BAD_PALETTE_TEXT:
        return "the palette text cannot be used";
    case VEXA_SYSTEM_ERROR:
        return "a file could not be opened, read or written";
    case VEXA_NOT_BMP:
        return "not a BMP, PNG, JPEG or PNM file";
    case VEXA_UNSUPPORTED_BMP:
        return "a BMP file of a kind that is not supported";
    case VEXA_COMPRESSED_BMP:
        return "a compressed BMP file";
    case VEXA_DATA_SHORT:
        return "the picture data is incomplete";
    case VEXA_BAD_PICTURE:
        return "the picture cannot be used";
    case VEXA_TOO_FEW_USABLE:
        return "fewer than two palette entries are usable";
    case VEXA_SLOT_BEYOND_SIZE:
        return "a palette slot lies beyond the palette size";
    case VEXA_OUT_OF_MEMORY:
        return "out of memory";
    case VEXA_INTERNAL_ERROR:
        return "an internal check failed";
    case VEXA_BAD_PNG:
        return "a damaged or unsupported PNG file";
    case VEXA_TRANSPARENT_PNG:
        return "a PNG file with transparent pixels is not supported";
    case VEXA_CANCELLED:
        return "cancelled";
    case VEXA_TOO_MANY_PIXELS:
        return "the picture has more pixels than the limit";
    case VEXA_BAD_JPEG:
        return "a damaged JPEG file";
    case VEXA_CMYK_JPEG:
        return "a JPEG file of CMYK colours is not supported";
    case VEXA_UNSUPPORTED_JPEG:
        return "a JPEG file of a kind that is not supported";
    case VEXA_BAD_PNM:
        return "a damaged PNM file";
    case VEXA_NO_ALPHA_SLOT:
        return "no palette slot is left for the transparent pixels: reserve one with x";
    case VEXA_BAD_PALETTE_FILE:
        return "not a palette file that can be read";
    case VEXA_EMPTY_PALETTE:
        return "the palette file holds no colours";
    case VEXA_NOT_REGULAR_FILE:
        return "not a regular file";
    case VEXA_PALETTE_TOO_BIG:
        return "a text palette file is read up to 1 MiB";
    case VEXA_BAD_PALETTE_NAME:
        return "the extension names no palette format (.gpl, .pal, .act, .hex, .txt)";
    case VEXA_BAD_CENSUS:
        return "not a census that can be read: foreign, of another version, cut short or damaged";
    case VEXA_CENSUS_MISMATCH:
        return "the census was counted with another alpha threshold";
    }
    return "unknown status";
}

void vexa_error_free(vexa_error* error) {
    delete error;
}

vexa_status vexa_error_status(const vexa_error* error) {
    return error == nullptr ? VEXA_OK : error->status;
}

const char* vexa_error_message(const vexa_error* error) {
    return error == nullptr ? vexa_status_message(VEXA_OK) : error->message.c_str();
}

const char* vexa_error_file(const vexa_error* error) {
    return error == nullptr || error->file.empty() ? nullptr : error->file.c_str();
}

int vexa_error_errno(const vexa_error* error) {
    return error == nullptr ? 0 : error->error_number;
}

uint32_t vexa_error_line(const vexa_error* error) {
    return error == nullptr ? 0 : error->line;
}

vexa_options* vexa_options_new(void) {
    return new (std::nothrow) vexa_options;
}

void vexa_options_free(vexa_options* options) {
    delete options;
}

vexa_options* vexa_options_copy(const vexa_options* options) {
    if (options == nullptr) {
        return nullptr;
    }
    try {
        return new vexa_options(*options);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

vexa_status vexa_options_set_colors(vexa_options* options, int colors) {
    return set_setting(options, VEXA_SETTING_COLORS, colors);
}

vexa_status vexa_options_set_bits(vexa_options* options, int bits) {
    return set_setting(options, VEXA_SETTING_BITS, bits);
}

vexa_status vexa_options_set_system_palette(vexa_options* options, int on) {
    if (options == nullptr) {
        return VEXA_INVALID_ARGUMENT;
    }
    options->options.sysc = on != 0;
    return VEXA_OK;
}

vexa_status vexa_options_set_palette_text(vexa_options* options, const char* text) {
    if (options == nullptr) {
        return VEXA_INVALID_ARGUMENT;
    }
    try {
        if (text == nullptr || *text == '\0') {
            options->options.pal.clear();
            return VEXA_OK;
        }
        vexa::Expected<std::vector<vexa::PalEntry>> entries = vexa::parse_pal(text);
        if (!entries) {
            return status_of(entries.status().code);
        }
        // Entries that cannot be placed (a slot pinned twice) are refused here, not by the run.
        std::uint32_t pal_spec[256];
        vexa::RunSettings settings;
        if (!vexa::load_pal_spec(*entries, pal_spec, settings)) {
            return VEXA_BAD_PALETTE_TEXT;
        }
        options->options.pal = std::move(*entries);
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return VEXA_OUT_OF_MEMORY;
    }
}

vexa_status vexa_options_set_palette_entries(vexa_options* options,
                                             const vexa_palette_entry* entries, size_t count) {
    if (options == nullptr || (entries == nullptr && count != 0)) {
        return VEXA_INVALID_ARGUMENT;
    }
    if (count > 256) {
        return VEXA_SLOT_BEYOND_SIZE;
    }
    try {
        std::vector<vexa::PalEntry> made(count);
        for (std::size_t i = 0; i < count; ++i) {
            made[i].color = vexa::Color{entries[i].r, entries[i].g, entries[i].b};
            made[i].reserved = entries[i].reserved != 0;
        }
        return set_entries(*options, std::move(made));
    } catch (const std::bad_alloc&) {
        return VEXA_OUT_OF_MEMORY;
    }
}

vexa_status vexa_options_load_palette_file(vexa_options* options, const char* path,
                                           vexa_error** error) {
    if (options == nullptr || path == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        vexa::Expected<std::vector<vexa::PalEntry>> entries = read_palette(path);
        if (!entries) {
            return fail(entries.status(), error);
        }
        const vexa_status set = set_entries(*options, std::move(*entries));
        if (set != VEXA_OK) {
            vexa::Status refused;
            refused.code =
                set == VEXA_SLOT_BEYOND_SIZE ? vexa::Code::slot_beyond_size : vexa::Code::bad_pal;
            refused.name = path;
            return fail(refused, error);
        }
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

namespace {

// A copy of bytes in memory of the caller's, which vexa_free frees.
vexa_status hand_out(const std::vector<std::uint8_t>& bytes, void** data, std::size_t* size,
                     vexa_error** error) {
    void* copy = std::malloc(bytes.size());
    if (copy == nullptr) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    *data = copy;
    *size = bytes.size();
    return VEXA_OK;
}

// The first capacity entries into the caller's array, and in count how many there are.
vexa_status copy_entries(const std::vector<vexa::PalEntry>& from, vexa_palette_entry* entries,
                         std::size_t capacity, std::size_t* count) {
    for (std::size_t i = 0; i < from.size() && i < capacity; ++i) {
        const vexa::PalEntry& entry = from[i];
        entries[i] = vexa_palette_entry{entry.color.r, entry.color.g, entry.color.b,
                                        static_cast<unsigned char>(entry.reserved ? 1 : 0)};
    }
    *count = from.size();
    return VEXA_OK;
}

} // namespace

vexa_status vexa_palette_file_read(const char* path, vexa_palette_entry* entries, size_t capacity,
                                   size_t* count, vexa_error** error) {
    if (count != nullptr) {
        *count = 0;
    }
    if (path == nullptr || count == nullptr || (entries == nullptr && capacity != 0)) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        const vexa::Expected<std::vector<vexa::PalEntry>> read = read_palette(path);
        if (!read) {
            return fail(read.status(), error);
        }
        return copy_entries(*read, entries, capacity, count);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

vexa_status vexa_palette_file_write(const char* path, const vexa_palette_entry* entries,
                                    size_t count, vexa_error** error) {
    if (path == nullptr || (entries == nullptr && count != 0)) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        std::vector<vexa::PalEntry> made(count);
        for (std::size_t i = 0; i < count; ++i) {
            made[i].color = vexa::Color{entries[i].r, entries[i].g, entries[i].b};
            made[i].reserved = entries[i].reserved != 0;
        }
        const vexa::Status written = vexa::save_palette_file(made, path);
        return written ? VEXA_OK : fail(written, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

vexa_status vexa_options_set_weights(vexa_options* options, int luminance, int red_green,
                                     int blue_yellow) {
    if (options == nullptr) {
        return VEXA_INVALID_ARGUMENT;
    }
    // All three or none.
    const int settings[] = {VEXA_SETTING_LUMINANCE_WEIGHT, VEXA_SETTING_RED_GREEN_WEIGHT,
                            VEXA_SETTING_BLUE_YELLOW_WEIGHT};
    const int values[] = {luminance, red_green, blue_yellow};
    for (int k = 0; k < 3; ++k) {
        if (!takes(*setting_range(settings[k]), values[k])) {
            return VEXA_INVALID_ARGUMENT;
        }
    }
    for (int k = 0; k < 3; ++k) {
        set_setting(options, settings[k], values[k]);
    }
    return VEXA_OK;
}

vexa_status vexa_options_set_frequency_factor(vexa_options* options, int factor) {
    return set_setting(options, VEXA_SETTING_FREQUENCY_FACTOR, factor);
}

vexa_status vexa_options_set_second_pass_divisor(vexa_options* options, int divisor) {
    return set_setting(options, VEXA_SETTING_SECOND_PASS_DIVISOR, divisor);
}

vexa_status vexa_options_set_dither_strength(vexa_options* options, int tenths) {
    return set_setting(options, VEXA_SETTING_DITHER_STRENGTH, tenths);
}

vexa_status vexa_options_set_quality(vexa_options* options, int on) {
    if (options == nullptr) {
        return VEXA_INVALID_ARGUMENT;
    }
    options->options.quality = on != 0;
    return VEXA_OK;
}

vexa_status vexa_options_set_threads(vexa_options* options, int threads) {
    if (options == nullptr || threads < 0 || threads > 4096) {
        return VEXA_INVALID_ARGUMENT;
    }
    options->options.threads = static_cast<unsigned>(threads);
    return VEXA_OK;
}

vexa_status vexa_options_set_max_pixels(vexa_options* options, uint64_t pixels) {
    if (options == nullptr) {
        return VEXA_INVALID_ARGUMENT;
    }
    options->options.max_pixels = pixels;
    return VEXA_OK;
}

vexa_status vexa_options_set_alpha_threshold(vexa_options* options, int threshold) {
    return set_setting(options, VEXA_SETTING_ALPHA_THRESHOLD, threshold);
}

vexa_status vexa_options_set_dither(vexa_options* options, vexa_dither kind) {
    // A C caller may pass any int: it is read as one, not trusted to be a kind.
    const int k = enum_value(kind);
    if (options == nullptr || k < VEXA_DITHER_FS || k > VEXA_DITHER_NONE) {
        return VEXA_INVALID_ARGUMENT;
    }
    options->options.dither = static_cast<vexa::Dither>(k);
    return VEXA_OK;
}

vexa_status vexa_picture_wrap(const void* pixels, uint32_t width, uint32_t height, ptrdiff_t stride,
                              vexa_pixel_format format, vexa_row_order order,
                              const unsigned char* palette, size_t palette_colors,
                              vexa_picture** picture, vexa_error** error) {
    if (picture == nullptr || (palette == nullptr && palette_colors != 0) ||
        static_cast<int>(format) < VEXA_RGB8 || static_cast<int>(format) > VEXA_RGBA8 ||
        (order != VEXA_BOTTOM_UP && order != VEXA_TOP_DOWN)) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    *picture = nullptr;
    if (palette_colors > 256) {
        vexa::Status status = vexa::failure(vexa::Code::bad_picture, "at most 256 colours");
        return fail(status, error);
    }
    try {
        auto* made = new vexa_picture;
        vexa::Picture& p = made->picture;
        p.width = width;
        p.height = height;
        p.stride = stride;
        p.format = static_cast<vexa::PixelFormat>(format);
        p.order = order == VEXA_TOP_DOWN ? vexa::RowOrder::top_down : vexa::RowOrder::bottom_up;
        p.pixels = static_cast<const std::uint8_t*>(pixels);
        for (std::size_t i = 0; i < palette_colors; ++i) {
            p.palette.push_back(
                vexa::Color{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
        }
        *picture = made;
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

vexa_status vexa_picture_read_file(const char* path, vexa_picture** picture, vexa_error** error) {
    if (path == nullptr || picture == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    *picture = nullptr;
    try {
        return adopt_image(vexa::read_image_file(path), picture, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

vexa_status vexa_picture_read_memory(const void* data, size_t size, const char* name,
                                     vexa_picture** picture, vexa_error** error) {
    if ((data == nullptr && size != 0) || picture == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    *picture = nullptr;
    try {
        return adopt_image(vexa::read_image(static_cast<const std::uint8_t*>(data), size,
                                            name == nullptr ? std::string() : std::string(name)),
                           picture, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

void vexa_picture_free(vexa_picture* picture) {
    delete picture;
}

size_t vexa_image_format_count(void) {
    return vexa::file_formats().size();
}

const char* vexa_image_format_name(size_t index) {
    const auto formats = vexa::file_formats();
    return index < formats.size() ? formats[index].name : nullptr;
}

uint32_t vexa_picture_width(const vexa_picture* picture) {
    return picture == nullptr ? 0 : picture->picture.width;
}

uint32_t vexa_picture_height(const vexa_picture* picture) {
    return picture == nullptr ? 0 : picture->picture.height;
}

vexa_status vexa_reduce(const vexa_picture* picture, const vexa_options* options,
                        vexa_progress progress, void* user, vexa_result** result,
                        vexa_error** error) {
    if (picture == nullptr || result == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    *result = nullptr;
    try {
        const vexa::Options defaults;
        CallbackObserver observer(progress, user);
        vexa::Expected<vexa::Reduced> reduced =
            vexa::reduce(picture->picture, options == nullptr ? defaults : options->options,
                         progress == nullptr ? nullptr : &observer);
        if (!reduced) {
            return fail(reduced.status(), error);
        }
        auto* made = new vexa_result;
        made->reduced = std::move(*reduced);
        for (const vexa::Color& c : made->reduced.palette) {
            made->rgb.push_back(static_cast<char>(c.r));
            made->rgb.push_back(static_cast<char>(c.g));
            made->rgb.push_back(static_cast<char>(c.b));
        }
        made->slots = vexa::palette_entries(made->reduced.palette,
                                            options == nullptr ? defaults : options->options);
        *result = made;
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

void vexa_result_free(vexa_result* result) {
    delete result;
}

uint32_t vexa_result_width(const vexa_result* result) {
    return result == nullptr ? 0 : result->reduced.width;
}

uint32_t vexa_result_height(const vexa_result* result) {
    return result == nullptr ? 0 : result->reduced.height;
}

int vexa_result_bits(const vexa_result* result) {
    return result == nullptr ? 0 : result->reduced.bit;
}

const unsigned char* vexa_result_palette(const vexa_result* result, size_t* colors) {
    if (colors != nullptr) {
        *colors = result == nullptr ? 0 : result->reduced.palette.size();
    }
    return result == nullptr ? nullptr : reinterpret_cast<const unsigned char*>(result->rgb.data());
}

const unsigned char* vexa_result_indices(const vexa_result* result) {
    return result == nullptr ? nullptr : result->reduced.indices.data();
}

int vexa_result_transparent_slot(const vexa_result* result) {
    return result == nullptr ? -1 : result->reduced.transparent_slot;
}

vexa_status vexa_result_write_memory(const vexa_result* result, vexa_file_format format,
                                     void** data, size_t* size, vexa_error** error) {
    if (data != nullptr) {
        *data = nullptr;
    }
    if (size != nullptr) {
        *size = 0;
    }
    if (result == nullptr || data == nullptr || size == nullptr || format != VEXA_FILE_BMP) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        const std::vector<std::uint8_t> bytes = vexa::encode_bmp(result->reduced);
        if (bytes.empty()) {
            return fail(VEXA_OUT_OF_MEMORY, error);
        }
        return hand_out(bytes, data, size, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

vexa_status vexa_result_write_file(const vexa_result* result, const char* path,
                                   vexa_error** error) {
    if (result == nullptr || path == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        const vexa::Status written = vexa::write_image_file(result->reduced, path);
        return written ? VEXA_OK : fail(written, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

vexa_status vexa_result_save_palette(const vexa_result* result, const char* path,
                                     vexa_error** error) {
    if (result == nullptr || path == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        const vexa::Status written = vexa::save_palette_file(result->slots, path);
        return written ? VEXA_OK : fail(written, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

void vexa_free(void* data) {
    std::free(data);
}

vexa_census* vexa_census_new(void) {
    try {
        return new vexa_census;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void vexa_census_free(vexa_census* census) {
    delete census;
}

vexa_status vexa_census_add(vexa_census* census, const vexa_picture* picture,
                            const vexa_options* options, vexa_error** error) {
    if (census == nullptr || picture == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        const vexa::Options defaults;
        vexa::Expected<std::unique_ptr<vexa::RowSource>> source =
            vexa::picture_source(picture->picture);
        if (!source) {
            return fail(source.status(), error);
        }
        const vexa::Status added =
            census->census.add(**source, options == nullptr ? defaults : options->options);
        return added ? VEXA_OK : fail(added, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

vexa_status vexa_census_merge(vexa_census* census, const vexa_census* other, vexa_error** error) {
    if (census == nullptr || other == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        // Merged from a copy: the census may be merged with itself.
        const vexa::Status merged = census == other
                                        ? census->census.merge(vexa::Census(other->census))
                                        : census->census.merge(other->census);
        return merged ? VEXA_OK : fail(merged, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

uint64_t vexa_census_pixels(const vexa_census* census) {
    return census == nullptr ? 0 : census->census.pixels();
}

vexa_status vexa_census_serialise(const vexa_census* census, void** data, size_t* size,
                                  vexa_error** error) {
    if (data != nullptr) {
        *data = nullptr;
    }
    if (size != nullptr) {
        *size = 0;
    }
    if (census == nullptr || data == nullptr || size == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        const std::vector<std::uint8_t> bytes = census->census.serialise();
        return hand_out(bytes, data, size, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

vexa_status vexa_census_deserialise(const void* data, size_t size, vexa_census** census,
                                    vexa_error** error) {
    if (census != nullptr) {
        *census = nullptr;
    }
    if (census == nullptr || (data == nullptr && size != 0)) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        const std::uint8_t none = 0;
        vexa::Expected<vexa::Census> read = vexa::Census::deserialise(
            size == 0 ? &none : static_cast<const std::uint8_t*>(data), size);
        if (!read) {
            return fail(read.status(), error);
        }
        *census = new vexa_census{std::move(*read)};
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

vexa_status vexa_census_palette(const vexa_census* census, const vexa_options* options,
                                vexa_palette_entry* entries, size_t capacity, size_t* count,
                                vexa_error** error) {
    if (count != nullptr) {
        *count = 0;
    }
    if (census == nullptr || count == nullptr || (entries == nullptr && capacity != 0)) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        const vexa::Options defaults;
        const vexa::Expected<std::vector<vexa::PalEntry>> built =
            census->census.palette(options == nullptr ? defaults : options->options);
        if (!built) {
            return fail(built.status(), error);
        }
        return copy_entries(*built, entries, capacity, count);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

} // extern "C"
