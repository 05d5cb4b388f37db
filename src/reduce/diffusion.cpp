#include "reduce/diffusion.hpp"

#include "bmp/bmp_output.hpp"
#include "bmp/pixel_readers.hpp"
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/color_model.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"
#include "reduce/buckets.hpp"
#include "reduce/nearest_cells.hpp"

#include <cerrno>
#include <memory>
#include <new>

namespace vexa {

namespace {

// Error cells hold sixteenths and wrap in 16 bits, as every addition into them does.
inline std::int16_t wrap16(std::int32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

inline std::int16_t clamp(std::int32_t value, std::int16_t low, std::int16_t high) {
    if (value < low) {
        return low;
    }
    return value > high ? high : static_cast<std::int16_t>(value);
}

// One row of error cells addressed from -1 to width: the two guards take the shares that fall
// outside the image and are never read.
struct ErrorRow {
    std::unique_ptr<std::int16_t[]> cells;
    std::int16_t* at = nullptr; // cell 0

    bool allocate(std::size_t width) {
        cells.reset(new (std::nothrow) std::int16_t[width + 2]());
        at = cells ? cells.get() + 1 : nullptr;
        return cells != nullptr;
    }
};

// Takes up the error a pixel received: the cell divided by 16, rounded half up.
inline std::int16_t received(std::int16_t cell) {
    return static_cast<std::int16_t>(wrap16(cell + 8) >> 4);
}

inline void spread(std::int16_t e, std::int16_t* current, std::int16_t* next, std::int64_t x) {
    current[x + 1] = wrap16(current[x + 1] + 7 * e);
    next[x] = wrap16(next[x] + 5 * e);
    next[x + 1] = wrap16(next[x + 1] + 1 * e);
    next[x - 1] = wrap16(next[x - 1] + 3 * e);
}

inline std::int16_t scaled_error(std::int16_t value, std::int16_t target, std::int32_t strength) {
    const std::int32_t difference = wrap16(value - target);
    return static_cast<std::int16_t>(difference * strength / 10);
}

} // namespace

void convert_image(InStream& in, OutStream& out) {
    const bool messages = settings.messages != 0;
    if (messages) {
        out_write(msg::head_conversion);
    }
    const auto width = static_cast<std::size_t>(in_image.width < 0 ? 0 : in_image.width);
    const std::uint32_t rows = stored_rows(in_image.height);

    ErrorRow rows_y[2];
    ErrorRow rows_cr[2];
    ErrorRow rows_cb[2];
    for (ErrorRow* row :
         {&rows_y[0], &rows_y[1], &rows_cr[0], &rows_cr[1], &rows_cb[0], &rows_cb[1]}) {
        // Without rows nothing is diffused: a huge width then needs no error cells.
        if (!row->allocate(rows == 0 ? 0 : width)) {
            report_system_error(msg::malloc_name, ENOMEM);
            end_run(1);
        }
    }

    NearestCells cells;
    if (rows != 0 && width != 0 && !open_nearest_cells(&cells)) {
        report_system_error(msg::malloc_name, ENOMEM);
        end_run(1);
    }

    PixelReader reader = nullptr;
    PixelRunReader run_reader = nullptr;
    std::int16_t in_padding = 0;
    select_pixel_readers(1, &reader, &run_reader, &in_padding);
    PixelWriter writer = nullptr;
    PixelRunWriter run_writer = nullptr;
    std::int16_t out_padding = 0;
    select_pixel_writers(&writer, &run_writer, &out_padding);

    if (messages) {
        for (std::uint32_t dash = 0; dash < (rows + 15u) / 16u; ++dash) {
            out_write("-");
        }
        out_write("\n");
    }

    const std::int32_t strength = settings.s;
    std::int16_t run_y[pixel_run_length];
    std::int16_t run_cr[pixel_run_length];
    std::int16_t run_cb[pixel_run_length];
    std::int16_t run_index[pixel_run_length];
    int current = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::int16_t* cur_y = rows_y[current].at;
        std::int16_t* cur_cr = rows_cr[current].at;
        std::int16_t* cur_cb = rows_cb[current].at;
        std::int16_t* next_y = rows_y[1 - current].at;
        std::int16_t* next_cr = rows_cr[1 - current].at;
        std::int16_t* next_cb = rows_cb[1 - current].at;
        // Pixels come in runs from the input buffer and their indices leave in runs, each run
        // written before the next is read, so a failure stops the output where it always did.
        for (std::size_t column = 0; column < width;) {
            const auto wanted = static_cast<std::uint32_t>(
                width - column < pixel_run_length ? width - column : pixel_run_length);
            std::uint32_t got = run_reader(in, wanted, run_y, run_cr, run_cb);
            if (got == 0) {
                reader(in, &run_y[0], &run_cr[0], &run_cb[0]);
                got = 1;
            }
            for (std::uint32_t k = 0; k < got; ++k) {
                const auto x = static_cast<std::int64_t>(column + k);
                const std::int16_t y = clamp(run_y[k] + received(cur_y[x]), -1280, 3840);
                const std::int16_t cr = clamp(run_cr[k] + received(cur_cr[x]), -2560, 2560);
                const std::int16_t cb = clamp(run_cb[k] + received(cur_cb[x]), -2560, 2560);

                const std::int16_t i = nearest_in_cells(&cells, y, cr, cb);
                const std::int16_t ey = scaled_error(y, out_image.pal_y[i], strength);
                const std::int16_t ecr = scaled_error(cr, out_image.pal_cr[i], strength);
                const std::int16_t ecb = scaled_error(cb, out_image.pal_cb[i], strength);

                cur_y[x] = 0;
                cur_cr[x] = 0;
                cur_cb[x] = 0;
                spread(ey, cur_y, next_y, x);
                spread(ecr, cur_cr, next_cr, x);
                spread(ecb, cur_cb, next_cb, x);
                run_index[k] = i;
            }
            run_writer(out, run_index, got);
            column += got;
        }
        reader(in, nullptr, nullptr, nullptr);
        writer(out, -1);
        in.skip_data(in_padding);
        for (int k = 0; k < out_padding; ++k) {
            out.put(0);
        }
        current = 1 - current;
        if (messages) {
            if (r % 16 == 0) {
                out_write("*");
            }
            out_flush();
        }
    }
    if (messages) {
        out_write("\n");
    }
}

} // namespace vexa
