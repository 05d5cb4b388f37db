// SPDX-License-Identifier: MIT
// The C interface: handles over the library's own objects. Nothing thrown inside crosses it.
#include "api/pal_text.hpp"
#include "api/shared_census.hpp"
#include "formats/file_formats.hpp"
#include "model/run_context.hpp"
#include "platform/streams.hpp"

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

// What the caller's options handle points to: the library's own Options plus the listener that
// hears a run. A run borrows both by reference through CallbackObserver, so the handle must stay
// alive and unchanged until the run returns.
struct vexa_options {
    vexa::Options options;
    vexa_listener listener{}; // size 0: none
    // Passed back to the listener's callbacks as it is. vexa_options_copy copies this pointer, not
    // what it points to, so both handles then share the caller's object.
    void* listener_user = nullptr;
};

// A picture in one of two forms. Over pixels, picture describes memory held by image or by the
// caller, and streamed is null. Over a reader, streamed delivers the rows, and picture has a width
// and height but no pixels. Code that needs pixels must therefore test streamed first, as
// vexa_reduce and vexa_census_add do.
struct vexa_picture {
    vexa::Image image; // the pixels of a picture read from a file; empty over caller's memory
    vexa::Picture picture;
    // A picture over a reader's bytes, read row by row (picture then holds its size only).
    vexa_reader reader{};
    std::string name;
    // Null for a picture over pixels. The source is opened with the address of reader above, so it
    // is declared after reader to be destroyed before it, and a vexa_picture must stay at one
    // address once this is set.
    std::unique_ptr<vexa::RowSource> streamed;
};

// The outcome of vexa_reduce. The pointers given out by vexa_result_palette and
// vexa_result_indices lead straight into these members, so they are valid until vexa_result_free
// and nothing may change the members after the run.
struct vexa_result {
    vexa::Reduced reduced;
    std::string rgb;                   // the palette as red, green, blue triples
    std::vector<vexa::PalEntry> slots; // the palette in slot order, the reserved slots marked
};

struct vexa_census {
    vexa::Census census;
};

// What a failure leaves with the caller, filled in by fail. The texts are its own copies, so it
// can be read after the picture, options or file handle concerned has been freed.
struct vexa_error {
    vexa_status status = VEXA_OK;
    std::string message;
    std::string file;
    // The system's error number as the Status carried it; vexa_error_errno returns it.
    int error_number = 0;
    std::uint32_t line = 0;
    // Filled for too many pixels and for scratch space, and empty otherwise; see fail.
    std::string detail;
};

namespace {

// Two steps are needed: # takes its argument unexpanded, so the outer macro first turns
// VEXA_VERSION_MAJOR into its number and the inner one then quotes that. With one step the text
// would hold the macro's name.
#define VEXA_STRINGIFY_(x) #x
#define VEXA_STRINGIFY(x) VEXA_STRINGIFY_(x)
constexpr const char version_text[] = VEXA_STRINGIFY(VEXA_VERSION_MAJOR) "." VEXA_STRINGIFY(
    VEXA_VERSION_MINOR) "." VEXA_STRINGIFY(VEXA_VERSION_PATCH);

// Maps the library's codes onto the C interface's, whose numbering is separate. There is no
// default label, so a compiler that checks switches over enums can point out a code that was added
// but not mapped. A value that matches no case also ends as VEXA_INTERNAL_ERROR.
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
    case vexa::Code::scratch_space:
        return VEXA_SCRATCH_SPACE;
    case vexa::Code::png_without_rows:
        return VEXA_PNG_WITHOUT_ROWS;
    // These three have no status of their own in the C interface and are reported as an internal
    // error.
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
    // An error is made when the caller passed a place for it and that place holds null. An error
    // already there is neither replaced nor freed, so the caller has to start with a null pointer
    // to receive a new one.
    if (error != nullptr && *error == nullptr) {
        try {
            auto* made = new vexa_error;
            made->status = code;
            made->message = status.message();
            made->file = status.name;
            made->error_number = status.system_error;
            made->line = status.line;
            // The detail of a bad option or palette is in the message already.
            if (code == VEXA_TOO_MANY_PIXELS || code == VEXA_SCRATCH_SPACE) {
                made->detail = status.detail;
            }
            *error = made;
        } catch (const std::bad_alloc&) {
            // The status still says what went wrong.
        }
    }
    return code;
}

// The overload for failures found in this interface itself, which have a C status but no Status.
// It builds a Status so that the message comes from the same code as the library's own failures,
// and then hands over to the other overload.
vexa_status fail(vexa_status code, vexa_error** error) {
    vexa::Status status;
    status.code = vexa::Code::internal_error;
    if (code == VEXA_OUT_OF_MEMORY) {
        status = vexa::out_of_memory();
    } else if (code == VEXA_INVALID_ARGUMENT) {
        // bad_option takes its wording from detail, so the general text for the status is put
        // there.
        status.code = vexa::Code::bad_option;
        status.detail = vexa_status_message(code);
    }
    // The status this returns is dropped: the mapping there and back need not give the same code,
    // since a code without a branch above travels as internal_error. What counts is the code
    // passed in, which is stored in the error and returned.
    fail(status, error);
    if (error != nullptr && *error != nullptr) {
        (*error)->status = code;
    }
    return code;
}

// Entries without slots become the options' palette, when they can be placed as a palette
// text's entries are.
vexa_status set_entries(vexa_options& options, std::vector<vexa::PalEntry> entries) {
    // A palette has at most 256 slots and pal_spec below has room for just as many, so the size is
    // settled before the entries are placed. 257 entries give VEXA_SLOT_BEYOND_SIZE.
    if (entries.size() > 256) {
        return VEXA_SLOT_BEYOND_SIZE;
    }
    // Scratch space: pal_spec and settings are filled to learn whether the entries fit, and are
    // then discarded.
    std::uint32_t pal_spec[256];
    vexa::RunSettings settings;
    if (!vexa::load_pal_spec(entries, pal_spec, settings)) {
        return VEXA_BAD_PALETTE_TEXT;
    }
    // Moved in after the checks, so a refused palette leaves the earlier one in place.
    options.options.pal = std::move(entries);
    return VEXA_OK;
}

// The setters' range check: the value is kept only when it is in range.
vexa_status set_in_range(std::int16_t& field, int value, int low, int high) {
    // Compared as int, before the value is narrowed. 65537 cut to 16 bits would be 1 and could
    // pass for a valid setting.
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
        // -1 is the mark inside Options; callers use 0 for it. Since 0 is caught here, the range
        // check below does not have to admit it.
        options->options.*field = -1;
        return VEXA_OK;
    }
    return set_in_range(options->options.*field, value, low, high);
}

// Stands in for the options' listener when a run has no options. CallbackObserver keeps a
// reference, so this has to be an object that outlives the run and not a temporary. With its size
// 0 and its callbacks null, nothing is called.
const vexa_listener no_listener{};

// Reports the run's progress to the callback and remembers whether it asked to stop; tells
// the options' listener, if any, the listing.
class CallbackObserver final : public vexa::Observer {
  public:
    CallbackObserver(vexa_progress progress, void* user, const vexa_options* options)
        : progress_(progress), user_(user),
          listener_(options == nullptr ? no_listener : options->listener),
          listener_user_(options == nullptr ? nullptr : options->listener_user) {}

    // Whether anything hears of the run, and whether the listener asks for the palette.
    bool listened() const { return progress_ != nullptr || listener_.size != 0; }
    bool hears_palette() const { return listener_.palette != nullptr; }

    // The listener is told first, then the progress callback. The struct passed lives on this
    // stack frame, so a listener that wants to keep it must copy it during the call.
    void output_format(const vexa::OutputFormat& format) override {
        if (listener_.output_format != nullptr) {
            const vexa_output_format told{format.width, format.height, format.bit, format.pal_size,
                                          format.transparent_slot};
            listener_.output_format(listener_user_, &told);
        }
        report(VEXA_PHASE_OUTPUT_FORMAT, 0.0);
    }
    void phase(vexa::Phase phase) override {
        // Converted by number; the static_asserts on vexa::Phase further down fail to compile if
        // the two lists drift apart. A phase is reported at fraction 0 as it starts.
        report(static_cast<vexa_phase>(static_cast<int>(phase)), 0.0);
    }
    void palette_line(const vexa::PaletteLine& line) override {
        if (listener_.palette_line != nullptr) {
            // The fields are filled by position, so their order here must follow the declaration
            // of vexa_palette_line. The kind is converted by number, which the asserts on
            // EntryKind cover.
            const vexa_palette_line told{static_cast<vexa_entry_kind>(static_cast<int>(line.kind)),
                                         line.slot,
                                         line.r,
                                         line.g,
                                         line.b,
                                         line.share,
                                         line.position,
                                         line.list_length,
                                         line.distance};
            listener_.palette_line(listener_user_, &told);
        }
    }
    void rows_started(std::uint32_t rows) override {
        if (listener_.rows_started != nullptr) {
            listener_.rows_started(listener_user_, rows);
        }
    }
    void row_done(std::uint32_t row, std::uint32_t rows) override {
        if (listener_.row_done != nullptr) {
            listener_.row_done(listener_user_, row, rows);
        }
        // Rows count from 0, so the fraction is that of rows completed: with 4 rows, row 0 reports
        // 0.25 and row 3 reports 1.0. The test for 0 keeps the division defined when no row count
        // is given.
        report(VEXA_PHASE_CONVERSION,
               static_cast<double>(row + 1) / static_cast<double>(rows == 0 ? 1 : rows));
    }
    void rows_finished() override {
        if (listener_.rows_finished != nullptr) {
            listener_.rows_finished(listener_user_);
        }
    }
    // The run asks this to find out whether to stop. The answer stays true once the progress
    // callback has returned non-zero.
    bool cancelled() override { return cancelled_; }

    // The finished palette, to the listener that asks for it.
    void palette(const std::vector<vexa::PalEntry>& slots) const {
        if (listener_.palette == nullptr) {
            return;
        }
        std::vector<vexa_palette_entry> told;
        told.reserve(slots.size());
        for (const vexa::PalEntry& entry : slots) {
            told.push_back({entry.color.r, entry.color.g, entry.color.b,
                            static_cast<unsigned char>(entry.reserved ? 1 : 0)});
        }
        listener_.palette(listener_user_, told.data(), told.size());
    }

  private:
    void report(vexa_phase phase, double fraction) {
        // The order of the tests matters: after a request to stop, the progress callback is not
        // called again, even if the run reports a few more steps before it asks cancelled(). The
        // listener's callbacks are not held back by this.
        if (progress_ != nullptr && !cancelled_ && progress_(user_, phase, fraction) != 0) {
            cancelled_ = true;
        }
    }

    vexa_progress progress_;
    void* user_;
    // A reference into the caller's options, or to no_listener; the observer must not outlive
    // either.
    const vexa_listener& listener_;
    void* listener_user_;
    bool cancelled_ = false;
};

// palette_line converts the kind by number, so the two enums have to agree value by value. A
// renumbering on either side stops the build here.
static_assert(static_cast<int>(vexa::EntryKind::plain) == VEXA_ENTRY_PLAIN);
static_assert(static_cast<int>(vexa::EntryKind::frequent_1) == VEXA_ENTRY_FREQUENT_1);
static_assert(static_cast<int>(vexa::EntryKind::frequent_2) == VEXA_ENTRY_FREQUENT_2);
static_assert(static_cast<int>(vexa::EntryKind::dispersed) == VEXA_ENTRY_DISPERSED);

// Tells the listener the palette as the output begins, then passes everything on.
class PaletteTeller final : public vexa::IndexSink {
  public:
    PaletteTeller(vexa::IndexSink& sink, const CallbackObserver& observer,
                  const vexa::Options& options)
        : sink_(sink), observer_(observer), options_(options) {}
    vexa::Status begin(const vexa::OutputFormat& format,
                       const std::vector<vexa::Color>& palette) override {
        // Told before the wrapped sink begins, so the listener has the palette before a byte is
        // written. The options are needed because the bare colours do not say which slots are
        // reserved.
        observer_.palette(vexa::palette_entries(palette, options_));
        return sink_.begin(format, palette);
    }
    vexa::Status write_row(const std::uint8_t* indices) override {
        return sink_.write_row(indices);
    }
    vexa::Status finish() override { return sink_.finish(); }

  private:
    vexa::IndexSink& sink_;
    const CallbackObserver& observer_;
    const vexa::Options& options_;
};

// A result in memory from a run row by row: the rows come in diffusion order.
class ResultSink final : public vexa::IndexSink {
  public:
    ResultSink(vexa::Reduced& reduced, vexa::RowOrder order) : reduced_(reduced), order_(order) {}
    vexa::Status begin(const vexa::OutputFormat& format,
                       const std::vector<vexa::Color>& palette) override {
        reduced_.width = format.width;
        // The format's height can be negative; the result keeps its size and leaves the direction
        // to order.
        reduced_.height =
            static_cast<std::uint32_t>(format.height < 0 ? -format.height : format.height);
        reduced_.order = order_;
        reduced_.bit = format.bit;
        reduced_.palette = palette;
        reduced_.transparent_slot = format.transparent_slot;
        // One byte for each pixel, without padding between rows. Widened to size_t before
        // multiplying: 70000 by 70000 is 4,900,000,000, which would wrap in 32 bits.
        reduced_.indices.assign(std::size_t{reduced_.width} * reduced_.height, 0);
        return {};
    }
    vexa::Status write_row(const std::uint8_t* indices) override {
        // Turns the turn of arrival into the row in memory. For bottom-up order with 3 rows, the
        // first row to arrive goes to row 2, the next to row 1 and the last to row 0; for top-down
        // order the two are equal.
        const std::uint32_t y =
            order_ == vexa::RowOrder::bottom_up ? reduced_.height - 1 - row_ : row_;
        std::memcpy(reduced_.indices.data() + std::size_t{y} * reduced_.width, indices,
                    reduced_.width);
        // Advanced after the copy, because y above is worked out from the rows stored so far.
        ++row_;
        return {};
    }
    vexa::Status finish() override { return {}; }

  private:
    vexa::Reduced& reduced_;
    vexa::RowOrder order_;
    std::uint32_t row_ = 0;
};

// The caller's writer as the bytes' destination: a refusal is the writer's errno.
class WriterBytes final : public vexa::ByteSink {
  public:
    // Keeps a reference to the caller's writer but its own copy of the name. That suits its use
    // inside vexa_reduce_to_writer, where the writer outlasts the call.
    WriterBytes(const vexa_writer& writer, std::string name)
        : writer_(writer), name_(std::move(name)) {}
    vexa::Status write(const std::uint8_t* data, std::size_t size) override {
        // The writer returns 0 when it took the bytes. Another value is passed on as the error
        // number of a system failure under this name, which the caller can then read with
        // vexa_error_errno.
        if (const int refused = writer_.write(writer_.user, data, size); refused != 0) {
            return vexa::system_failure(name_, refused);
        }
        return {};
    }

  private:
    const vexa_writer& writer_;
    std::string name_;
};

// The caller's watch over the temporary file of an output file.
class CallerWatch final : public vexa::TemporaryFileWatch {
  public:
    explicit CallerWatch(const vexa_file_watch& watch) : watch_(watch) {}
    // Both callbacks are optional: a null one is skipped, so a caller may ask to hear of one event
    // and not the other.
    void watch(int folder, const char* name) override {
        if (watch_.watch != nullptr) {
            watch_.watch(watch_.user, folder, name);
        }
    }
    void unwatch() override {
        if (watch_.unwatch != nullptr) {
            watch_.unwatch(watch_.user);
        }
    }

  private:
    // A copy, where WriterBytes keeps a reference: the watch lives as long as the output file,
    // long after the caller's struct may have gone out of scope.
    vexa_file_watch watch_;
};

// The phases, dither kinds and pixel formats cross this interface by a plain cast of their number.
// These asserts make a renumbering on one side a build error instead of a wrong value at run time.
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

// Shared end of the two functions that read an image. It does not catch bad_alloc itself; its
// callers do, around the call.
vexa_status adopt_image(vexa::Expected<vexa::Image> read, vexa_picture** picture,
                        vexa_error** error) {
    if (!read) {
        return fail(read.status(), error);
    }
    auto* made = new vexa_picture;
    // The image is moved into its final place first and the description is taken from there. Taken
    // from read after the move, it would describe an emptied image.
    made->image = std::move(*read);
    made->picture = made->image.picture();
    *picture = made;
    return VEXA_OK;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings as a table, palette texts checked, processors

namespace {

// option_ranges is indexed by vexa_setting. This assert ties its length to the last setting, and
// those below tie the settings to their fields. An entry out of place would otherwise make a
// setter write to a different field without notice.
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
    // Negative numbers are refused as well as those past the end; the size is cast to int so that
    // the comparison is not made unsigned.
    if (setting < 0 || setting >= static_cast<int>(std::size(vexa::option_ranges))) {
        return nullptr;
    }
    return &vexa::option_ranges[setting];
}

// A value that the setting's range check takes (its 0 for "not given" aside).
bool takes(const vexa::OptionRange& range, int value) {
    // The bounds come first because in_range gets the value in 16 bits: 70000 would reach it as
    // 4464. The && stops before the cast for a value outside the bounds.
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

// Gives the bounds from the same table that the setters use. Either pointer may be null when the
// caller wants one bound. For a setting whose zero_unsets is true, the setter also accepts 0,
// which these bounds do not tell.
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

// Parses a palette text without storing it. The results are reset before anything can fail, so
// after a failure entries holds 0 and fault holds either what was found or no fault. It makes no
// vexa_error; what is wrong is told through fault.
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
                // The kind is converted by number; the assert ties the two lists together at
                // no_free_slot.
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

// The number of slots the options' palette reaches: the highest slot taken plus one, gaps
// included. Entries in slots 0, 1 and 7 give 8, not 3. A palette that takes no slot gives 0, as do
// null options.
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
        // The loop runs upward without stopping, so the last slot found taken decides the result.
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

// Packs the version into one number that can be compared: 2.3.4 would give 20304. Minor and patch
// have two decimal digits each, so the order holds as long as both stay below 100.
unsigned vexa_version(void) {
    return VEXA_VERSION_MAJOR * 10000u + VEXA_VERSION_MINOR * 100u + VEXA_VERSION_PATCH;
}

const char* vexa_version_string(void) {
    return version_text;
}

// The texts are string literals: they stay valid for the life of the program and are not to be
// freed. fail uses this for the text of a bad argument, and vexa_error_message for a null error.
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
    case VEXA_SCRATCH_SPACE:
        return "too little free space for a temporary file";
    case VEXA_PNG_WITHOUT_ROWS:
        return "a PNG file cannot hold a picture without rows";
    }
    // Reached for a number that is no vexa_status, which a C caller can pass. There is no default
    // label, so the compiler can still warn of a status without a text.
    return "unknown status";
}

void vexa_error_free(vexa_error* error) {
    delete error;
}

// A null error reads as success here and in the functions below, so a caller can query its error
// pointer without first testing whether one was made.
vexa_status vexa_error_status(const vexa_error* error) {
    return error == nullptr ? VEXA_OK : error->status;
}

// The text belongs to the error and goes with vexa_error_free. For a null error it is the literal
// for VEXA_OK, so the result is not null.
const char* vexa_error_message(const vexa_error* error) {
    return error == nullptr ? vexa_status_message(VEXA_OK) : error->message.c_str();
}

// Null when the failure concerns no named file, which lets the caller tell that case from a name
// without comparing texts.
const char* vexa_error_file(const vexa_error* error) {
    return error == nullptr || error->file.empty() ? nullptr : error->file.c_str();
}

int vexa_error_errno(const vexa_error* error) {
    return error == nullptr ? 0 : error->error_number;
}

uint32_t vexa_error_line(const vexa_error* error) {
    return error == nullptr ? 0 : error->line;
}

// Returns null when there is no memory, as the nothrow form of new does not throw for a failed
// allocation.
vexa_options* vexa_options_new(void) {
    return new (std::nothrow) vexa_options;
}

void vexa_options_free(vexa_options* options) {
    delete options;
}

// An independent copy: palette, settings and listener are duplicated, and later setters on one
// handle do not show in the other. Null comes back both for null options and for lack of memory.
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

// Replaces the palette in the options as a whole. A null or empty text clears it and counts as
// success. On failure the earlier palette stays, because the new entries are moved in as the last
// step.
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
        // The same placing test as in set_entries. vexa_options_palette_span relies on it when it
        // takes the stored palette to be placeable.
        if (!vexa::load_pal_spec(*entries, pal_spec, settings)) {
            return VEXA_BAD_PALETTE_TEXT;
        }
        options->options.pal = std::move(*entries);
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return VEXA_OUT_OF_MEMORY;
    }
}

// The entries come without slot numbers, so set_entries decides whether they can be placed. A
// count of 0 is allowed, with or without an array.
vexa_status vexa_options_set_palette_entries(vexa_options* options,
                                             const vexa_palette_entry* entries, size_t count) {
    if (options == nullptr || (entries == nullptr && count != 0)) {
        return VEXA_INVALID_ARGUMENT;
    }
    // Tested before the vector is made, so an absurd count is refused instead of being turned into
    // an allocation.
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
        // set_entries returns a bare status without a file name. The failure is therefore rebuilt
        // as a Status that carries the path, so that vexa_error_file can name the palette file. Of
        // its two failures one is the size; the other is taken as a bad palette.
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
    // Reset before the arguments are checked, so count is 0 after a failure too.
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

// Converts the caller's entries to the library's own and saves them; the reserved marks go along.
// An empty palette may be passed with a null array.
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
        // A Status tests as true when it reports success; the same form is used below wherever a
        // call returns a Status without a value.
        return written ? VEXA_OK : fail(written, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

// Tests the three values in one loop and stores them in a second, so that a bad third value cannot
// leave the first two changed. The test is takes itself, without the exception that set_setting
// makes for 0.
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
        // The result can be ignored: the options are not null and the values have passed the same
        // range check just above.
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
    // The lower bound also protects the cast below, which would turn -1 into the largest unsigned
    // value.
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
    // Relies on VEXA_DITHER_FS being the lowest kind and VEXA_DITHER_NONE the highest, with no
    // gaps between. A new kind has to be placed inside these bounds or the bounds moved.
    if (options == nullptr || k < VEXA_DITHER_FS || k > VEXA_DITHER_NONE) {
        return VEXA_INVALID_ARGUMENT;
    }
    options->options.dither = static_cast<vexa::Dither>(k);
    return VEXA_OK;
}

// Describes pixels in the caller's memory without copying them, so that memory must stay in place
// until the picture is freed. The palette is copied and may go once this returns.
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
    // A picture's own palette is limited to what one byte can index. It is reported as a bad
    // picture with a text that names the limit, not as a bad argument.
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
        // Valid after the range check above, and right because the asserts on PixelFormat hold the
        // two numberings together. The row order has no such asserts and is translated by
        // comparison.
        p.format = static_cast<vexa::PixelFormat>(format);
        p.order = order == VEXA_TOP_DOWN ? vexa::RowOrder::top_down : vexa::RowOrder::bottom_up;
        p.pixels = static_cast<const std::uint8_t*>(pixels);
        // The palette is packed as three bytes a colour, so palette must hold 3 * palette_colors
        // bytes; colour 2 is read from bytes 6, 7 and 8.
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

// Reads a picture from a file's contents in memory. Null data is allowed when size is 0, and the
// empty input is then left to read_image to judge. name serves as the picture's name and may be
// null.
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

// Null for an index at or past vexa_image_format_count, so a caller may also loop until null.
const char* vexa_image_format_name(size_t index) {
    const auto formats = vexa::file_formats();
    return index < formats.size() ? formats[index].name : nullptr;
}

// Works for both forms of picture: vexa_picture_open_reader copies the size from the source into
// picture, though there are no pixels behind it.
uint32_t vexa_picture_width(const vexa_picture* picture) {
    return picture == nullptr ? 0 : picture->picture.width;
}

uint32_t vexa_picture_height(const vexa_picture* picture) {
    return picture == nullptr ? 0 : picture->picture.height;
}

// Reduces a picture to a result in memory. result is set to null once the arguments are accepted
// and gets the new result as the last step, so the caller holds one only on success; until then
// the unique_ptr frees it on every return.
vexa_status vexa_reduce(const vexa_picture* picture, const vexa_options* options,
                        vexa_progress progress, void* user, vexa_result** result,
                        vexa_error** error) {
    if (picture == nullptr || result == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    *result = nullptr;
    try {
        const vexa::Options defaults;
        // Null options mean a default Options. defaults has to live as long as chosen, which may
        // refer to it, hence a variable of the function's own scope.
        const vexa::Options& chosen = options == nullptr ? defaults : options->options;
        CallbackObserver observer(progress, user, options);
        // Without a progress callback or listener the run gets no observer at all.
        vexa::Observer* told = observer.listened() ? &observer : nullptr;
        auto made = std::make_unique<vexa_result>();
        // Row by row where the picture is read so, or where the listener hears the palette
        // before the rows; else the whole picture at once.
        std::unique_ptr<vexa::RowSource> wrapped;
        // A const picture still gives out its one RowSource, so repeated runs over a streamed
        // picture all read through the same object.
        vexa::RowSource* source = picture->streamed.get();
        if (source == nullptr && observer.hears_palette()) {
            vexa::Expected<std::unique_ptr<vexa::RowSource>> over =
                vexa::picture_source(picture->picture);
            if (!over) {
                return fail(over.status(), error);
            }
            // wrapped owns the temporary source while source points to it, so wrapped must stay
            // declared outside this block.
            wrapped = std::move(*over);
            source = wrapped.get();
        }
        if (source != nullptr) {
            // The row path: rows go from the source through the reduction to PaletteTeller, which
            // tells the listener the palette and passes everything on to ResultSink, which fills
            // made->reduced. The source's order tells ResultSink where a row belongs.
            ResultSink kept(made->reduced, source->info().order);
            PaletteTeller sink(kept, observer, chosen);
            if (vexa::Status status = vexa::reduce(*source, chosen, sink, told); !status) {
                return fail(status, error);
            }
        } else {
            // The whole-picture path is reached when there is no streamed source and no listener
            // for the palette, so leaving out PaletteTeller loses nothing.
            vexa::Expected<vexa::Reduced> reduced = vexa::reduce(picture->picture, chosen, told);
            if (!reduced) {
                return fail(reduced.status(), error);
            }
            made->reduced = std::move(*reduced);
        }
        // Flattened to three bytes a colour, as C callers read it through vexa_result_palette; 16
        // colours make 48 bytes.
        for (const vexa::Color& c : made->reduced.palette) {
            made->rgb.push_back(static_cast<char>(c.r));
            made->rgb.push_back(static_cast<char>(c.g));
            made->rgb.push_back(static_cast<char>(c.b));
        }
        // Worked out now because the result keeps no options, and the options say which slots are
        // reserved. vexa_result_save_palette writes these slots later.
        made->slots = vexa::palette_entries(made->reduced.palette, chosen);
        *result = made.release();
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

// colors receives the number of colours, not of bytes: the array behind the pointer is three times
// as long. The memory belongs to the result.
const unsigned char* vexa_result_palette(const vexa_result* result, size_t* colors) {
    if (colors != nullptr) {
        *colors = result == nullptr ? 0 : result->reduced.palette.size();
    }
    return result == nullptr ? nullptr : reinterpret_cast<const unsigned char*>(result->rgb.data());
}

const unsigned char* vexa_result_indices(const vexa_result* result) {
    return result == nullptr ? nullptr : result->reduced.indices.data();
}

// -1 for a null result, since 0 is a slot that could be meant.
int vexa_result_transparent_slot(const vexa_result* result) {
    return result == nullptr ? -1 : result->reduced.transparent_slot;
}

// Encodes the result as a BMP in memory that the caller frees with vexa_free. Another format is
// refused as a bad argument. data and size are cleared first, so after a failure the caller finds
// null and 0.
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
        // An empty vector is encode_bmp's way of failing here and is reported as lack of memory;
        // it also keeps hand_out from being asked for 0 bytes.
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
    // Saves the slots stored by vexa_reduce and not the bare colours, so the reserved marks are
    // available to the palette file.
    try {
        const vexa::Status written = vexa::save_palette_file(result->slots, path);
        return written ? VEXA_OK : fail(written, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

// For the memory from vexa_result_write_memory and vexa_census_serialise, which hand_out takes
// from malloc. Null is allowed, as std::free ignores it. The handles have free functions of their
// own.
void vexa_free(void* data) {
    std::free(data);
}

vexa_census* vexa_census_new(void) {
    // A try instead of the nothrow new in vexa_options_new: it also catches a failed allocation
    // while the Census itself is being built.
    try {
        return new vexa_census;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void vexa_census_free(vexa_census* census) {
    delete census;
}

// Counts one picture into the census; call it once for each picture that is to share a palette. A
// streamed picture is read through its own source, and for one over pixels a source is made that
// lasts for this call.
vexa_status vexa_census_add(vexa_census* census, const vexa_picture* picture,
                            const vexa_options* options, vexa_error** error) {
    if (census == nullptr || picture == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        const vexa::Options defaults;
        const vexa::Options& chosen = options == nullptr ? defaults : options->options;
        if (picture->streamed != nullptr) {
            const vexa::Status added = census->census.add(*picture->streamed, chosen);
            return added ? VEXA_OK : fail(added, error);
        }
        vexa::Expected<std::unique_ptr<vexa::RowSource>> source =
            vexa::picture_source(picture->picture);
        if (!source) {
            return fail(source.status(), error);
        }
        const vexa::Status added = census->census.add(**source, chosen);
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

// hand_out copies the bytes to memory that the caller frees with vexa_free; the result can be read
// back with vexa_census_deserialise.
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
        // Gives deserialise a real address when there is nothing to read, as data may then be
        // null. The size passed is still 0, so the byte itself is not part of the input.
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

// Builds a palette from what has been counted and leaves the census as it is. count tells how many
// entries there are even when capacity is smaller, so a first call with capacity 0 can ask for the
// size; the palette is built anew in each call.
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

// ------------------------------------------------------------------------------------------
// Streaming in and out, the listing, and the output file

struct vexa_output_file {
    std::string name;
    // out is given a plain pointer to this watch. Members are destroyed in reverse order, so
    // declaring watch before out keeps it alive while out is torn down, when it may still be
    // called.
    std::unique_ptr<CallerWatch> watch;
    vexa::OutStream out;
};

// An empty text, not null, for a null error and for failures that have no detail.
const char* vexa_error_detail(const vexa_error* error) {
    return error == nullptr ? "" : error->detail.c_str();
}

// Opens a picture whose rows are fetched through the caller's read_at as they are needed. The
// vexa_reader struct is copied and may go after this call, but its user pointer and what lies
// behind it must last until the picture is freed.
vexa_status vexa_picture_open_reader(const vexa_reader* reader, const char* name,
                                     uint64_t max_pixels, vexa_picture** picture,
                                     vexa_error** error) {
    if (picture != nullptr) {
        *picture = nullptr;
    }
    if (reader == nullptr || reader->read_at == nullptr || picture == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        // Made on the heap before the source is opened, because the source is given the address of
        // made->reader. Releasing the unique_ptr at the end hands on the same object, so the
        // address stays right.
        auto made = std::make_unique<vexa_picture>();
        made->reader = *reader;
        made->name = name == nullptr ? "" : name;
        // The source reads through the picture's own copy of the reader.
        vexa::Expected<std::unique_ptr<vexa::RowSource>> source = vexa::open_reader_source(
            [](void* user, std::uint64_t offset, void* to, std::size_t least,
               std::size_t most) -> std::int64_t {
                const auto* kept = static_cast<const vexa_reader*>(user);
                return kept->read_at(kept->user, offset, to, least, most);
            },
            &made->reader, made->name, max_pixels);
        if (!source) {
            return fail(source.status(), error);
        }
        made->streamed = std::move(*source);
        // The size is copied so that vexa_picture_width and vexa_picture_height need not know
        // about sources. The pixels stay unset.
        made->picture.width = made->streamed->info().width;
        made->picture.height = made->streamed->info().height;
        *picture = made.release();
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

// Picks a format for vexa_reduce_to_writer from a file name. A null name, and a name whose output
// format is not called PNG, both give BMP.
vexa_file_format vexa_format_for_name(const char* name) {
    if (name == nullptr) {
        return VEXA_FILE_BMP;
    }
    return std::strcmp(vexa::output_format(name).name, "PNG") == 0 ? VEXA_FILE_PNG : VEXA_FILE_BMP;
}

// Reduces a picture and sends the encoded file to the caller's writer as it is made, without
// keeping a result. If the run fails or is cancelled midway, the writer may already have received
// part of the file, which the caller then has to discard.
vexa_status vexa_reduce_to_writer(const vexa_picture* picture, const vexa_options* options,
                                  vexa_file_format format, const vexa_writer* writer,
                                  const char* name, vexa_progress progress, void* user,
                                  vexa_error** error) {
    if (picture == nullptr || writer == nullptr || writer->write == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    // A C caller may pass any int: it is read as one, not trusted to be a format.
    static_assert(sizeof format == sizeof(int));
    int f = 0;
    std::memcpy(&f, &format, sizeof f);
    // An unknown number becomes an empty name, which is meant to match no format in the table
    // below and so ends as a bad argument.
    const char* wanted = f == VEXA_FILE_BMP ? "BMP" : f == VEXA_FILE_PNG ? "PNG" : "";
    const vexa::FileFormat* file_format = nullptr;
    for (const vexa::FileFormat& known : vexa::file_formats()) {
        // A format without a sink can be read but not written, so a matching name alone is not
        // enough. file_format points into the table, which therefore has to outlive this loop.
        if (std::strcmp(known.name, wanted) == 0 && known.sink != nullptr) {
            file_format = &known;
        }
    }
    if (file_format == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        const std::string file = name == nullptr ? "" : name;
        std::unique_ptr<vexa::RowSource> wrapped;
        vexa::RowSource* source = picture->streamed.get();
        if (source == nullptr) {
            vexa::Expected<std::unique_ptr<vexa::RowSource>> made =
                vexa::picture_source(picture->picture);
            if (!made) {
                return fail(made.status(), error);
            }
            wrapped = std::move(*made);
            source = wrapped.get();
        }
        // Refused before anyone hears of the run, as the sink would refuse it at its start.
        if (file_format->takes != nullptr) {
            // Asked with the source's height before the observer and the writer come into play, so
            // a refusal here leaves the writer without a single byte.
            if (vexa::Status status = file_format->takes(source->info().height, file); !status) {
                return fail(status, error);
            }
        }
        const vexa::Options defaults;
        const vexa::Options& chosen = options == nullptr ? defaults : options->options;
        CallbackObserver observer(progress, user, options);
        // The order of these locals is the order of dependence: file_sink writes into bytes, and
        // sink refers to file_sink and observer. They are destroyed in reverse, so none is left
        // referring to something gone.
        WriterBytes bytes(*writer, file);
        std::unique_ptr<vexa::IndexSink> file_sink = file_format->sink(bytes, file);
        PaletteTeller sink(*file_sink, observer, chosen);
        const vexa::Status status =
            vexa::reduce(*source, chosen, sink, observer.listened() ? &observer : nullptr);
        return status ? VEXA_OK : fail(status, error);
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

// Stores a copy of the listener, so the caller's struct may go after the call, while user must
// stay valid for the runs. A null listener removes the one set before.
vexa_status vexa_options_set_listener(vexa_options* options, const vexa_listener* listener,
                                      void* user) {
    // size is the caller's statement of how long its struct is. One too short to contain the size
    // field itself cannot be genuine and is refused before anything is changed.
    if (options == nullptr || (listener != nullptr && listener->size < sizeof listener->size)) {
        return VEXA_INVALID_ARGUMENT;
    }
    // Zeroed first, so that callbacks beyond the end of a shorter struct are null and are skipped.
    // If this library's struct had 64 bytes and the caller's 48, the first 48 would be copied and
    // the last 16 stay zero.
    options->listener = vexa_listener{};
    options->listener_user = user;
    if (listener != nullptr) {
        // A caller built against a shorter struct has the fields it knows; a longer one, those
        // this library knows.
        std::memcpy(&options->listener, listener,
                    listener->size < sizeof(vexa_listener) ? listener->size
                                                           : sizeof(vexa_listener));
        // From here on size describes the stored copy, not the caller's struct. CallbackObserver
        // also takes a non-zero size as the sign that a listener is set.
        options->listener.size = sizeof(vexa_listener);
    }
    return VEXA_OK;
}

// Opens a file to be written with vexa_output_file_write, finished with vexa_output_file_commit
// and released with vexa_output_file_free. The watch is optional and is copied; its user pointer
// must last as long as the file.
vexa_status vexa_output_file_open(const char* path, const vexa_file_watch* watch,
                                  vexa_output_file** file, vexa_error** error) {
    if (file != nullptr) {
        *file = nullptr;
    }
    if (path == nullptr || file == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    try {
        auto made = std::make_unique<vexa_output_file>();
        made->name = path;
        if (watch != nullptr) {
            made->watch = std::make_unique<CallerWatch>(*watch);
        }
        if (!made->out.open(made->name.c_str(), made->watch.get())) {
            // A failed open leaves its reason in errno, so no other call may be put between the
            // two. The later functions ask the stream for its error instead.
            return fail(vexa::system_failure(made->name, errno), error);
        }
        *file = made.release();
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return fail(VEXA_OUT_OF_MEMORY, error);
    }
}

vexa_status vexa_output_file_write(vexa_output_file* file, const void* data, size_t size,
                                   vexa_error** error) {
    if (file == nullptr || (data == nullptr && size != 0)) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    if (!file->out.write(static_cast<const std::uint8_t*>(data), size)) {
        return fail(vexa::system_failure(file->name, file->out.error()), error);
    }
    return VEXA_OK;
}

// Closing can fail even when the writes before it succeeded, so the output counts as complete only
// when this returns VEXA_OK. The handle is not released here; vexa_output_file_free is still due,
// after a failure too.
vexa_status vexa_output_file_commit(vexa_output_file* file, vexa_error** error) {
    if (file == nullptr) {
        return fail(VEXA_INVALID_ARGUMENT, error);
    }
    if (!file->out.close()) {
        return fail(vexa::system_failure(file->name, file->out.error()), error);
    }
    return VEXA_OK;
}

void vexa_output_file_free(vexa_output_file* file) {
    delete file;
}

// Returns the descriptor that standard_descriptor_named finds for the path. -1 stands for a null
// path and for lack of memory, as this function has no other way to report a failure.
int vexa_output_channel(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    try {
        return vexa::standard_descriptor_named(path);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

} // extern "C"
