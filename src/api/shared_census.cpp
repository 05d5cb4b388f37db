// SPDX-License-Identifier: MIT
#include "api/shared_census.hpp"

#include "api/run.hpp"
#include "model/rows.hpp"
#include "palette/palette_build.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace vexa {

namespace {

// The byte string: a header, the occupied cells in rising order, and a CRC-32 of all before it.
constexpr std::uint8_t magic[8] = {'V', 'E', 'X', 'A', 'C', 'E', 'N', 'S'};
constexpr std::uint16_t format_version = 1;
constexpr std::uint16_t cell_bits = 5; // the fine grid: 5 bits a component
constexpr std::size_t header_bytes = 8 + 2 + 2 + 2 + 2 + 8 + 4;
constexpr std::size_t cell_bytes = 4 + 4 * 8;
constexpr std::size_t crc_bytes = 4;
// The most pixels a census holds: 255 times as many still fit in 64 bits, so that no sum of a
// component over any cells (a centroid's) can wrap.
constexpr std::uint64_t most_pixels = std::uint64_t{1} << 56;

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    static constexpr auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c = table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

template <typename T> void put(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t k = 0; k < sizeof(T); ++k) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    }
}

template <typename T> T get(const std::uint8_t*& p) {
    T value = 0;
    for (std::size_t k = 0; k < sizeof(T); ++k) {
        value = static_cast<T>(value | static_cast<T>(T{p[k]} << (8 * k)));
    }
    p += sizeof(T);
    return value;
}

Status bad_census(const std::string& why) {
    return failure(Code::bad_census, why);
}

Status other_threshold(std::int16_t mine, std::int16_t theirs) {
    return failure(Code::census_mismatch, "counted with alpha threshold " + std::to_string(mine) +
                                              ", not " + std::to_string(theirs));
}

// Whether a + b overflows, and if not the sum in a.
bool add_checked(std::uint64_t& a, std::uint64_t b) {
    return __builtin_add_overflow(a, b, &a);
}

// A sum of a fine cell's component is the sum of its pixels' values, each within the cell's
// eight levels: anything else cannot come from pixels.
bool sum_fits(std::uint64_t sum, std::uint64_t pixels, std::uint32_t level) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (__builtin_mul_overflow(pixels, std::uint64_t{8} * level, &low)) {
        return false; // more than any sum can hold
    }
    return sum >= low &&
           (__builtin_mul_overflow(pixels, std::uint64_t{8} * level + 7, &high) || sum <= high);
}

// Pixels below the threshold in an image with alpha; the source is left rewound.
Expected<std::uint64_t> count_transparent(const RunContext& c, RowSource& source) {
    const std::size_t bytes = row_size(c.in_format, static_cast<std::uint32_t>(c.in_image.width));
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[bytes]);
    if (!row) {
        return out_of_memory();
    }
    Status status = source.rewind();
    std::uint64_t found = 0;
    const std::uint32_t rows = stored_rows(c.in_image.height);
    for (std::uint32_t y = 0; status && y < rows; ++y) {
        status = source.read_row(row.get());
        for (std::size_t x = 3; status && x < bytes; x += 4) {
            found += row[x] < c.in_image.alpha_threshold ? 1u : 0u;
        }
    }
    if (status) {
        status = source.rewind();
    }
    if (!status) {
        return status;
    }
    return found;
}

// The build reads no rows from a census; it asks for none.
class NoRows : public RowSource {
  public:
    NoRows() { info_.width = 1; }
    const SourceInfo& info() const override { return info_; }
    Status rewind() override { return {}; }
    Status read_row(std::uint8_t* /*row*/) override { return failure(Code::internal_error); }

  private:
    SourceInfo info_;
};

} // namespace

Status Census::add(RowSource& source, const Options& options) {
    if (alpha_ != 0 && options.alpha != alpha_) {
        return other_threshold(alpha_, options.alpha);
    }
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
        // The threshold decides which pixels count, as in the picture's own reduction.
        context->in_image.alpha_threshold = options.alpha;
        std::uint64_t transparent = 0;
        if (status && has_alpha(context->in_format)) {
            Expected<std::uint64_t> counted = count_transparent(*context, source);
            status = counted.status();
            transparent = counted ? *counted : 0;
        }
        if (status) {
            init_census(*tables);
            status = take_census(*context, *tables, source);
        }
        if (!status) {
            return status;
        }
        Census picture;
        std::copy(tables->fine_sums, tables->fine_sums + cells, picture.sums_.begin());
        picture.alpha_ = options.alpha;
        picture.transparent_ = transparent;
        return merge(picture);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

Status Census::merge(const Census& other) {
    if (alpha_ != 0 && other.alpha_ != 0 && alpha_ != other.alpha_) {
        return other_threshold(alpha_, other.alpha_);
    }
    // Checked first, so that a refused merge changes nothing.
    std::uint64_t total = pixels();
    bool overflow = add_checked(total, other.pixels()) || total > most_pixels;
    for (std::size_t f = 0; f < cells && !overflow; ++f) {
        ColorSum into = sums_[f];
        const ColorSum& from = other.sums_[f];
        overflow = add_checked(into.sum_r, from.sum_r) || add_checked(into.sum_g, from.sum_g) ||
                   add_checked(into.sum_b, from.sum_b);
    }
    if (overflow) {
        return failure(Code::too_many_pixels, "2^56 pixels");
    }
    for (std::size_t f = 0; f < cells; ++f) {
        sums_[f].pixels += other.sums_[f].pixels;
        sums_[f].sum_r += other.sums_[f].sum_r;
        sums_[f].sum_g += other.sums_[f].sum_g;
        sums_[f].sum_b += other.sums_[f].sum_b;
    }
    transparent_ += other.transparent_;
    if (alpha_ == 0) {
        alpha_ = other.alpha_;
    }
    return {};
}

std::uint64_t Census::pixels() const {
    std::uint64_t total = transparent_;
    for (const ColorSum& sum : sums_) {
        total += sum.pixels;
    }
    return total;
}

bool operator==(const Census& a, const Census& b) {
    if (a.alpha_ != b.alpha_ || a.transparent_ != b.transparent_) {
        return false;
    }
    for (std::size_t f = 0; f < Census::cells; ++f) {
        const ColorSum& x = a.sums_[f];
        const ColorSum& y = b.sums_[f];
        if (x.pixels != y.pixels || x.sum_r != y.sum_r || x.sum_g != y.sum_g ||
            x.sum_b != y.sum_b) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> Census::serialise() const {
    std::uint32_t occupied = 0;
    for (const ColorSum& sum : sums_) {
        occupied += sum.pixels != 0 ? 1 : 0;
    }
    std::vector<std::uint8_t> out;
    out.reserve(header_bytes + occupied * cell_bytes + crc_bytes);
    out.insert(out.end(), std::begin(magic), std::end(magic));
    put<std::uint16_t>(out, format_version);
    put<std::uint16_t>(out, cell_bits);
    put<std::uint16_t>(out, static_cast<std::uint16_t>(alpha_));
    put<std::uint16_t>(out, 0);
    put<std::uint64_t>(out, transparent_);
    put<std::uint32_t>(out, occupied);
    for (std::uint32_t f = 0; f < cells; ++f) {
        const ColorSum& sum = sums_[f];
        if (sum.pixels == 0) {
            continue;
        }
        put<std::uint32_t>(out, f);
        put<std::uint64_t>(out, sum.pixels);
        put<std::uint64_t>(out, sum.sum_r);
        put<std::uint64_t>(out, sum.sum_g);
        put<std::uint64_t>(out, sum.sum_b);
    }
    put<std::uint32_t>(out, crc32(out.data(), out.size()));
    return out;
}

Expected<Census> Census::deserialise(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof magic || std::memcmp(data, magic, sizeof magic) != 0) {
        return bad_census("foreign bytes, without the census signature");
    }
    if (size < header_bytes) {
        return bad_census("cut short");
    }
    const std::uint8_t* p = data + sizeof magic;
    const auto version = get<std::uint16_t>(p);
    if (version != format_version) {
        return bad_census("format version " + std::to_string(version) + ", not " +
                          std::to_string(format_version));
    }
    const auto bits = get<std::uint16_t>(p);
    const auto alpha = get<std::uint16_t>(p);
    const auto spare = get<std::uint16_t>(p);
    const auto transparent = get<std::uint64_t>(p);
    const auto occupied = get<std::uint32_t>(p);
    if (occupied > cells || size != header_bytes + occupied * cell_bytes + crc_bytes) {
        return bad_census(size < header_bytes + std::size_t{occupied} * cell_bytes + crc_bytes
                              ? "cut short"
                              : "of the wrong length");
    }
    std::uint32_t stored_crc = 0;
    {
        const std::uint8_t* end = data + size - crc_bytes;
        stored_crc = get<std::uint32_t>(end);
    }
    if (crc32(data, size - crc_bytes) != stored_crc) {
        return bad_census("damaged (its checksum does not match)");
    }
    if (bits != cell_bits) {
        return bad_census("of cells of " + std::to_string(bits) + " bits, not " +
                          std::to_string(cell_bits));
    }
    // Nothing counted has no threshold yet; anything counted has one of 1 to 255.
    if (spare != 0 || alpha > 255 || (alpha == 0 && (occupied != 0 || transparent != 0))) {
        return bad_census("inconsistent (its header)");
    }
    if (transparent > most_pixels) {
        return bad_census("inconsistent (its header)");
    }
    Census census;
    census.alpha_ = static_cast<std::int16_t>(alpha);
    census.transparent_ = transparent;
    std::uint64_t total = transparent;
    std::int64_t previous = -1;
    for (std::uint32_t k = 0; k < occupied; ++k) {
        const auto f = get<std::uint32_t>(p);
        ColorSum sum;
        sum.pixels = get<std::uint64_t>(p);
        sum.sum_r = get<std::uint64_t>(p);
        sum.sum_g = get<std::uint64_t>(p);
        sum.sum_b = get<std::uint64_t>(p);
        if (static_cast<std::int64_t>(f) <= previous || f >= cells || sum.pixels == 0 ||
            add_checked(total, sum.pixels) || total > most_pixels ||
            !sum_fits(sum.sum_r, sum.pixels, f >> 10) ||
            !sum_fits(sum.sum_g, sum.pixels, (f >> 5) & 31) ||
            !sum_fits(sum.sum_b, sum.pixels, f & 31)) {
            return bad_census("inconsistent (cell " + std::to_string(k) + ")");
        }
        census.sums_[f] = sum;
        previous = f;
    }
    return census;
}

Expected<std::vector<PalEntry>> Census::palette(const Options& options) const {
    if (alpha_ != 0 && options.alpha != alpha_) {
        return other_threshold(alpha_, options.alpha);
    }
    try {
        std::unique_ptr<RunContext> context(new (std::nothrow) RunContext);
        if (!context) {
            return out_of_memory();
        }
        RunContext& c = *context;
        Status status = load_options(c, options);
        if (!status) {
            return status;
        }
        c.in_image.alpha_threshold = options.alpha;
        c.shared_census = sums_.data();
        // As one picture holding every pixel counted, transparent ones included.
        if (transparent_ != 0) {
            status = reserve_transparent_slot(c, options);
        }
        if (status) {
            status = choose_output_format(c);
        }
        NoRows rows;
        if (status) {
            status = build_palette(c, rows);
        }
        if (!status) {
            return status;
        }
        std::vector<PalEntry> entries(static_cast<std::size_t>(c.out_image.pal_size));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].color =
                Color{c.out_image.pal_r[i], c.out_image.pal_g[i], c.out_image.pal_b[i]};
            entries[i].reserved = (c.pal_spec[i] & (SPEC_FREE | SPEC_RESERVED)) == SPEC_RESERVED;
        }
        return entries;
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

} // namespace vexa
