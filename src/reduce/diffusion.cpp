// SPDX-License-Identifier: MIT
#include "reduce/diffusion.hpp"

#include "model/rows.hpp"
#include "reduce/diffusion_rows.hpp"
#include "reduce/diffusion_tables.hpp"
#include "reduce/nearest_cells.hpp"
#include "reduce/no_dither.hpp"
#include "reduce/ordered_dither.hpp"
#include "reduce/reference_diffusion.hpp"
#include "reduce/serpentine_dither.hpp"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace vexa {

namespace {

// The output side of a conversion: the sink and the observer, in the order of the run.
struct Output {
    const RunContext& run;
    IndexSink& sink;
    std::uint32_t rows;

    // Everything is allocated: the output may now be touched.
    Status begin() const {
        const ImageDesc& out = run.out_image;
        OutputFormat format;
        format.width = static_cast<std::uint32_t>(out.width);
        format.height = out.height;
        format.bit = out.bit_type;
        format.pal_size = out.pal_size;
        format.transparent_slot = run.transparent_slot;
        std::vector<Color> palette(static_cast<std::size_t>(out.pal_size));
        for (std::size_t i = 0; i < palette.size(); ++i) {
            palette[i] = Color{out.pal_r[i], out.pal_g[i], out.pal_b[i]};
        }
        // The sink comes first: if it refuses the format or palette, the observer hears nothing of
        // a conversion.
        Status begun = sink.begin(format, palette);
        if (!begun) {
            return begun;
        }
        run.phase(Phase::conversion);
        if (run.observer != nullptr) {
            run.observer->rows_started(rows);
        }
        return {};
    }
    Status row(const std::uint8_t* indices, std::uint32_t r) const {
        Status written = sink.write_row(indices);
        // Only a row the sink has taken is reported. Cancellation is asked for after that report,
        // so the run stops between rows, with the current one already written.
        if (written && run.observer != nullptr) {
            run.observer->row_done(r, rows);
            if (run.observer->cancelled()) {
                written = failure(Code::cancelled);
            }
        }
        return written;
    }
    Status finish() const {
        // The observer is told before the sink finishes, so it hears the end of the rows even if
        // finishing then fails.
        if (run.observer != nullptr) {
            run.observer->rows_finished();
        }
        return sink.finish();
    }
};

// An allocation failed before the output was touched: the conversion's heading still comes
// first, as it does when the rows cannot be had.
Status out_of_memory_in(const RunContext& run) {
    run.phase(Phase::conversion);
    return out_of_memory();
}

// The rows from the source and to the output, for convert_rows.
class SourceToOutput final : public RowTraffic {
  public:
    SourceToOutput(const RunContext& run, RowSource& source, const Output& out)
        : run_(run), source_(source), out_(out) {}
    Status begin() override { return out_.begin(); }
    Status read_row(std::uint8_t* bytes) override { return source_.read_row(bytes); }
    Status write_row(const std::uint8_t* indices, std::uint32_t row) override {
        return out_.row(indices, row);
    }
    Status finish() override { return out_.finish(); }
    Status out_of_memory() override { return out_of_memory_in(run_); }
    // The qualifier is needed: inside the class the plain name would find this member instead of
    // the free function.
    const RowsAnywhere* rows_anywhere() const override { return vexa::rows_anywhere(source_); }

  private:
    const RunContext& run_;
    RowSource& source_;
    const Output& out_;
};

// Gathers what the converters need to know of the input rows. The shape points into run.in_image,
// so it must not outlive run.
RowShape shape_of(const RunContext& run) {
    RowShape shape;
    shape.image = &run.in_image;
    shape.decode = select_row_decoder(run.in_format, true);
    // Only the two 8-bit three-channel formats set red_at, the byte offset of red in a pixel: 2
    // for bgr8, 0 for rgb8. The others keep the default.
    if (run.in_format == PixelFormat::bgr8 || run.in_format == PixelFormat::rgb8) {
        shape.red_at = run.in_format == PixelFormat::bgr8 ? 2 : 0;
    }
    // A negative width counts as 0; cast directly to size_t it would become a huge number.
    shape.width = static_cast<std::size_t>(run.in_image.width < 0 ? 0 : run.in_image.width);
    shape.rows = stored_rows(run.in_image.height);
    shape.row_bytes = row_size(run.in_format, static_cast<std::uint32_t>(shape.width));
    shape.threads_beside = run.threads_beside;
    return shape;
}

} // namespace

// Only the number of workers is settled here, from the shape of the rows and the threads the run
// allows; the rest is the same as with a given number.
Status convert_image(const RunContext& run, const LumBuckets& lum_buckets, RowSource& source,
                     IndexSink& sink) {
    return convert_image_with(run, lum_buckets, source, sink,
                              conversion_helpers(shape_of(run), run.threads));
}

namespace {

// The conversion of every row by `convert` (tables, shape, traffic), once the tables are set up.
template <typename Convert>
Status convert_through(const RunContext& run, const LumBuckets& lum_buckets, RowSource& source,
                       IndexSink& sink, Convert convert) {
    // The nearest-colour cells, which hold the palette's Ycc too: what the conversion reads
    // besides the pixels.
    std::unique_ptr<NearestCells> cells(new (std::nothrow) NearestCells);
    if (!cells) {
        return out_of_memory_in(run);
    }
    const RowShape shape = shape_of(run);
    // Every conversion starts from the source's first row, even if the source was read before. A
    // failure here returns before the sink has been touched.
    Status status = source.rewind();
    if (!status) {
        return status;
    }
    // A picture with no pixels looks up no colours, so the cells are left unopened; convert still
    // runs, and with it the traffic.
    if (shape.rows != 0 && shape.width != 0 && !open_nearest_cells(cells.get(), run, lum_buckets)) {
        return out_of_memory_in(run);
    }
    DiffusionTables tables;
    tables.cells = cells.get();
    tables.palette = cells->entries;
    tables.strength = run.settings.s;
    // A negative slot means no transparency. It is stored as 0, since -1 would turn into 255 in
    // the cast, a possible slot; alpha is what tells a real slot 0 from none.
    tables.transparent_slot =
        static_cast<std::uint8_t>(run.transparent_slot < 0 ? 0 : run.transparent_slot);
    tables.alpha = run.transparent_slot >= 0;
    const Output out{run, sink, shape.rows};
    SourceToOutput traffic(run, source, out);
    return convert(tables, shape, traffic);
}

} // namespace

Status convert_image_with(const RunContext& run, const LumBuckets& lum_buckets, RowSource& source,
                          IndexSink& sink, std::uint32_t workers) {
    const Dither kind = run.settings.dither;
    // The tables are set up the same way for every kind; only the converter differs. Serpentine
    // takes no worker count, while the other three do.
    return convert_through(
        run, lum_buckets, source, sink,
        [workers, kind](const DiffusionTables& tables, const RowShape& shape, RowTraffic& traffic) {
            switch (kind) {
            case Dither::serpentine:
                return convert_serpentine(tables, shape, traffic);
            case Dither::ordered:
                return convert_ordered(tables, shape, workers, traffic);
            case Dither::none:
                return convert_undithered(tables, shape, workers, traffic);
            // fs leaves the switch for the call below it, so the function returns a value on every
            // path.
            case Dither::fs:
                break;
            }
            return convert_rows(tables, shape, workers, traffic);
        });
}

// The same set-up as convert_image_with, but fs and none go through the reference diffusion with a
// search of the buckets, which takes no workers.
Status convert_image_plainly(const RunContext& run, const LumBuckets& lum_buckets,
                             RowSource& source, IndexSink& sink) {
    const Dither kind = run.settings.dither;
    return convert_through(
        run, lum_buckets, source, sink,
        [kind](const DiffusionTables& tables, const RowShape& shape, RowTraffic& traffic) {
            // The kinds without a plain version of their own convert as always, in this thread.
            switch (kind) {
            case Dither::serpentine:
                return convert_serpentine(tables, shape, traffic);
            case Dither::ordered:
                return convert_ordered(tables, shape, 0, traffic);
            case Dither::none: {
                // No dithering is expressed as diffusion of strength 0. The tables arrive const,
                // so the strength is changed in a copy, which still points to the same cells.
                DiffusionTables nearest = tables;
                nearest.strength = 0;
                return diffuse_reference(nearest, shape, traffic, Search::buckets);
            }
            case Dither::fs:
                break;
            }
            return diffuse_reference(tables, shape, traffic, Search::buckets);
        });
}

} // namespace vexa
