// SPDX-License-Identifier: MIT
#include "api/shared_census.hpp"

#include "api/run.hpp"
#include "model/rows.hpp"

#include <memory>
#include <new>

namespace vexa {

// Adds up colour sums over many pictures so that one palette can serve them all. Each picture goes
// through the same option, size and source checks as a reduction, then gets a census in tables of
// its own. The totals grow only once that census has succeeded, so a picture that fails part way
// adds nothing to the sums. Separate censuses can be filled on their own and joined with merge.
Status SharedCensus::add(RowSource& source, const Options& options) {
    try {
        std::unique_ptr<RunContext> context(new (std::nothrow) RunContext);
        std::unique_ptr<BuildTables> tables(new (std::nothrow) BuildTables);
        if (!context || !tables) {
            return out_of_memory();
        }
        Status status = load_options(*context, options);
        if (status) {
            status =
                check_pixel_count(source.info().width, source.info().height, options.max_pixels);
        }
        if (status) {
            status = load_source(*context, source.info());
        }
        // The census leaves out the pixels that the reduction will find transparent.
        context->in_image.alpha_threshold = options.alpha;
        // Once one picture has proved transparent the answer cannot change, so later pictures skip
        // this extra pass.
        if (status && has_alpha(context->in_format) && !transparent_) {
            Expected<bool> found = any_transparent(*context, source);
            status = found.status();
            transparent_ = found && *found;
        }
        if (status) {
            init_census(*tables);
            status = take_census(*context, *tables, source);
        }
        if (!status) {
            return status;
        }
        for (std::size_t f = 0; f < sums_.size(); ++f) {
            ColorSum& into = sums_[f];
            const ColorSum& from = tables->fine_sums[f];
            into.pixels += from.pixels;
            into.sum_r += from.sum_r;
            into.sum_g += from.sum_g;
            into.sum_b += from.sum_b;
        }
        return {};
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

void SharedCensus::merge(const SharedCensus& other) {
    transparent_ = transparent_ || other.transparent_;
    // Both vectors get the same 32768 cells from the constructor, so an index means the same cell
    // in each.
    for (std::size_t f = 0; f < sums_.size(); ++f) {
        sums_[f].pixels += other.sums_[f].pixels;
        sums_[f].sum_r += other.sums_[f].sum_r;
        sums_[f].sum_g += other.sums_[f].sum_g;
        sums_[f].sum_b += other.sums_[f].sum_b;
    }
}

} // namespace vexa
