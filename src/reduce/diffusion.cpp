// SPDX-License-Identifier: MIT
#include "reduce/diffusion.hpp"

#include "bmp/bmp_output.hpp"
#include "bmp/pixel_readers.hpp"
#include "cli/messages.hpp"
#include "cli/run_settings.hpp"
#include "palette/color_model.hpp"
#include "platform/console.hpp"
#include "platform/cores.hpp"
#include "platform/run_exit.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion_kernel.hpp"
#include "reduce/diffusion_rows.hpp"
#include "reduce/nearest_cells.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vexa {

namespace {

// What a conversion needs besides the pixels: the routines chosen for the pass and the search.
struct Conversion {
    PixelWriter writer = nullptr;
    PixelRunWriter run_writer = nullptr;
    std::int16_t in_padding = 0;
    std::int16_t out_padding = 0;
    NearestCells cells;
    Ycc4 palette[256] = {};
    bool messages = false;

    DiffusionTables tables() {
        for (int i = 0; i < 256; ++i) {
            palette[i] = Ycc4{{out_image.pal_y[i], out_image.pal_cr[i], out_image.pal_cb[i], 0}};
        }
        DiffusionTables t;
        t.cells = &cells;
        t.palette = palette;
        t.strength = settings.s;
        return t;
    }
};

void progress_star(const Conversion& c, std::uint32_t r) {
    if (c.messages) {
        if (r % 16 == 0) {
            out_write("*");
        }
        out_flush();
    }
}

[[noreturn]] void out_of_memory() {
    report_system_error(msg::malloc_name, ENOMEM);
    end_run(1);
}

// The rows from the input's position and to the output, each written row followed by its
// progress mark. The input check has made sure that every row's bytes are in the file; only
// the last row's padding may be missing.
class StreamTraffic final : public RowTraffic {
  public:
    StreamTraffic(Conversion& c, InStream& in, OutStream& out, std::size_t width,
                  std::uint32_t rows, std::size_t bytes)
        : c_(c), in_(in), out_(out), width_(width), rows_(rows), bytes_(bytes) {}

    bool read_row(std::uint8_t* row) override {
        in_.read_data(row, bytes_);
        skip_row_padding(in_, c_.in_padding, ++read_ == rows_);
        return true;
    }

    bool write_row(const std::uint8_t* indices, std::uint32_t row) override {
        for (std::size_t x = 0; x < width_; x += pixel_run_length) {
            const std::size_t n = std::min<std::size_t>(pixel_run_length, width_ - x);
            for (std::size_t k = 0; k < n; ++k) {
                run_[k] = indices[x + k];
            }
            c_.run_writer(out_, run_, static_cast<std::uint32_t>(n));
        }
        c_.writer(out_, -1);
        for (int k = 0; k < c_.out_padding; ++k) {
            out_.put(0);
        }
        progress_star(c_, row);
        return true;
    }

  private:
    Conversion& c_;
    InStream& in_;
    OutStream& out_;
    std::size_t width_;
    std::uint32_t rows_;
    std::size_t bytes_;
    std::uint32_t read_ = 0;
    std::int16_t run_[pixel_run_length] = {};
};

RowShape image_shape() {
    RowShape shape;
    shape.width = static_cast<std::size_t>(in_image.width < 0 ? 0 : in_image.width);
    shape.rows = stored_rows(in_image.height);
    shape.row_bytes = static_cast<std::size_t>(row_bytes(in_image.bit_type, in_image.width));
    return shape;
}

} // namespace

void convert_image(InStream& in, OutStream& out) {
    convert_image_with(in, out, conversion_helpers(image_shape(), 0));
}

void convert_image_with(InStream& in, OutStream& out, std::uint32_t workers) {
    Conversion c;
    c.messages = settings.messages != 0;
    if (c.messages) {
        out_write(msg::head_conversion);
    }
    const RowShape shape = image_shape();
    if (shape.rows != 0 && shape.width != 0 && !open_nearest_cells(&c.cells)) {
        out_of_memory();
    }
    RowDecoder decode = nullptr;
    select_row_decoder(1, &decode, &c.in_padding);
    select_pixel_writers(&c.writer, &c.run_writer, &c.out_padding);

    if (c.messages) {
        for (std::uint32_t dash = 0; dash < (shape.rows + 15u) / 16u; ++dash) {
            out_write("-");
        }
        out_write("\n");
    }
    const DiffusionTables tables = c.tables();
    StreamTraffic traffic(c, in, out, shape.width, shape.rows, shape.row_bytes);
    if (convert_rows(tables, decode, shape, workers, traffic) == RowsResult::out_of_memory) {
        out_of_memory();
    }
    if (c.messages) {
        out_write("\n");
    }
}

} // namespace vexa
