// SPDX-License-Identifier: MIT
#include "formats/pnm/pnm_source.hpp"

#include "formats/picture_limits.hpp"
#include "model/rows.hpp"
#include "model/run_context.hpp"
#include "platform/streams.hpp"
#include "png/scratch_file.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace vexa {

namespace {

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

Status refuse(const InStream& in, Code code) {
    Status status;
    status.code = code;
    status.name = in.name();
    return status;
}

enum class Kind : std::uint8_t { bitmap, grey, colour };

struct Header {
    Kind kind = Kind::bitmap;
    bool plain = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 1;
};

// Reads the stream's bytes one by one, skipping white space and comments ("#" to the end of
// the line) between numbers; a read that fails is kept for the caller.
class Tokens {
  public:
    explicit Tokens(InStream& in) : in_(in) {}

    // The next byte that is neither white space nor in a comment; -1 at the end.
    int next_significant() {
        for (;;) {
            int c = in_.fetch();
            if (c == '#') {
                while (c >= 0 && c != '\n' && c != '\r') {
                    c = in_.fetch();
                }
            }
            if (c < 0 || !is_space(c)) {
                return c;
            }
        }
    }

    // A decimal number of at most 32 bits; false for anything else. The byte after its last
    // digit is consumed (the single white space before a raw raster).
    bool number(std::uint32_t& value, int& after) {
        int c = next_significant();
        if (c < '0' || c > '9') {
            after = c;
            return false;
        }
        std::uint64_t v = 0;
        while (c >= '0' && c <= '9') {
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            if (v > UINT32_MAX) {
                return false;
            }
            c = in_.fetch();
        }
        value = static_cast<std::uint32_t>(v);
        after = c;
        return true;
    }

  private:
    InStream& in_;
};

Status read_header(InStream& in, Header& header) {
    const int p = in.fetch();
    const int digit = in.fetch();
    if (p != 'P' || digit < '1' || digit > '6') {
        return in.error() != 0 ? system_failure(in.name(), in.error()) : refuse(in, Code::bad_pnm);
    }
    const int type = digit - '0';
    header.plain = type <= 3;
    header.kind = type % 3 == 1 ? Kind::bitmap : type % 3 == 2 ? Kind::grey : Kind::colour;
    Tokens tokens(in);
    // Each number ends at white space or at a comment, which is skipped; a raw file's last
    // number ends at the single white space byte before its raster.
    const auto field = [&](std::uint32_t& value, bool last) {
        int after = 0;
        if (!tokens.number(value, after)) {
            return false;
        }
        if (after == '#' && !(last && !header.plain)) {
            while (after >= 0 && after != '\n' && after != '\r') {
                after = in.fetch();
            }
            return true;
        }
        return is_space(after) || (last && header.plain && after < 0);
    };
    const bool bitmap = header.kind == Kind::bitmap;
    bool good = field(header.width, false) && field(header.height, bitmap);
    if (good && !bitmap) {
        good = field(header.maxval, true);
    }
    if (in.error() != 0) {
        return system_failure(in.name(), in.error());
    }
    if (!good || header.width == 0 || header.height == 0 || header.maxval == 0 ||
        header.maxval > 65535) {
        return refuse(in, Code::bad_pnm);
    }
    if (!picture_size_allowed(header.width, header.height)) {
        return refuse(in, Code::bad_pnm);
    }
    return {};
}

SourceInfo source_info(const Header& header) {
    SourceInfo info;
    info.width = header.width;
    info.height = header.height;
    info.order = RowOrder::bottom_up;
    switch (header.kind) {
    case Kind::bitmap:
        // As a 1-bit BMP holds black and white: 0 black, 1 white (a PBM's 1 is black).
        info.format = PixelFormat::index1;
        info.palette = {Color{0, 0, 0}, Color{255, 255, 255}};
        break;
    case Kind::grey:
        info.format = PixelFormat::index8;
        info.palette.resize(256);
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            info.palette[static_cast<std::size_t>(i)] = Color{v, v, v};
        }
        break;
    case Kind::colour:
        info.format = PixelFormat::rgb8;
        break;
    }
    return info;
}

// The 8-bit value of every sample value 0..maxval, so that a row is converted by lookups.
std::vector<std::uint8_t> sample_table(std::uint32_t maxval) {
    std::vector<std::uint8_t> table(std::size_t{maxval} + 1);
    for (std::uint32_t v = 0; v <= maxval; ++v) {
        table[v] = scale_pnm_sample(v, maxval);
    }
    return table;
}

// A raw file's rows, read where the file stores them: row k of the diffusion is the file's row
// height - 1 - k. Any thread may read rows, so the threaded passes can share the work.
class RawPnmSource final : public RowSource, public RowsAnywhere {
  public:
    RawPnmSource(InStream& in, const Header& header, std::int64_t data_start)
        : in_(in), info_(source_info(header)), header_(header), data_start_(data_start),
          table_(sample_table(header.maxval)) {
        const std::size_t samples =
            std::size_t{header.width} * (header.kind == Kind::colour ? 3 : 1);
        stored_row_ = header.kind == Kind::bitmap ? (std::size_t{header.width} + 7) / 8
                      : header.maxval > 255       ? samples * 2
                                                  : samples;
        direct_ = header.kind == Kind::bitmap || header.maxval == 255;
    }

    std::size_t stored_row() const { return stored_row_; }

    const SourceInfo& info() const override { return info_; }
    Status rewind() override {
        next_ = 0;
        return {};
    }
    Status read_row(std::uint8_t* row) override {
        if (stored_.size() != (direct_ ? 0 : stored_row_)) {
            stored_.resize(direct_ ? 0 : stored_row_);
        }
        Status status = read_into(next_, 1, row, stored_.data());
        if (status) {
            ++next_;
        }
        return status;
    }
    Status read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* to) const override {
        // Each call has a row of its own for samples that need converting, so that threads
        // reading at once never share one.
        std::vector<std::uint8_t> stored(direct_ ? 0 : stored_row_);
        return read_into(first, count, to, stored.data());
    }

  private:
    InStream& in_;
    SourceInfo info_;
    Header header_;
    std::int64_t data_start_;
    std::vector<std::uint8_t> table_;
    std::size_t stored_row_ = 0;
    bool direct_ = false;
    std::uint32_t next_ = 0;
    std::vector<std::uint8_t> stored_; // the stored row of read_row, when it needs converting

    // Rows first to first + count - 1 into to; stored holds one stored row when the samples
    // need converting.
    Status read_into(std::uint32_t first, std::uint32_t count, std::uint8_t* to,
                     std::uint8_t* stored) const;
};

Status RawPnmSource::read_into(std::uint32_t first, std::uint32_t count, std::uint8_t* to,
                               std::uint8_t* stored) const {
    if (first > info_.height || count > info_.height - first) {
        return failure(Code::internal_error);
    }
    const std::size_t out_row = row_size(info_.format, info_.width);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t file_row = info_.height - 1 - (first + k);
        std::uint8_t* out = to + std::size_t{k} * out_row;
        std::uint8_t* read_to = direct_ ? out : stored;
        int error = 0;
        const std::int64_t at = data_start_ + static_cast<std::int64_t>(file_row) *
                                                  static_cast<std::int64_t>(stored_row_);
        if (in_.read_at(at, read_to, stored_row_, error) != stored_row_) {
            return error != 0 ? system_failure(in_.name(), error)
                              : refuse(in_, Code::pixel_data_short);
        }
        if (header_.kind == Kind::bitmap) {
            for (std::size_t i = 0; i < stored_row_; ++i) {
                out[i] = static_cast<std::uint8_t>(~out[i]);
            }
        } else if (!direct_) {
            const std::size_t samples = out_row;
            if (header_.maxval > 255) {
                for (std::size_t i = 0; i < samples; ++i) {
                    const std::uint32_t v =
                        static_cast<std::uint32_t>(stored[2 * i]) << 8 | stored[2 * i + 1];
                    out[i] = v < table_.size() ? table_[v] : 255;
                }
            } else {
                for (std::size_t i = 0; i < samples; ++i) {
                    const std::uint8_t v = stored[i];
                    out[i] = v < table_.size() ? table_[v] : 255;
                }
            }
        }
    }
    return {};
}

Status decode_plain(InStream& in, const Header& header, const SourceInfo& info, ScratchFile& rows) {
    const std::size_t out_row = row_size(info.format, info.width);
    std::vector<std::uint8_t> row(out_row);
    const std::vector<std::uint8_t> table = sample_table(header.maxval);
    Tokens tokens(in);
    const auto end_of_data = [&in]() {
        return in.error() != 0 ? system_failure(in.name(), in.error())
                               : refuse(in, Code::pixel_data_short);
    };
    for (std::uint32_t y = 0; y < header.height; ++y) {
        if (header.kind == Kind::bitmap) {
            std::fill(row.begin(), row.end(), std::uint8_t{0});
            for (std::uint32_t x = 0; x < header.width; ++x) {
                const int c = tokens.next_significant();
                if (c < 0) {
                    return end_of_data();
                }
                if (c != '0' && c != '1') {
                    return refuse(in, Code::bad_pnm);
                }
                // A white pixel (0 in the file) is a set bit, as in the 1-bit BMP.
                if (c == '0') {
                    row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | 0x80u >> (x % 8));
                }
            }
        } else {
            for (std::size_t i = 0; i < out_row; ++i) {
                std::uint32_t value = 0;
                int after = 0;
                if (!tokens.number(value, after)) {
                    if (after < 0 && in.error() == 0) {
                        return end_of_data();
                    }
                    return in.error() != 0 ? system_failure(in.name(), in.error())
                                           : refuse(in, Code::bad_pnm);
                }
                if (after >= 0 && !is_space(after) && after != '#') {
                    return refuse(in, Code::bad_pnm);
                }
                if (after == '#') {
                    while (after >= 0 && after != '\n' && after != '\r') {
                        after = in.fetch();
                    }
                }
                row[i] = value < table.size() ? table[value] : 255;
            }
        }
        if (Status status = rows.write(y, row.data()); !status) {
            return status;
        }
    }
    return {};
}

} // namespace

bool has_pnm_signature(const std::uint8_t* head, std::size_t size) {
    return size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
           (is_space(head[2]) || head[2] == '#');
}

std::uint8_t scale_pnm_sample(std::uint32_t value, std::uint32_t maxval) {
    if (value >= maxval) {
        return 255;
    }
    if (maxval == 255) {
        return static_cast<std::uint8_t>(value);
    }
    if (maxval == 65535) {
        return static_cast<std::uint8_t>(value >> 8);
    }
    // round(v x 255 / maxval), halves up; v x 510 stays below 2^25.
    return static_cast<std::uint8_t>((value * 510 + maxval) / (2 * maxval));
}

Expected<std::unique_ptr<RowSource>> open_pnm_source(InStream& in, std::uint64_t max_pixels) {
    Header header;
    if (Status status = read_header(in, header); !status) {
        return status;
    }
    if (Status status = check_pixel_count(header.width, header.height, max_pixels); !status) {
        status.name = in.name();
        return status;
    }
    SourceInfo info = source_info(header);
    if (header.plain) {
        ScratchFile rows;
        const std::size_t row = row_size(info.format, info.width);
        if (Status status = rows.open(row); !status) {
            return status;
        }
        if (Status status = rows.check_space(std::uint64_t{row} * header.height, in.name());
            !status) {
            return status;
        }
        if (Status status = decode_plain(in, header, info, rows); !status) {
            return status;
        }
        return std::unique_ptr<RowSource>(
            new BackwardScratchSource(std::move(info), std::move(rows)));
    }
    const std::int64_t data_start = in.tell();
    auto source = std::make_unique<RawPnmSource>(in, header, data_start);
    // Every row must be there in full: a short file is refused before any pass begins. The
    // size is asked only as far as the rows go, so that a pipe is copied no further.
    const auto stored = static_cast<std::int64_t>(source->stored_row());
    const auto rows = static_cast<std::int64_t>(header.height);
    const std::int64_t needed =
        rows <= (INT64_MAX - data_start) / stored ? data_start + rows * stored : INT64_MAX;
    const std::int64_t size = in.size_up_to(needed);
    if (size < 0) {
        return system_failure(in.name(), in.error());
    }
    if ((size - data_start) / stored < rows) {
        return refuse(in, Code::pixel_data_short);
    }
    return std::unique_ptr<RowSource>(std::move(source));
}

} // namespace vexa
