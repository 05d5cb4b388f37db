// SPDX-License-Identifier: MIT
// vexa: colour reduction to a palette of 2 to 64 colours with Floyd-Steinberg error diffusion.
//
// The C++ interface: an inline layer over the C one (vexa/vexa.h), valid C++17, so that a
// program built against it depends only on the C functions of libvexa.so.2. Owners free their
// handle; errors come back as values (Status, Expected); progress goes to an Observer, which
// can cancel the run. Nothing here prints, reads the environment or ends the process.
//
//     vexa::Expected<vexa::Image> image = vexa::read_image_file("in.bmp");
//     if (!image) { /* image.status().message() */ }
//     vexa::Options options;
//     options.set_colors(64);
//     vexa::Expected<vexa::Result> result = vexa::reduce(image->picture(), options);
//     if (result) { result->write_file("out.bmp"); }
//
// Rows in memory always run from the top of the picture down. A picture also says in which
// order the error diffusion visits its rows (RowOrder): a usual BMP stores its bottom row
// first and is diffused from the bottom up, and the result depends on that order.
#pragma once

#include <vexa/vexa.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexa {
// The layer's names carry their own namespace, so that they never meet the definitions that the
// static library holds for its own use under the same plain names.
inline namespace cxx_v2 {

inline constexpr int version_major = VEXA_VERSION_MAJOR;
inline constexpr int version_minor = VEXA_VERSION_MINOR;
inline constexpr int version_patch = VEXA_VERSION_PATCH;

// The library that runs, which may be newer than this header: "major.minor.patch".
inline std::string version_string() {
    return vexa_version_string();
}

// ---------------------------------------------------------------------------------------------
// Status

// The C statuses, value for value.
enum class Code : int {
    ok = VEXA_OK,
    invalid_argument = VEXA_INVALID_ARGUMENT,
    bad_palette_text = VEXA_BAD_PALETTE_TEXT,
    system_error = VEXA_SYSTEM_ERROR,
    not_bmp = VEXA_NOT_BMP,
    unsupported_bmp = VEXA_UNSUPPORTED_BMP,
    compressed_bmp = VEXA_COMPRESSED_BMP,
    data_short = VEXA_DATA_SHORT,
    bad_picture = VEXA_BAD_PICTURE,
    too_few_usable = VEXA_TOO_FEW_USABLE,
    slot_beyond_size = VEXA_SLOT_BEYOND_SIZE,
    out_of_memory = VEXA_OUT_OF_MEMORY,
    internal_error = VEXA_INTERNAL_ERROR,
    bad_png = VEXA_BAD_PNG,
    transparent_png = VEXA_TRANSPARENT_PNG, // no longer returned (see vexa.h)
    cancelled = VEXA_CANCELLED,
    too_many_pixels = VEXA_TOO_MANY_PIXELS,
    bad_jpeg = VEXA_BAD_JPEG,
    cmyk_jpeg = VEXA_CMYK_JPEG,
    unsupported_jpeg = VEXA_UNSUPPORTED_JPEG,
    bad_pnm = VEXA_BAD_PNM,
    no_alpha_slot = VEXA_NO_ALPHA_SLOT,
    // Palette files
    bad_palette_file = VEXA_BAD_PALETTE_FILE,
    empty_palette = VEXA_EMPTY_PALETTE,
    not_regular_file = VEXA_NOT_REGULAR_FILE,
    palette_too_big = VEXA_PALETTE_TOO_BIG,
    bad_palette_name = VEXA_BAD_PALETTE_NAME,
    // Censuses
    bad_census = VEXA_BAD_CENSUS,
    census_mismatch = VEXA_CENSUS_MISMATCH,
    // Streaming in and out
    scratch_space = VEXA_SCRATCH_SPACE,
    png_without_rows = VEXA_PNG_WITHOUT_ROWS,
};

class Status {
  public:
    Status() = default;
    explicit Status(Code code) : code_(code) {}
    // Takes what a vexa_error holds, and frees it.
    static Status adopt(vexa_status code, vexa_error* error) {
        Status status(static_cast<Code>(code));
        if (error != nullptr) {
            status.message_ = vexa_error_message(error);
            const char* file = vexa_error_file(error);
            status.file_ = file == nullptr ? "" : file;
            status.system_error_ = vexa_error_errno(error);
            status.line_ = vexa_error_line(error);
            status.detail_ = vexa_error_detail(error);
            vexa_error_free(error);
        }
        return status;
    }

    Code code() const { return code_; }
    bool ok() const { return code_ == Code::ok; }
    explicit operator bool() const { return ok(); }
    // The file the failure concerns, as the caller named it; may be empty.
    const std::string& file() const { return file_; }
    // errno of a system_error (ENOMEM for out_of_memory), otherwise 0.
    int system_error() const { return system_error_; }
    // The line of a text file the failure concerns (a bad_palette_file), otherwise 0.
    std::uint32_t line() const { return line_; }
    // The pixel limit of a too_many_pixels, the bytes a scratch_space needs; otherwise empty.
    const std::string& detail() const { return detail_; }
    // An English sentence for people, e.g. "in.bmp: not a BMP file".
    std::string message() const {
        return message_.empty() ? vexa_status_message(static_cast<vexa_status>(code_)) : message_;
    }

  private:
    Code code_ = Code::ok;
    std::string message_;
    std::string file_;
    int system_error_ = 0;
    std::uint32_t line_ = 0;
    std::string detail_;
};

// A colour of a palette file; reserved for a slot the file marks reserved.
struct PaletteEntry {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool reserved = false;
};

// Thrown by Expected::value() when there is no value; what() is the status's message.
class BadExpectedAccess : public std::logic_error {
  public:
    explicit BadExpectedAccess(const Status& status)
        : std::logic_error(status.message()), status_(status) {}
    const Status& status() const { return status_; }

  private:
    Status status_;
};

// A value or the status of why there is none. value() is the checked accessor: it throws
// BadExpectedAccess on a failure. operator* and -> do not check; test ok() first.
template <typename T> class Expected {
  public:
    Expected(T value) : value_(std::move(value)) {}         // NOLINT: implicit on purpose
    Expected(Status status) : status_(std::move(status)) {} // NOLINT: implicit on purpose

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() {
        check();
        return *value_;
    }
    const T& value() const {
        check();
        return *value_;
    }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Code::ok when there is a value.
    const Status& status() const { return status_; }

  private:
    void check() const {
        if (!value_) {
            throw BadExpectedAccess(status_);
        }
    }
    std::optional<T> value_;
    Status status_;
};

// A view of count elements that someone else owns.
template <typename T> class View {
  public:
    View() = default;
    View(const T* data, std::size_t size) : data_(data), size_(size) {}
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    const T& operator[](std::size_t i) const { return data_[i]; }

  private:
    const T* data_ = nullptr;
    std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Owners of the C handles

namespace detail {
template <typename Handle, void (*Free)(Handle*)> class Owner {
  public:
    Owner() = default;
    explicit Owner(Handle* handle) : handle_(handle) {}
    Owner(Owner&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owner& operator=(Owner&& other) noexcept {
        if (this != &other) {
            Free(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner() { Free(handle_); }

    Handle* get() const { return handle_; }
    Handle* release() { return std::exchange(handle_, nullptr); }

  private:
    Handle* handle_ = nullptr;
};

// A copy of bytes the library handed out, which are freed even when the copy cannot be made.
inline std::vector<std::uint8_t> take_bytes(void* data, std::size_t size) {
    const std::unique_ptr<void, void (*)(void*)> owned(data, vexa_free);
    const auto* bytes = static_cast<const std::uint8_t*>(owned.get());
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Options

// How a picture is reduced; a new object holds the defaults. Each setter checks its value:
// invalid_argument keeps the setting as it was. Whether the settings fit together is checked
// by reduce().
class Options {
  public:
    Options() : handle_(vexa_options_new()) {
        if (handle_.get() == nullptr) {
            throw std::bad_alloc();
        }
    }
    Options(const Options& other) : handle_(vexa_options_copy(other.handle_.get())) {
        if (handle_.get() == nullptr) {
            throw std::bad_alloc();
        }
    }
    Options& operator=(const Options& other) {
        if (this != &other) {
            Options copy(other);
            handle_ = std::move(copy.handle_);
        }
        return *this;
    }
    Options(Options&&) noexcept = default;
    Options& operator=(Options&&) noexcept = default;

    // 2 to 64 palette colours; 0 leaves the size to the bits, or 16.
    Status set_colors(int colors) { return Status(code(vexa_options_set_colors(get(), colors))); }
    // 1, 4 or 8 bits per output pixel; 0 takes the fewest the colours need.
    Status set_bits(int bits) { return Status(code(vexa_options_set_bits(get(), bits))); }
    // The fixed 16-colour system palette instead of one made for the picture.
    Status set_system_palette(bool on) {
        return Status(code(vexa_options_set_system_palette(get(), on ? 1 : 0)));
    }
    // "[<slot>:]<RRGGBB|RGB|x>[,...]": colours pinned to slots, reserved slots; "" for none.
    // A NUL inside the text is no palette text (the C text would end there): bad_palette_text.
    Status set_palette_text(const std::string& text) {
        if (text.find('\0') != std::string::npos) {
            return Status(Code::bad_palette_text);
        }
        return Status(code(vexa_options_set_palette_text(get(), text.c_str())));
    }
    // 1 to 8 each (6, 4, 4).
    Status set_weights(int luminance, int red_green, int blue_yellow) {
        return Status(code(vexa_options_set_weights(get(), luminance, red_green, blue_yellow)));
    }
    // 0 to 10 (1).
    Status set_frequency_factor(int factor) {
        return Status(code(vexa_options_set_frequency_factor(get(), factor)));
    }
    // 1 to 20; 0 (the default) steps it.
    Status set_second_pass_divisor(int divisor) {
        return Status(code(vexa_options_set_second_pass_divisor(get(), divisor)));
    }
    // 0 to 10 tenths (9).
    Status set_dither_strength(int tenths) {
        return Status(code(vexa_options_set_dither_strength(get(), tenths)));
    }
    // The quality palette build instead of the frequency one.
    Status set_quality(bool on) {
        return Status(code(vexa_options_set_quality(get(), on ? 1 : 0)));
    }
    // 0 to 4096: 0 chooses by the processors that are free. The result never depends on it.
    Status set_threads(int threads) {
        return Status(code(vexa_options_set_threads(get(), threads)));
    }

    // Entries without slot numbers, in order, placed as a palette text's entries without a
    // slot are; they replace any palette text. At most 256 (slot_beyond_size beyond).
    Status set_palette_entries(const std::vector<PaletteEntry>& entries) {
        std::vector<vexa_palette_entry> c(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            c[i] = vexa_palette_entry{entries[i].r, entries[i].g, entries[i].b,
                                      static_cast<unsigned char>(entries[i].reserved ? 1 : 0)};
        }
        return Status(code(vexa_options_set_palette_entries(get(), c.data(), c.size())));
    }
    // The same from a palette file (GIMP, JASC, RIFF, .act, hex lists, indexed BMP, and an
    // indexed PNG where the library has PNG).
    Status load_palette_file(const std::string& path) {
        vexa_error* error = nullptr;
        const vexa_status status = vexa_options_load_palette_file(get(), path.c_str(), &error);
        return status == VEXA_OK ? Status() : Status::adopt(status, error);
    }

    // The most pixels a picture may have; 0: no limit (2^32 by default).
    Status set_max_pixels(std::uint64_t pixels) {
        return Status(code(vexa_options_set_max_pixels(get(), pixels)));
    }
    // 1 to 255 (128 by default): a pixel of rgba8 whose alpha is below it is transparent.
    Status set_alpha_threshold(int threshold) {
        return Status(code(vexa_options_set_alpha_threshold(get(), threshold)));
    }
    // fs (the default), serpentine, ordered or none; set_dither_strength scales the first two
    // and sets the spread of ordered.
    Status set_dither(vexa_dither kind) {
        return Status(code(vexa_options_set_dither(get(), kind)));
    }

    vexa_options* get() const { return handle_.get(); }

  private:
    static Code code(vexa_status status) { return static_cast<Code>(status); }
    detail::Owner<vexa_options, vexa_options_free> handle_;
};

// ---------------------------------------------------------------------------------------------
// Settings as a table, palette texts checked, processors

// The numeric settings, each the one its named setter of Options sets.
enum class Setting : int {
    bits = VEXA_SETTING_BITS,
    colors = VEXA_SETTING_COLORS,
    luminance_weight = VEXA_SETTING_LUMINANCE_WEIGHT,
    red_green_weight = VEXA_SETTING_RED_GREEN_WEIGHT,
    blue_yellow_weight = VEXA_SETTING_BLUE_YELLOW_WEIGHT,
    frequency_factor = VEXA_SETTING_FREQUENCY_FACTOR,
    second_pass_divisor = VEXA_SETTING_SECOND_PASS_DIVISOR,
    dither_strength = VEXA_SETTING_DITHER_STRENGTH,
    alpha_threshold = VEXA_SETTING_ALPHA_THRESHOLD,
};

struct Range {
    int low = 0;
    int high = 0;
};

// The range the setters check against. Of it, bits takes 1, 4 and 8 only; 0, outside the
// ranges of colors, bits and second_pass_divisor, stands for "not given" there.
inline Range setting_range(Setting setting) {
    Range range;
    vexa_setting_range(static_cast<vexa_setting>(setting), &range.low, &range.high);
    return range;
}

// Sets one setting as its named setter does; a weight alone, the other two keeping theirs.
inline Status set_setting(Options& options, Setting setting, int value) {
    return Status(static_cast<Code>(
        vexa_options_set_setting(options.get(), static_cast<vexa_setting>(setting), value)));
}

// The slots the options' palette entries fill once placed: one more than the highest, 0 for
// none.
inline int palette_span(const Options& options) {
    return vexa_options_palette_span(options.get());
}

// Where a palette text goes wrong: positions count characters from 1.
struct TextFault {
    enum class Kind : int {
        none = VEXA_TEXT_FAULT_NONE,
        end_expected = VEXA_TEXT_FAULT_END_EXPECTED,
        slot_out_of_range = VEXA_TEXT_FAULT_SLOT_OUT_OF_RANGE,
        slot_twice = VEXA_TEXT_FAULT_SLOT_TWICE,
        no_free_slot = VEXA_TEXT_FAULT_NO_FREE_SLOT,
    };
    Kind kind = Kind::none;
    int position = 0;
    int slot = 0;
};

struct TextCheck {
    Status status;           // ok, or bad_palette_text
    std::size_t entries = 0; // read, at most 256
    TextFault fault;
};

// Reads a palette text as Options::set_palette_text() does, setting nothing. A NUL inside the
// text is no palette text (the C text would end there): bad_palette_text, with no position.
inline TextCheck check_palette_text(const std::string& text) {
    TextCheck check;
    if (text.find('\0') != std::string::npos) {
        check.status = Status(Code::bad_palette_text);
        return check;
    }
    vexa_text_fault fault{VEXA_TEXT_FAULT_NONE, 0, 0};
    check.status =
        Status(static_cast<Code>(vexa_palette_text_check(text.c_str(), &check.entries, &fault)));
    check.fault = TextFault{static_cast<TextFault::Kind>(fault.kind), fault.position, fault.slot};
    return check;
}

// The processors this process may run on, at least 1 and at most limit (0: no limit).
inline unsigned usable_threads(unsigned limit = 0) {
    return vexa_usable_threads(limit);
}
// Those of them no other task runs on at this moment (at least 1, at most limit).
inline unsigned free_threads(unsigned limit = 0) {
    return vexa_free_threads(limit);
}

// ---------------------------------------------------------------------------------------------
// Palette files

// The entries of a palette file, in the file's order.
inline Expected<std::vector<PaletteEntry>> read_palette_file(const std::string& path) {
    std::vector<vexa_palette_entry> c(256);
    std::size_t count = 0;
    for (;;) {
        vexa_error* error = nullptr;
        const vexa_status status =
            vexa_palette_file_read(path.c_str(), c.data(), c.size(), &count, &error);
        if (status != VEXA_OK) {
            return Status::adopt(status, error);
        }
        if (count <= c.size()) {
            break;
        }
        c.resize(count); // a longer file: read once more with room for all of it
    }
    std::vector<PaletteEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i] = PaletteEntry{c[i].r, c[i].g, c[i].b, c[i].reserved != 0};
    }
    return entries;
}

// Writes the entries in the format of path's extension (.gpl, .pal, .act, .hex, .txt), whole
// or not at all; reserved ones are marked where the format holds a mark.
inline Status write_palette_file(const std::vector<PaletteEntry>& entries,
                                 const std::string& path) {
    std::vector<vexa_palette_entry> c(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        c[i] = vexa_palette_entry{entries[i].r, entries[i].g, entries[i].b,
                                  static_cast<unsigned char>(entries[i].reserved ? 1 : 0)};
    }
    vexa_error* error = nullptr;
    const vexa_status status = vexa_palette_file_write(path.c_str(), c.data(), c.size(), &error);
    return status == VEXA_OK ? Status() : Status::adopt(status, error);
}

// ---------------------------------------------------------------------------------------------
// Pictures

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};
inline bool operator==(const Color& a, const Color& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}
inline bool operator!=(const Color& a, const Color& b) {
    return !(a == b);
}

enum class PixelFormat : int {
    rgb8 = VEXA_RGB8,     // 3 bytes a pixel: red, green, blue
    bgr8 = VEXA_BGR8,     // 3 bytes a pixel: blue, green, red
    index1 = VEXA_INDEX1, // palette indices, 8 pixels a byte, the leftmost in the high bit
    index4 = VEXA_INDEX4, // palette indices, 2 pixels a byte, the leftmost in the high nibble
    index8 = VEXA_INDEX8, // palette indices, 1 byte a pixel
    rgba8 = VEXA_RGBA8,   // 4 bytes a pixel: red, green, blue, alpha (0: fully transparent)
};

enum class RowOrder : int { bottom_up = VEXA_BOTTOM_UP, top_down = VEXA_TOP_DOWN };

// Bytes that one row of width pixels takes in a format, without any padding.
inline std::size_t row_size(PixelFormat format, std::uint32_t width) {
    switch (format) {
    case PixelFormat::rgb8:
    case PixelFormat::bgr8:
        return std::size_t{width} * 3;
    case PixelFormat::rgba8:
        return std::size_t{width} * 4;
    case PixelFormat::index1:
        return (std::size_t{width} + 7) / 8;
    case PixelFormat::index4:
        return (std::size_t{width} + 1) / 2;
    case PixelFormat::index8:
        break;
    }
    return width;
}

// A picture the library holds: read from a file, or over pixels in memory that the caller keeps
// unchanged for as long as the picture lives.
class Image {
  public:
    explicit Image(vexa_picture* handle) : handle_(handle) {}

    std::uint32_t width() const { return vexa_picture_width(get()); }
    std::uint32_t height() const { return vexa_picture_height(get()); }
    const vexa_picture* get() const { return handle_.get(); }
    // What reduce() takes: the image itself.
    const Image& picture() const { return *this; }

  private:
    detail::Owner<vexa_picture, vexa_picture_free> handle_;
};

// Over pixels in memory, which are not copied: width x height pixels, rows from the top down,
// stride bytes from the start of one row to the start of the next (it may be negative). The
// palette (at most 256 colours) of the indexed formats is copied.
inline Expected<Image> wrap_pixels(const void* pixels, std::uint32_t width, std::uint32_t height,
                                   std::ptrdiff_t stride, PixelFormat format, RowOrder order,
                                   const std::vector<Color>& palette = {}) {
    std::vector<unsigned char> rgb;
    rgb.reserve(palette.size() * 3);
    for (const Color& c : palette) {
        rgb.push_back(c.r);
        rgb.push_back(c.g);
        rgb.push_back(c.b);
    }
    vexa_picture* handle = nullptr;
    vexa_error* error = nullptr;
    const vexa_status status =
        vexa_picture_wrap(pixels, width, height, stride, static_cast<vexa_pixel_format>(format),
                          static_cast<vexa_row_order>(order), rgb.empty() ? nullptr : rgb.data(),
                          palette.size(), &handle, &error);
    if (status != VEXA_OK) {
        return Status::adopt(status, error);
    }
    return Image(handle);
}

// The names of the formats read, e.g. {"BMP", "PNG", "JPEG", "PNM"}.
inline std::vector<std::string> image_formats() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < vexa_image_format_count(); ++i) {
        names.emplace_back(vexa_image_format_name(i));
    }
    return names;
}

// A picture file, from its path or its bytes (name is used in statuses only), of any format
// read, by what it holds.
inline Expected<Image> read_image_file(const std::string& path) {
    vexa_picture* handle = nullptr;
    vexa_error* error = nullptr;
    const vexa_status status = vexa_picture_read_file(path.c_str(), &handle, &error);
    if (status != VEXA_OK) {
        return Status::adopt(status, error);
    }
    return Image(handle);
}
inline Expected<Image> read_image(const void* data, std::size_t size,
                                  const std::string& name = {}) {
    vexa_picture* handle = nullptr;
    vexa_error* error = nullptr;
    const vexa_status status = vexa_picture_read_memory(data, size, name.c_str(), &handle, &error);
    if (status != VEXA_OK) {
        return Status::adopt(status, error);
    }
    return Image(handle);
}

// ---------------------------------------------------------------------------------------------
// Progress

enum class Phase : int {
    output_format = VEXA_PHASE_OUTPUT_FORMAT,
    system_palette = VEXA_PHASE_SYSTEM_PALETTE,
    optimised_palette = VEXA_PHASE_OPTIMISED_PALETTE,
    census = VEXA_PHASE_CENSUS,
    specified = VEXA_PHASE_SPECIFIED,
    sort = VEXA_PHASE_SORT,
    frequent_1 = VEXA_PHASE_FREQUENT_1,
    frequent_2 = VEXA_PHASE_FREQUENT_2,
    frequent_centroids = VEXA_PHASE_FREQUENT_CENTROIDS,
    dispersed = VEXA_PHASE_DISPERSED,
    dispersed_centroids = VEXA_PHASE_DISPERSED_CENTROIDS,
    conversion = VEXA_PHASE_CONVERSION,
};

// Called from the thread that called reduce(): at the start of each phase with 0, and after
// each converted row with the share of rows done. Returning false cancels the run, which then
// ends with Code::cancelled and no result. An exception must not leave keep_going().
class Observer {
  public:
    virtual ~Observer() = default;
    virtual bool keep_going(Phase phase, double fraction) = 0;
};

// ---------------------------------------------------------------------------------------------
// Reduction

class Result {
  public:
    explicit Result(vexa_result* handle) : handle_(handle) {}

    std::uint32_t width() const { return vexa_result_width(get()); }
    std::uint32_t height() const { return vexa_result_height(get()); }
    // 1, 4 or 8: the depth a file of the result holds.
    int bits() const { return vexa_result_bits(get()); }
    // Reserved slots are black, except in the system palette.
    std::vector<Color> palette() const {
        std::size_t colors = 0;
        const unsigned char* rgb = vexa_result_palette(get(), &colors);
        std::vector<Color> palette(colors);
        for (std::size_t i = 0; i < colors; ++i) {
            palette[i] = Color{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
        }
        return palette;
    }
    // The slot that the transparent pixels take, or -1 when the picture has none.
    int transparent_slot() const { return vexa_result_transparent_slot(get()); }
    // One index a pixel, width bytes a row, rows from the top down; valid while the result is.
    View<std::uint8_t> indices() const {
        return View<std::uint8_t>(vexa_result_indices(get()), std::size_t{width()} * height());
    }
    // The BMP file of the result, in memory.
    Expected<std::vector<std::uint8_t>> encode_bmp() const {
        void* data = nullptr;
        std::size_t size = 0;
        vexa_error* error = nullptr;
        const vexa_status status =
            vexa_result_write_memory(get(), VEXA_FILE_BMP, &data, &size, &error);
        if (status != VEXA_OK) {
            return Status::adopt(status, error);
        }
        return detail::take_bytes(data, size);
    }
    // A PNG for a name ending in ".png" (any letter case), a BMP otherwise. Written aside and
    // renamed over path once complete: after a failure, path is as it was before, or absent.
    Status write_file(const std::string& path) const {
        vexa_error* error = nullptr;
        const vexa_status status = vexa_result_write_file(get(), path.c_str(), &error);
        return status == VEXA_OK ? Status() : Status::adopt(status, error);
    }
    // The palette in slot order as a palette file (see write_palette_file), the slots the
    // options reserved marked reserved.
    Status save_palette(const std::string& path) const {
        vexa_error* error = nullptr;
        const vexa_status status = vexa_result_save_palette(get(), path.c_str(), &error);
        return status == VEXA_OK ? Status() : Status::adopt(status, error);
    }
    const vexa_result* get() const { return handle_.get(); }

  private:
    detail::Owner<vexa_result, vexa_result_free> handle_;
};

namespace detail {
inline int observe(void* user, vexa_phase phase, double fraction) {
    return static_cast<Observer*>(user)->keep_going(static_cast<Phase>(phase), fraction) ? 0 : 1;
}
} // namespace detail

// The whole run: output format, palette, conversion. observer may be null.
inline Expected<Result> reduce(const Image& picture, const Options& options,
                               Observer* observer = nullptr) {
    vexa_result* handle = nullptr;
    vexa_error* error = nullptr;
    const vexa_status status =
        vexa_reduce(picture.get(), options.get(), observer == nullptr ? nullptr : detail::observe,
                    observer, &handle, &error);
    if (status != VEXA_OK) {
        return Status::adopt(status, error);
    }
    return Result(handle);
}

// ---------------------------------------------------------------------------------------------
// Censuses

// The colours of many pictures counted together, exactly, for one palette shared by all of
// them: the palette reduce() would build for a single picture holding all their pixels.
// Censuses counted apart merge in any order with the same result, and travel as bytes
// (serialise, deserialise). Each method that fails leaves the census as it was.
class Census {
  public:
    Census() : handle_(vexa_census_new()) {
        if (handle_.get() == nullptr) {
            throw std::bad_alloc();
        }
    }
    Census(Census&&) noexcept = default;
    Census& operator=(Census&&) noexcept = default;

    // Counts the picture in, as reduce() with these options counts it (its alpha threshold
    // and pixel limit). A census keeps the threshold of its first picture: census_mismatch.
    Status add(const Image& picture, const Options& options) {
        vexa_error* error = nullptr;
        const vexa_status status = vexa_census_add(get(), picture.get(), options.get(), &error);
        return status == VEXA_OK ? Status() : Status::adopt(status, error);
    }
    // Adds the other census's counts; too_many_pixels beyond 2^56 pixels.
    Status merge(const Census& other) {
        vexa_error* error = nullptr;
        const vexa_status status = vexa_census_merge(get(), other.get(), &error);
        return status == VEXA_OK ? Status() : Status::adopt(status, error);
    }
    // Every pixel counted, the transparent ones included.
    std::uint64_t pixels() const { return vexa_census_pixels(get()); }

    // The census's bytes: equal censuses give equal bytes on every machine.
    Expected<std::vector<std::uint8_t>> serialise() const {
        void* data = nullptr;
        std::size_t size = 0;
        vexa_error* error = nullptr;
        const vexa_status status = vexa_census_serialise(get(), &data, &size, &error);
        if (status != VEXA_OK) {
            return Status::adopt(status, error);
        }
        return detail::take_bytes(data, size);
    }
    // A census from serialise()'s bytes; bad_census for anything else (foreign, another
    // version, cut short, damaged).
    static Expected<Census> deserialise(const void* data, std::size_t size) {
        vexa_census* handle = nullptr;
        vexa_error* error = nullptr;
        const vexa_status status = vexa_census_deserialise(data, size, &handle, &error);
        if (status != VEXA_OK) {
            return Status::adopt(status, error);
        }
        return Census(handle);
    }

    // The palette reduce() with these options builds for one picture of every pixel counted,
    // in slot order, the reserved slots marked. Options::set_palette_entries() on a copy of
    // the same options then pins every slot, and reduce() gives each picture this palette.
    Expected<std::vector<PaletteEntry>> palette(const Options& options) const {
        std::vector<vexa_palette_entry> c(64);
        std::size_t count = 0;
        vexa_error* error = nullptr;
        const vexa_status status =
            vexa_census_palette(get(), options.get(), c.data(), c.size(), &count, &error);
        if (status != VEXA_OK) {
            return Status::adopt(status, error);
        }
        std::vector<PaletteEntry> entries(count < c.size() ? count : c.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i] = PaletteEntry{c[i].r, c[i].g, c[i].b, c[i].reserved != 0};
        }
        return entries;
    }

    vexa_census* get() const { return handle_.get(); }

  private:
    explicit Census(vexa_census* handle) : handle_(handle) {}
    detail::Owner<vexa_census, vexa_census_free> handle_;
};

// ---------------------------------------------------------------------------------------------
// Streaming in and out, the listing, the output file

// The bytes of a picture file, wherever they are, as vexa_reader reads them: from offset on,
// at least `least` bytes (fewer only at the end) and at most `most`; the count (0 at the end),
// or -1 with errno set. Called again for the same bytes and from several threads at once; it
// must outlive the images made over it, and an exception must not leave read_at().
class ByteReader {
  public:
    virtual ~ByteReader() = default;
    virtual std::int64_t read_at(std::uint64_t offset, void* to, std::size_t least,
                                 std::size_t most) = 0;
};

namespace detail {
inline std::int64_t read_through(void* user, std::uint64_t offset, void* to, std::size_t least,
                                 std::size_t most) {
    return static_cast<ByteReader*>(user)->read_at(offset, to, least, most);
}
} // namespace detail

// A picture read from the reader row by row, and again for each pass (name is used in statuses
// only); more than max_pixels pixels (0: no limit) is too_many_pixels. One run at a time.
inline Expected<Image> open_reader(ByteReader& reader, const std::string& name = {},
                                   std::uint64_t max_pixels = std::uint64_t{1} << 32) {
    const vexa_reader c{&reader, detail::read_through};
    vexa_picture* handle = nullptr;
    vexa_error* error = nullptr;
    const vexa_status status =
        vexa_picture_open_reader(&c, name.c_str(), max_pixels, &handle, &error);
    if (status != VEXA_OK) {
        return Status::adopt(status, error);
    }
    return Image(handle);
}

enum class FileFormat : int { bmp = VEXA_FILE_BMP, png = VEXA_FILE_PNG };

// The format an output name asks for: png for ".png" (any letter case, in a build with PNG).
inline FileFormat format_for_name(const std::string& name) {
    return static_cast<FileFormat>(vexa_format_for_name(name.c_str()));
}

// Where a result's file goes: write() returns 0, or an errno that fails the run (system_error).
// An exception must not leave write().
class ByteWriter {
  public:
    virtual ~ByteWriter() = default;
    virtual int write(const void* data, std::size_t size) = 0;
};

namespace detail {
inline int write_through(void* user, const void* data, std::size_t size) {
    return static_cast<ByteWriter*>(user)->write(data, size);
}
} // namespace detail

// The run, its file handed to the writer as it is made (see vexa_reduce_to_writer): nothing
// is written before the palette is built; a format that cannot hold the picture is refused
// first (png_without_rows).
inline Status reduce_to_writer(const Image& picture, const Options& options, FileFormat format,
                               ByteWriter& writer, const std::string& name = {},
                               Observer* observer = nullptr) {
    const vexa_writer c{&writer, detail::write_through};
    vexa_error* error = nullptr;
    const vexa_status status = vexa_reduce_to_writer(
        picture.get(), options.get(), static_cast<vexa_file_format>(format), &c, name.c_str(),
        observer == nullptr ? nullptr : detail::observe, observer, &error);
    return status == VEXA_OK ? Status() : Status::adopt(status, error);
}

// The listing of the runs made with an Options it is set on (set_listener): each call as the
// vexa_listener function of the same name. It must outlive those runs, and an exception must
// not leave its functions.
class Listener {
  public:
    virtual ~Listener() = default;
    virtual void output_format(const vexa_output_format& /*format*/) {}
    virtual void palette_line(const vexa_palette_line& /*line*/) {}
    virtual void rows_started(std::uint32_t /*rows*/) {}
    virtual void row_done(std::uint32_t /*row*/, std::uint32_t /*rows*/) {}
    virtual void rows_finished() {}
    virtual void palette(View<vexa_palette_entry> /*entries*/) {}
};

// The listener of the runs made with options; null for none.
inline Status set_listener(Options& options, Listener* listener) {
    struct Calls {
        static Listener& of(void* user) { return *static_cast<Listener*>(user); }
        static void format(void* user, const vexa_output_format* f) { of(user).output_format(*f); }
        static void line(void* user, const vexa_palette_line* l) { of(user).palette_line(*l); }
        static void started(void* user, std::uint32_t rows) { of(user).rows_started(rows); }
        static void done(void* user, std::uint32_t row, std::uint32_t rows) {
            of(user).row_done(row, rows);
        }
        static void finished(void* user) { of(user).rows_finished(); }
        static void palette(void* user, const vexa_palette_entry* entries, std::size_t count) {
            of(user).palette(View<vexa_palette_entry>(entries, count));
        }
    };
    const vexa_listener c{sizeof(vexa_listener), Calls::format,   Calls::line,   Calls::started,
                          Calls::done,           Calls::finished, Calls::palette};
    return Status(static_cast<Code>(
        vexa_options_set_listener(options.get(), listener == nullptr ? nullptr : &c, listener)));
}

// A file replaced whole or not at all (see vexa_output_file_open): commit() puts it in place;
// an output file destroyed before that leaves the previous file as it was, or none.
class OutputFile {
  public:
    static Expected<OutputFile> open(const std::string& path,
                                     const vexa_file_watch* watch = nullptr) {
        vexa_output_file* handle = nullptr;
        vexa_error* error = nullptr;
        const vexa_status status = vexa_output_file_open(path.c_str(), watch, &handle, &error);
        if (status != VEXA_OK) {
            return Status::adopt(status, error);
        }
        return OutputFile(handle);
    }
    Status write(const void* data, std::size_t size) {
        vexa_error* error = nullptr;
        const vexa_status status = vexa_output_file_write(get(), data, size, &error);
        return status == VEXA_OK ? Status() : Status::adopt(status, error);
    }
    Status commit() {
        vexa_error* error = nullptr;
        const vexa_status status = vexa_output_file_commit(get(), &error);
        return status == VEXA_OK ? Status() : Status::adopt(status, error);
    }
    vexa_output_file* get() const { return handle_.get(); }

  private:
    explicit OutputFile(vexa_output_file* handle) : handle_(handle) {}
    detail::Owner<vexa_output_file, vexa_output_file_free> handle_;
};

} // namespace cxx_v2
} // namespace vexa
