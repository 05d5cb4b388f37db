// SPDX-License-Identifier: MIT
#include "api/option_ranges.hpp"
#include "api/run.hpp"
#include "model/rows.hpp"
#include "palette/palette_build.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion.hpp"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace vexa {

namespace {

// Carries one reduction from a row source to an index sink. The options and the picture's
// description go into a RunContext, a slot is found for transparent pixels if there are some, and
// then output format, palette, buckets and conversion follow in that order. Each step reads what
// earlier ones left in the context, and a failed Status stops the chain. The overload for a
// Picture wraps the caller's memory as a source and gathers the rows in a Reduced.
Status bad_option(const OptionRange& range) {
    std::string detail = "-";
    detail += range.keyword;
    detail += " must be ";
    // The depth is a choice among separate values, so the "low to high" wording used for the other
    // options would promise depths such as 2 or 3.
    if (range.field == &Options::bit) {
        detail += "1, 4 or 8";
    } else {
        detail += std::to_string(range.low);
        detail += " to ";
        detail += std::to_string(range.high);
    }
    return failure(Code::bad_option, detail);
}

// Collects the rows in memory, top row first.
class MemorySink : public IndexSink {
  public:
    explicit MemorySink(Reduced& result) : result_(result) {}

    // Must run before the first write_row, which copies into the buffer sized here. The result's
    // width, height and order have to be filled in by then, as they are not taken from the format.
    Status begin(const OutputFormat& format, const std::vector<Color>& palette) override {
        result_.bit = format.bit;
        result_.transparent_slot = format.transparent_slot;
        result_.palette = palette;
        try {
            // The width is widened before the product, so it is not cut to 32 bits where size_t is
            // larger. A height of 0 gives an empty buffer.
            result_.indices.assign(std::size_t{result_.width} * result_.height, 0);
        } catch (const std::bad_alloc&) {
            return out_of_memory();
        }
        next_ = 0;
        return {};
    }
    Status write_row(const std::uint8_t* indices) override {
        // Rows arrive in the source's order. For a bottom-up picture of 3 rows, arrivals 0, 1 and
        // 2 land in rows 2, 1 and 0.
        const std::uint32_t row =
            result_.order == RowOrder::bottom_up ? result_.height - 1 - next_ : next_;
        std::memcpy(result_.indices.data() + std::size_t{row} * result_.width, indices,
                    result_.width);
        ++next_;
        return {};
    }
    Status finish() override { return {}; }

  private:
    // Borrowed: the result must outlive the sink.
    Reduced& result_;
    std::uint32_t next_ = 0;
};

// Serves a caller's picture in its stored order, so row 0 is the bottom one when the order is
// bottom_up. Sequential reading moves a cursor, while read_rows is const and leaves the cursor
// alone.
class PictureSource : public RowSource, public RowsAnywhere {
  public:
    explicit PictureSource(const Picture& picture) : picture_(picture) {
        info_.width = picture.width;
        info_.height = picture.height;
        info_.format = picture.format;
        info_.order = picture.order;
        info_.palette = picture.palette;
        // Only these bytes of each row are copied; whatever the stride adds beyond them is
        // skipped.
        bytes_ = row_size(picture.format, picture.width);
    }
    const SourceInfo& info() const override { return info_; }
    Status rewind() override {
        next_ = 0;
        return {};
    }
    // The cursor moves only after a successful read. Reading past the last row fails in read_rows
    // with internal_error.
    Status read_row(std::uint8_t* row) override {
        Status status = read_rows(next_, 1, row);
        if (status) {
            ++next_;
        }
        return status;
    }
    Status read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* to) const override {
        // Written as a subtraction because first + count could wrap. With 10 rows, first 8 and
        // count 3 fail, since 3 > 10 - 8; a count of 0 at row 10 passes.
        if (first > picture_.height || count > picture_.height - first) {
            return failure(Code::internal_error);
        }
        for (std::uint32_t k = 0; k < count; ++k, to += bytes_) {
            const std::uint32_t row = first + k;
            const std::uint32_t y =
                picture_.order == RowOrder::bottom_up ? picture_.height - 1 - row : row;
            // The offset is computed in signed arithmetic, so a negative stride walks backwards
            // through memory. pixels points at the top row in either case.
            std::memcpy(to, picture_.pixels + static_cast<std::ptrdiff_t>(y) * picture_.stride,
                        bytes_);
        }
        return {};
    }

  private:
    // A copy of the description, but the pixels it points to stay the caller's and must outlive
    // this source.
    Picture picture_;
    SourceInfo info_;
    std::size_t bytes_ = 0;
    std::uint32_t next_ = 0;
};

// Establishes what PictureSource takes for granted: a width that fits 32 signed bits, and row
// offsets that pointer arithmetic can express.
Status check_picture(const Picture& picture) {
    if (picture.width == 0 || picture.width > INT32_MAX || picture.height > INT32_MAX) {
        return failure(Code::bad_picture, "width must be 1 to 2147483647, height 0 to 2147483647");
    }
    if (picture.palette.size() > 256) {
        return failure(Code::bad_picture, "a palette holds at most 256 colours");
    }
    const std::size_t bytes = row_size(picture.format, picture.width);
    // Negated as unsigned: the most negative stride has no positive counterpart.
    const std::size_t stride = picture.stride < 0 ? 0 - static_cast<std::size_t>(picture.stride)
                                                  : static_cast<std::size_t>(picture.stride);
    // With a single row the stride is only ever multiplied by 0, so its value does not matter.
    if (picture.height > 1 && stride < bytes) {
        return failure(Code::bad_picture, "the stride is shorter than a row");
    }
    // The rows' offsets from the top row must be pointer differences.
    if (picture.height > 1 &&
        stride > static_cast<std::size_t>(PTRDIFF_MAX) / (std::size_t{picture.height} - 1)) {
        return failure(Code::bad_picture, "the stride is too large for the height");
    }
    // A picture without rows may have null pixels, because no row is ever copied from it.
    if (picture.height > 0 && picture.pixels == nullptr) {
        return failure(Code::bad_picture, "no pixels");
    }
    return {};
}

} // namespace

// Widths past INT32_MAX are clamped, as the cast would otherwise turn them negative. The result is
// then too small for the real width, so such widths need their own refusal, as in check_picture.
std::size_t row_size(PixelFormat format, std::uint32_t width) {
    return static_cast<std::size_t>(row_bytes(
        format_bits(format), static_cast<std::int32_t>(width > INT32_MAX ? INT32_MAX : width)));
}

// Runs the real loader on a throwaway context, so the options accepted here are the ones a
// reduction accepts.
Status check_options(const Options& options) {
    RunContext scratch;
    return load_options(scratch, options);
}

Status load_options(RunContext& c, const Options& options) {
    // The ranges are all checked before the settings are touched, so a value out of range leaves
    // the context as it was. A refused dither or -pal further down leaves it partly filled.
    for (const OptionRange& range : option_ranges) {
        const std::int16_t value = options.*(range.field);
        // -1 stands for "not given", but only where the range allows it; given() below then puts
        // in a default.
        if (!(range.may_be_unset && value == -1) && !in_range(range, value)) {
            return bad_option(range);
        }
    }
    RunSettings& s = c.settings;
    s = RunSettings{};
    s.bit = options.bit;
    s.psiz = options.psiz;
    s.sysc = options.sysc ? 1 : 0;
    // -q has its own defaults, unless -sysc leaves it without effect.
    const bool q = options.quality && !options.sysc;
    const auto given = [](std::int16_t value, std::int16_t otherwise) {
        return value == -1 ? otherwise : value;
    };
    // With y unset, this is quality_y when -q is in effect and 6 otherwise. An explicit value wins
    // in both cases.
    s.y = given(options.y, q ? quality_y : std::int16_t{6});
    s.r = given(options.r, q ? quality_r : std::int16_t{4});
    s.b = given(options.b, q ? quality_b : std::int16_t{4});
    s.f = options.f;
    s.l = options.l;
    s.s = given(options.s, q ? quality_s : std::int16_t{9});
    s.quality = options.quality ? 1 : 0;
    // Refuses integers above none that were cast to the enumeration; the loop above does not look
    // at this option.
    if (options.dither > Dither::none) {
        return failure(Code::bad_option, "-dither must be fs, serpentine, ordered or none");
    }
    s.dither = options.dither;
    c.threads = options.threads;
    c.threads_beside = options.threads_beside;
    // Has to follow the reset of the settings, which would wipe anything load_pal_spec stores in
    // s.
    if (!load_pal_spec(options.pal, c.pal_spec, s)) {
        return failure(Code::bad_pal, "-pal");
    }
    return {};
}

Status load_source(RunContext& c, const SourceInfo& info) {
    // The limits differ because a top-down height is stored negated: 32 signed bits reach
    // -2147483648 but only +2147483647, so top-down order allows one row more.
    if (info.width == 0 || info.width > INT32_MAX ||
        info.height > (info.order == RowOrder::top_down ? 0x80000000u : 0x7FFFFFFFu) ||
        info.palette.size() > 256) {
        return failure(Code::bad_picture, "a picture of this size cannot be reduced");
    }
    // The whole record is replaced, alpha_threshold included, so a caller sets the threshold after
    // this call.
    ImageDesc& in = c.in_image;
    in = ImageDesc{};
    in.width = static_cast<std::int32_t>(info.width);
    // The sign carries the row order: 3 top-down rows become 0u - 3 = 0xFFFFFFFD, which is -3.
    // Negating as unsigned also handles 0x80000000 without signed overflow.
    in.height = info.order == RowOrder::top_down ? static_cast<std::int32_t>(0u - info.height)
                                                 : static_cast<std::int32_t>(info.height);
    in.bit_type = format_bits(info.format);
    in.pal_size = static_cast<std::int16_t>(info.palette.size());
    for (std::size_t i = 0; i < info.palette.size(); ++i) {
        in.pal_r[i] = info.palette[i].r;
        in.pal_g[i] = info.palette[i].g;
        in.pal_b[i] = info.palette[i].b;
        refresh_ycc(&in, static_cast<int>(i));
    }
    c.in_format = info.format;
    return {};
}

// Whether any pixel of the source is transparent; the source is left rewound.
Expected<bool> any_transparent(const RunContext& c, RowSource& source) {
    // The caller must have checked that the format has alpha: the scan below takes bytes 3, 7, 11
    // and so on as alpha values.
    const std::size_t bytes = row_size(c.in_format, static_cast<std::uint32_t>(c.in_image.width));
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[bytes]);
    if (!row) {
        return out_of_memory();
    }
    Status status = source.rewind();
    bool found = false;
    const std::uint32_t rows = stored_rows(c.in_image.height);
    // Stops at the first hit, so an opaque picture costs a full pass and others may cost far less.
    for (std::uint32_t y = 0; status && y < rows && !found; ++y) {
        status = source.read_row(row.get());
        for (std::size_t x = 3; status && x < bytes; x += 4) {
            // Strictly below: with a threshold of 128, alpha 127 is transparent and 128 is not. A
            // threshold of 0 finds nothing.
            if (row[x] < c.in_image.alpha_threshold) {
                found = true;
                break;
            }
        }
    }
    // The scan may have stopped anywhere, and the palette and conversion steps need the rows from
    // the start.
    if (status) {
        status = source.rewind();
    }
    if (!status) {
        return status;
    }
    return found;
}

// A picture with transparent pixels gives them a slot: the lowest that -pal reserves, or else
// the lowest that -pal leaves free, reserved as an x entry added after the user's would be.
Status choose_transparent_slot(RunContext& c, RowSource& source, const Options& options) {
    // Without an alpha channel the source is not read here, and the context's transparent slot
    // stays as it was.
    if (!has_alpha(c.in_format)) {
        return {};
    }
    Expected<bool> found = any_transparent(c, source);
    // This tests whether the scan failed; the dereferenced value below is its answer.
    if (!found) {
        return found.status();
    }
    if (!*found) {
        return {};
    }
    return reserve_transparent_slot(c, options);
}

// Does not look at pixels, so the caller must already know that some are transparent. It reads
// pal_x_count and pal_spec, so load_options has to come first.
Status reserve_transparent_slot(RunContext& c, const Options& options) {
    if (c.settings.pal_x_count == 0) {
        // The system palette fills every slot.
        if (c.settings.sysc != 0) {
            return failure(Code::no_alpha_slot);
        }
        std::vector<PalEntry> entries = options.pal;
        PalEntry reserved;
        reserved.reserved = true;
        entries.push_back(reserved);
        // The specification is rebuilt from the user's entries plus one. The user's own were
        // accepted by load_options, so a refusal now is reported as a missing slot, not as a bad
        // -pal.
        if (!load_pal_spec(entries, c.pal_spec, c.settings)) {
            return failure(Code::no_alpha_slot);
        }
        c.added_slot = true;
    }
    for (int slot = 0; slot < 256; ++slot) {
        // The slot must be marked reserved and not free. Scanning upwards and stopping at the
        // first match gives the lowest one.
        if ((c.pal_spec[slot] & (SPEC_FREE | SPEC_RESERVED)) == SPEC_RESERVED) {
            c.transparent_slot = static_cast<std::int16_t>(slot);
            break;
        }
    }
    return {};
}

Status run_reduction(RunContext& c, RowSource& source, IndexSink& sink) {
    Status status = choose_output_format(c);
    // A cancellation is looked for only after success, so a real failure keeps its own code.
    if (status && c.cancelled()) {
        status = failure(Code::cancelled);
    }
    if (!status) {
        return status;
    }
    status = build_palette(c, source);
    if (status && c.cancelled()) {
        status = failure(Code::cancelled);
    }
    if (!status) {
        return status;
    }
    // The buckets are built from the context alone, so the palette must be finished before this
    // point.
    LumBuckets lum_buckets;
    status = build_lum_buckets(c, lum_buckets);
    if (!status) {
        return status;
    }
    return convert_image(c, lum_buckets, source, sink);
}

Status reduce(RowSource& source, const Options& options, IndexSink& sink, Observer* observer) {
    try {
        std::unique_ptr<RunContext> context(new (std::nothrow) RunContext);
        if (!context) {
            return out_of_memory();
        }
        context->observer = observer;
        Status status = load_options(*context, options);
        if (status) {
            const SourceInfo& info = source.info();
            // The limit is applied before any row is read or the sink is started.
            status = check_pixel_count(info.width, info.height, options.max_pixels);
        }
        if (status) {
            status = load_source(*context, source.info());
        }
        if (status) {
            // Set after load_source, which resets the record, and before the slot is chosen, since
            // the scan for transparent pixels compares against it.
            context->in_image.alpha_threshold = options.alpha;
            status = choose_transparent_slot(*context, source, options);
        }
        if (status) {
            status = run_reduction(*context, source, sink);
        }
        return status;
    } catch (const std::bad_alloc&) {
        // Containers in the steps above may throw; callers get a Status instead of the exception.
        return out_of_memory();
    }
}

Expected<Reduced> reduce(const Picture& picture, const Options& options, Observer* observer) {
    Status status = check_picture(picture);
    if (!status) {
        return status;
    }
    Reduced result;
    // Size and order go in before the reduction starts, because MemorySink sizes its buffer and
    // places its rows by them.
    result.width = picture.width;
    result.height = picture.height;
    result.order = picture.order;
    PictureSource source(picture);
    MemorySink sink(result);
    status = reduce(source, options, sink, observer);
    if (!status) {
        return status;
    }
    return result;
}

// Turns a finished palette back into -pal entries, each fixed to the slot it already has.
std::vector<PalEntry> palette_entries(const std::vector<Color>& palette, const Options& options) {
    RunSettings settings;
    std::uint32_t pal_spec[256];
    // If the options' -pal does not load, no entry is marked reserved and pal_spec is not read.
    const bool placed = load_pal_spec(options.pal, pal_spec, settings);
    std::vector<PalEntry> entries;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        PalEntry entry;
        entry.slot = static_cast<std::int16_t>(i);
        entry.color = palette[i];
        // The order of the tests matters: placed and the bound guard the array access. The whole
        // word is compared, so a slot with further flags does not count as reserved.
        entry.reserved = placed && i < 256 && pal_spec[i] == SPEC_RESERVED;
        entries.push_back(entry);
    }
    return entries;
}

// The returned source borrows the picture's pixels, which must stay in place as long as it is
// used.
Expected<std::unique_ptr<RowSource>> picture_source(const Picture& picture) {
    Status status = check_picture(picture);
    if (!status) {
        return status;
    }
    try {
        return std::unique_ptr<RowSource>(std::make_unique<PictureSource>(picture));
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

// A view, not a copy, of the pixels: the image must outlive it, and its pixel vector must not be
// reallocated meanwhile.
Picture Image::picture() const {
    Picture p;
    p.width = width;
    p.height = height;
    // The image's rows lie packed without padding, so the stride equals the row size.
    p.stride = static_cast<std::ptrdiff_t>(row_size(format, width));
    p.format = format;
    p.order = order;
    p.pixels = pixels.data();
    p.palette = palette;
    return p;
}

OutputFormat Reduced::format() const {
    OutputFormat f;
    f.width = width;
    // Uses the same sign rule as load_source: 2 top-down rows give -2.
    f.height = order == RowOrder::top_down ? static_cast<std::int32_t>(0u - height)
                                           : static_cast<std::int32_t>(height);
    f.bit = bit;
    f.pal_size = static_cast<std::int16_t>(palette.size());
    f.transparent_slot = transparent_slot;
    return f;
}

} // namespace vexa
