// SPDX-License-Identifier: MIT
// The library's own values, which every layer shares: statuses, pictures, options, progress,
// streams and the whole run. The static library offers them to the tool, the tests and the
// Python module as they are; the shared library exports only the C interface built on them
// (include/vexa/vexa.h), so they may change with no effect on its callers.
//
// Rows in memory always run from the top of the picture down. A picture also says in which
// order the error diffusion visits its rows (RowOrder): a usual BMP stores its bottom row
// first and is diffused from the bottom up, and the result depends on that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexa {

inline constexpr int version_major = 1;
inline constexpr int version_minor = 0;
inline constexpr int version_patch = 0;

// ---------------------------------------------------------------------------------------------
// Status

enum class Code : std::uint8_t {
    ok = 0,
    bad_option,       // an option value out of its range (detail: the option, e.g. "-psiz")
    bad_pal,          // a -pal text or slot list that cannot be used
    same_file,        // the output is the input file
    system_error,     // a file could not be opened, read or written (name, system_error)
    not_bmp,          // not a file of any format read (name)
    unsupported_bmp,  // a BMP header, depth, palette or width this tool does not take (name)
    compressed_bmp,   // a compressed BMP (name)
    pixel_data_short, // the data ends before the pixels do (name)
    bad_picture,      // a Picture whose fields do not describe pixels (detail)
    too_few_usable,   // fewer than two usable palette entries once the reserved slots are off
    slot_beyond_size, // a -pal slot beyond the palette size
    out_of_memory,    // an allocation failed
    internal_error,   // an internal check failed
    not_png,          // reserved for PNG input: not a PNG file (name)
    bad_png,          // a damaged or unsupported PNG (name, detail)
    transparent_png,  // no longer given: transparent pixels take a slot (no_alpha_slot)
    too_many_pixels,  // a picture of more pixels than Options::max_pixels (name, detail: limit)
    scratch_space,    // too little free space for a temporary file (name, detail: bytes needed)
    png_without_rows, // a PNG output of a picture without rows, which a PNG cannot hold (name)
    cancelled,        // the observer asked the run to stop (Observer::cancelled)
    bad_jpeg,         // a damaged JPEG (name, detail)
    cmyk_jpeg,        // a JPEG of CMYK or YCCK colours (name)
    unsupported_jpeg, // a JPEG beyond what the tool takes: 12-bit, too large (name, detail)
    bad_pnm,          // a damaged PNM header or sample (name, detail)
    no_alpha_slot,    // a picture with transparent pixels and no slot left for them
    // Palette files
    bad_palette_file, // a palette file that cannot be read as one (name; line, 0 for none)
    empty_palette,    // a palette file without colours (name)
    not_regular_file, // a palette file that is a folder, a device or a pipe (name)
    palette_too_big,  // a text palette beyond 1 MiB (name)
    bad_palette_name, // a palette file name whose extension names no format (name)
    // Censuses
    bad_census,      // bytes that are no census this library reads (detail: why)
    census_mismatch, // censuses counted with other parameters (detail: which)
};

struct Status {
    Code code = Code::ok;
    std::string name;     // the file the failure concerns, as the caller named it; may be empty
    int system_error = 0; // errno of a system_error (ENOMEM for out_of_memory)
    std::string detail;   // what a message needs besides: the option of bad_option, etc.

    std::uint32_t line = 0; // the line of a text file that a failure concerns; 0: none

    bool ok() const { return code == Code::ok; }
    explicit operator bool() const { return ok(); }
    // An English sentence for people, e.g. "in.bmp: not a BMP, PNG, JPEG or PNM file".
    std::string message() const;
};

// A value or the status of why there is none.
template <typename T> class Expected {
  public:
    Expected(T value) : state_(std::move(value)) {} // NOLINT: implicit on purpose
    Expected(Status status) : state_(std::move(status)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Code::ok when there is a value.
    Status status() const { return ok() ? Status{} : std::get<1>(state_); }

  private:
    std::variant<T, Status> state_;
};

// ---------------------------------------------------------------------------------------------
// Pictures

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

enum class PixelFormat : std::uint8_t {
    rgb8,   // 3 bytes a pixel: red, green, blue
    bgr8,   // 3 bytes a pixel: blue, green, red (as a 24-bit BMP stores them)
    index1, // palette indices, 8 pixels a byte, the leftmost in the high bit
    index4, // palette indices, 2 pixels a byte, the leftmost in the high nibble
    index8, // palette indices, 1 byte a pixel
    rgba8,  // 4 bytes a pixel: red, green, blue, alpha (0: fully transparent)
};

// The order in which the error diffusion visits the rows. The rows in memory always run from
// the top down; bottom_up (the usual BMP) starts the diffusion at the last row in memory.
enum class RowOrder : std::uint8_t { bottom_up, top_down };

// Bytes that one row of width pixels takes in a format, without any padding.
std::size_t row_size(PixelFormat format, std::uint32_t width);

// A picture in memory, not owned: width x height pixels, rows from the top down, stride bytes
// from the start of one row to the start of the row below it (it may be negative).
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0; // 0 is a picture without rows; nothing is converted then
    std::ptrdiff_t stride = 0;
    PixelFormat format = PixelFormat::rgb8;
    RowOrder order = RowOrder::bottom_up;
    const std::uint8_t* pixels = nullptr; // the top row
    // The colours of the indexed formats, at most 256; an index beyond them is black.
    std::vector<Color> palette;
};

// A picture that owns its pixels: rows from the top down, row_size(format, width) bytes each.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::rgb8;
    RowOrder order = RowOrder::bottom_up;
    std::vector<Color> palette;
    std::vector<std::uint8_t> pixels;

    Picture picture() const;
};

// ---------------------------------------------------------------------------------------------
// Options: the command line's, field for field.

// One -pal entry: a colour pinned to a slot (0..255), or movable (slot -1), or a reserved slot
// that no pixel may take.
struct PalEntry {
    std::int16_t slot = -1;
    bool reserved = false;
    Color color;
    friend bool operator==(const PalEntry&, const PalEntry&) = default;
};

// Reads a -pal text, "[<slot>:]<RRGGBB|RGB|x>[,...]", into its entries; bad_pal when the text
// cannot be used. Which slot each entry ends up in is decided by the reduction.
Expected<std::vector<PalEntry>> parse_pal(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Palette files: GIMP (.gpl), JASC (.pal), RIFF (.pal), Adobe colour tables (.act), hex lists
// (.hex, .txt: RRGGBB or #RRGGBB a line) and the palette of an indexed BMP. Their colours are
// entries without slots, in the file's order: placed as the -pal entries without a slot number
// are. A slot marked reserved (by save_palette_file, in the formats that hold a mark) gives a
// reserved entry.

// The largest text palette read.
inline constexpr std::size_t palette_text_limit = std::size_t{1} << 20;

// Recognised by content where the format has a signature (GIMP Palette, JASC-PAL, RIFF PAL,
// BM), else by the extension of name, in any letter case. A BMP gives its colour table up to
// the highest index a pixel uses. An indexed PNG is not read here (the command line and the
// Python module read it with their PNG support): bad_palette_file.
Expected<std::vector<PalEntry>> parse_palette_file(const std::uint8_t* data, std::size_t size,
                                                   const std::string& name);
// The same from a file, which must be a regular one; a BMP's pixels are read row by row.
Expected<std::vector<PalEntry>> load_palette_file(const std::string& path);

// ok when path names a regular file that can be opened; not_regular_file or system_error.
Status check_palette_source(const std::string& path);

// ok when path ends in an extension save_palette_file writes: .gpl, .pal (JASC), .act (with
// its count), .hex or .txt; bad_palette_name otherwise.
Status check_palette_file_name(const std::string& path);
// Writes the entries in their order (their slots are not looked at), whole or not at all. A
// reserved entry is written with its colour and, in .gpl, .hex and .txt, marked reserved.
Status save_palette_file(const std::vector<PalEntry>& entries, const std::string& path);

// The most pixels (width x height) a picture may have unless the caller sets another limit.
inline constexpr std::uint64_t default_max_pixels = std::uint64_t{1} << 32;

// The quality palette's own weights and strength, for those not given: with a lighter diffusion
// and less weight on luminance, its pictures measured closer to the originals in PSNR and CIE76
// than with 6, 4, 4 and 9, for a little of the PSNR after a blur.
inline constexpr std::int16_t quality_y = 5;
inline constexpr std::int16_t quality_r = 4;
inline constexpr std::int16_t quality_b = 5;
inline constexpr std::int16_t quality_s = 6;

// How the conversion hides the error of the nearest entry: Floyd-Steinberg error diffusion (the
// default), the same with every other row run right to left, a threshold map that mixes each
// pixel's two nearest entries in place, or none (each pixel its nearest usable entry).
enum class Dither : std::uint8_t { fs, serpentine, ordered, none };

// The kinds by their names, in the order of Dither.
inline constexpr const char* dither_names[] = {"fs", "serpentine", "ordered", "none"};

// The kind a name stands for; false, and kind untouched, for any other text.
inline bool read_dither(const char* name, Dither& kind) {
    for (std::size_t k = 0; k < std::size(dither_names); ++k) {
        if (std::string_view(name) == dither_names[k]) {
            kind = static_cast<Dither>(k);
            return true;
        }
    }
    return false;
}

struct Options {
    std::int16_t bit = -1;     // -bit: 1, 4 or 8 bits per output pixel; -1: not given
    std::int16_t psiz = -1;    // -psiz: 2..64 palette colours; -1: not given
    bool sysc = false;         // -sysc: the fixed 16-colour system palette
    std::vector<PalEntry> pal; // -pal, in the order given
    // -y, -r, -b and -s: -1 (not given) takes 6, 4, 4 and 9, or with -q quality_y, quality_r,
    // quality_b and quality_s above.
    std::int16_t y = -1; // -y: 1..8, weight of the luminance difference
    std::int16_t r = -1; // -r: 1..8, weight of the red-green difference
    std::int16_t b = -1; // -b: 1..8, weight of the blue-yellow difference
    std::int16_t f = 1;  // -f: 0..10, factor of the first frequent-colour pass
    std::int16_t l = -1; // -l: 1..20, fixed divisor of the second pass; -1: stepwise
    std::int16_t s = -1; // -s: 0..10, diffusion strength in tenths
    // -alpha: 1..255; a pixel of a format with alpha is transparent when its alpha is below it.
    std::int16_t alpha = 128;
    bool quality = false; // -q: the quality palette build instead of the frequency one
    // -dither: -s scales fs and serpentine, and sets the spread of ordered.
    Dither dither = Dither::fs;
    // Threads the reduction may use: 0 chooses by the processors that are free, 1 uses only the
    // calling thread, n at most n. The result never depends on it.
    unsigned threads = 0;
    // Threads of the caller's own that run beside this reduction, such as its other reductions:
    // the look at the free processors does not take them for other work. 0: none.
    unsigned threads_beside = 0;
    // The most pixels (width x height) a picture may have; 0: no limit. Larger pictures are
    // refused (too_many_pixels) before anything is read.
    std::uint64_t max_pixels = default_max_pixels;
};

// too_many_pixels (detail: the limit in decimal) when width x height passes max_pixels (0
// takes any size).
Status check_pixel_count(std::uint32_t width, std::uint32_t height, std::uint64_t max_pixels);

// bad_option (detail: the option and its range) or bad_pal when an option cannot be used.
Status check_options(const Options& options);

// ---------------------------------------------------------------------------------------------
// Progress

enum class Phase : std::uint8_t {
    output_format,       // the output format is chosen (see Observer::output_format)
    system_palette,      // making the system palette
    optimised_palette,   // making a palette for the picture; the phases below follow
    census,              // counting the picture's colours
    specified,           // the -pal colours enter the palette
    sort,                // sorting the colours by frequency
    frequent_1,          // the first pass of frequent colours
    frequent_2,          // the second pass (one heading for the whole pass)
    frequent_centroids,  // the frequent colours move to their pixels' mean
    dispersed,           // the colours farthest from the palette
    dispersed_centroids, // the dispersed colours move to their pixels' mean
    conversion,          // the error diffusion
};

struct OutputFormat {
    std::uint32_t width = 0;
    std::int32_t height = 0; // as a BMP header holds it: negative when stored top down
    std::int16_t bit = 4;    // 1, 4 or 8 bits per pixel
    std::int16_t pal_size = 16;
    // The slot that the transparent pixels take, or -1 when the picture has none.
    std::int16_t transparent_slot = -1;
};

enum class EntryKind : std::uint8_t {
    plain,      // a -pal colour, or an entry after a centroid pass
    frequent_1, // chosen by the first frequent pass: share
    frequent_2, // chosen by the second pass: share, position in the sorted list, its length
    dispersed,  // a dispersed colour: distance to the nearest other entry
};

struct PaletteLine {
    EntryKind kind = EntryKind::plain;
    int slot = 0;
    int r = 0;
    int g = 0;
    int b = 0;
    double share = 0;           // percent of the counted pixels
    int position = 0;           // frequent_2
    int list_length = 0;        // frequent_2
    std::uint32_t distance = 0; // dispersed
};

// Every call comes from the thread that called reduce, in the order of the run.
class Observer {
  public:
    virtual ~Observer() = default;
    virtual void output_format(const OutputFormat& /*format*/) {}
    virtual void phase(Phase /*phase*/) {}
    virtual void palette_line(const PaletteLine& /*line*/) {}
    // The conversion starts its rows (after phase(conversion) and the output's begin).
    virtual void rows_started(std::uint32_t /*rows*/) {}
    // Row `row` (0-based, in diffusion order) is converted and handed to the sink.
    virtual void row_done(std::uint32_t /*row*/, std::uint32_t /*rows*/) {}
    virtual void rows_finished() {}
    // Asked between the stages of the run and after every row: true ends the run with
    // Code::cancelled. The sink has then had no finish(), so a file sink leaves no file.
    virtual bool cancelled() { return false; }
};

// ---------------------------------------------------------------------------------------------
// Streaming: pictures that are read and written row by row, so that memory stays small.

struct SourceInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::rgb8;
    RowOrder order = RowOrder::bottom_up;
    std::vector<Color> palette;
};

// The rows of a picture in diffusion order, each row_size(format, width) bytes. The reduction
// reads them more than once: every pass begins with rewind().
class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual const SourceInfo& info() const = 0;
    virtual Status rewind() = 0;
    virtual Status read_row(std::uint8_t* row) = 0;
};

// Receives the result: begin() once the palette is complete and everything the conversion needs
// is allocated, then every row's indices (width bytes) in diffusion order, then finish().
// After a failure no further call comes, and finish() is not called.
class IndexSink {
  public:
    virtual ~IndexSink() = default;
    virtual Status begin(const OutputFormat& format, const std::vector<Color>& palette) = 0;
    virtual Status write_row(const std::uint8_t* indices) = 0;
    virtual Status finish() = 0;
};

// A RowSource over a Picture in memory; bad_picture when its fields do not describe pixels.
Expected<std::unique_ptr<RowSource>> picture_source(const Picture& picture);

// ---------------------------------------------------------------------------------------------
// Reduction

struct Reduced {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    RowOrder order = RowOrder::bottom_up;
    std::int16_t bit = 4; // 1, 4 or 8: the depth the tool writes
    // pal_size entries: reserved slots are black, except in the system palette, which keeps its
    // colours (no pixel takes a reserved slot either way)
    std::vector<Color> palette;
    // One index a pixel, rows from the top down, width bytes each.
    std::vector<std::uint8_t> indices;
    // The slot that the transparent pixels take (no other pixel takes it), or -1.
    std::int16_t transparent_slot = -1;

    // The header fields a BMP of this result holds.
    OutputFormat format() const;
};

// A result's palette as entries in slot order (slot i for entry i), the slots that options
// reserve marked reserved: what save_palette_file writes for -savepal.
std::vector<PalEntry> palette_entries(const std::vector<Color>& palette, const Options& options);

// The whole run: output format, palette, conversion. observer may be null.
Expected<Reduced> reduce(const Picture& picture, const Options& options,
                         Observer* observer = nullptr);
Status reduce(RowSource& source, const Options& options, IndexSink& sink,
              Observer* observer = nullptr);

// ---------------------------------------------------------------------------------------------
// BMP files: uncompressed, 1, 4, 8 or 24 bits per pixel in; 1, 4 or 8 out.

// name is only used in statuses.
Expected<Image> read_bmp(const std::uint8_t* data, std::size_t size, const std::string& name = {});
Expected<Image> read_bmp_file(const std::string& path);

std::vector<std::uint8_t> encode_bmp(const Reduced& reduced);
// A file is written aside and renamed over path once complete: after a failure, path is as it
// was before, or absent.
Status write_bmp_file(const Reduced& reduced, const std::string& path);

// Bytes going out, to wherever the caller wants them (a file, memory, a pipe).
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual Status write(const std::uint8_t* data, std::size_t size) = 0;
};

// Row by row, without holding the picture: the source reads the rows where the file stores
// them (the file stays open while the source lives); the sink packs each row of indices and
// writes the BMP's bytes, header and palette first, to out.
Expected<std::unique_ptr<RowSource>> open_bmp_source(const std::string& path);
std::unique_ptr<IndexSink> bmp_sink(ByteSink& out);

// ---------------------------------------------------------------------------------------------
// Picture files of every format the library is built with: BMP and PNM always, PNG with
// libspng, JPEG with libjpeg (image_formats() names them). A file is read by what it holds,
// never by its name: one that no format recognises is refused as not_bmp. A colour JPEG, a PNG
// and a PPM come as 8-bit RGB, a greyscale JPEG and a PGM as indices into a grey palette, a PBM
// as a 1-bit picture in black and white; all of them bottom_up, as the usual BMP of the same
// pixels, so that they are reduced as that BMP would be.

// The names of the formats read, e.g. {"BMP", "PNG", "JPEG", "PNM"}.
std::vector<std::string> image_formats();

// name is only used in statuses. A picture of more than max_pixels pixels (0: no limit) is
// refused (too_many_pixels) before its pixels are read.
Expected<Image> read_image(const std::uint8_t* data, std::size_t size, const std::string& name = {},
                           std::uint64_t max_pixels = default_max_pixels);
Expected<Image> read_image_file(const std::string& path,
                                std::uint64_t max_pixels = default_max_pixels);
// Row by row; the file stays open while the source lives.
Expected<std::unique_ptr<RowSource>>
open_image_source(const std::string& path, std::uint64_t max_pixels = default_max_pixels);
// The same over bytes that read_at gives (see InStream::open_reader): from offset on, at least
// `least` (fewer only at the end) and at most `most`; it may be called from several threads at
// once, and user must outlive the source.
using ReadAt = std::int64_t (*)(void* user, std::uint64_t offset, void* to, std::size_t least,
                                std::size_t most);
Expected<std::unique_ptr<RowSource>>
open_reader_source(ReadAt read_at, void* user, const std::string& name, std::uint64_t max_pixels);

// The format from the name's extension, in any letter case: ".png" gives a PNG (in a build with
// PNG), any other name a BMP. Written aside and renamed over path once complete.
Status write_image_file(const Reduced& reduced, const std::string& path);
// The sink of the format the name asks for, writing to out.
std::unique_ptr<IndexSink> image_sink(ByteSink& out, const std::string& name);
// Whether the format the name asks for can hold a picture of this height (png_without_rows
// naming name): checked before a run, as the sink would refuse it at its start.
Status image_sink_takes(std::uint32_t height, const std::string& name);

} // namespace vexa
