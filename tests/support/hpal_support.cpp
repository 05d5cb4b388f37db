// SPDX-License-Identifier: MIT
#include "support/hpal_support.hpp"

#include "api/run.hpp"

#include <cstdio>
#include <limits>

#include <stdexcept>

namespace vexa::test {

// Prepares scratch images and whole runs for the palette tests, and works out expected results by
// plain exhaustive search. The model functions build on ycc_of and distance: nearest scans the
// palette with them, diffuse asks nearest for one pixel after another and passes the remaining
// error on, and dispersed uses the same distance to pick colours far from those already held. The
// models keep no state between calls. A scratch image that cannot be opened or read, or a palette
// luminance outside the buckets, is reported by an exception.
CleanState::CleanState(bool messages) {
    set_messages(messages);
}

// dir_ is declared before path_, in_ and source_, so it exists when path_ is formed here and is
// destroyed last, after the stream on the file inside it.
InputImage::InputImage(const BmpSpec& spec, RunContext& run) : path_(dir_.file("in.bmp")) {
    write_file(path_, build_bmp(spec));
    if (!in_.open(path_.c_str())) {
        throw std::runtime_error("cannot open " + path_);
    }
    // The || keeps load_source from being given the info of a source that failed to open.
    if (!source_.open(in_) || !load_source(run, source_.info())) {
        throw std::runtime_error("cannot read " + path_);
    }
}

std::unique_ptr<BuildTables> make_tables() {
    auto tables = std::make_unique<BuildTables>();
    *tables = BuildTables{};
    return tables;
}

ToolRun run_tool(const BmpSpec& image, const std::vector<std::string>& options) {
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("out.bmp");
    write_file(in, build_bmp(image));
    std::vector<std::string> args = options;
    args.push_back(in);
    args.push_back(out);
    ToolRun run;
    run.result = run_in_process(args);
    run.out_utf8 = sjis_to_utf8(run.result.out);
    // A run that fails may leave no output file; output and output_bytes then stay as constructed.
    // The file is read here because the scratch folder is removed on return.
    if (file_exists(out)) {
        run.output_bytes = read_file(out);
        run.output = decode_bmp(run.output_bytes);
    }
    return run;
}

BmpSpec rgb_image(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& rgb) {
    BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bit_count = 24;
    spec.pixels = rgb;
    return spec;
}

namespace model {

// White gives y = 765 + 1530 + 255 = 2550, the largest luminance for components of 0..255; cr and
// cb then lie in -1275..1275.
Ycc ycc_of(int r, int g, int b) {
    // Twice the blue difference, kept whole until the halving: r = 1, g = b = 0 gives t = -5 and
    // cb = -2, where a floor would give -3.
    const int t = 5 * (2 * b - r - g);
    // Halved toward zero.
    const int cb = t >= 0 ? t / 2 : -((-t) / 2);
    return Ycc{3 * r + 6 * g + b, 5 * (r - g), cb};
}

Ycc ycc_of(const Rgb& c) {
    return ycc_of(c.r, c.g, c.b);
}

std::int64_t distance(const Ycc& a, const Ycc& b, const Weights& w) {
    const std::int64_t dy = a.y - b.y;
    const std::int64_t dcr = a.cr - b.cr;
    const std::int64_t dcb = a.cb - b.cb;
    return w.y * dy * dy + w.r * dcr * dcr + w.b * dcb * dcb;
}

namespace {

// Splits 0..2559 into 32 buckets of 80 luminance steps, so 79 falls in bucket 0, 80 in bucket 1
// and white's 2550 in bucket 31.
int bucket_of(int y) {
    if (y < 0 || y > 2559) {
        throw std::logic_error("palette luminance outside the buckets");
    }
    return y / 80;
}

// Position of each bucket in the visiting order for a pixel of luminance y.
std::vector<int> bucket_ranks(int y) {
    // A pixel's luminance may lie outside 0..2559 after diffusion, so both starting points are
    // brought back to the buckets that exist. For y = 3840, lo drops from 48 to 31 and hi stays
    // past the end, which leaves a purely downward walk.
    int lo = y >= 0 ? y / 80 : -((-y) / 80);
    int hi = lo + 1;
    lo = lo > 31 ? 31 : lo;
    hi = hi < 0 ? 0 : hi;
    std::vector<int> rank(32, std::numeric_limits<int>::max());
    int position = 0;
    // Down and up take turns until both ends are passed. For y = 200, lo = 2 and hi = 3, so the
    // order is 2, 3, 1, 4, 0, 5, then 6 and upward.
    while (lo >= 0 || hi <= 31) {
        if (lo >= 0) {
            rank[static_cast<std::size_t>(lo--)] = position++;
        }
        if (hi <= 31) {
            rank[static_cast<std::size_t>(hi++)] = position++;
        }
    }
    return rank;
}

// Keeps the low 16 bits and reads them as signed: 40000 becomes -25536.
std::int16_t wrap16(std::int64_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}

// Rounds downward for negative values too, as an arithmetic shift by four does: -1 and -16 give
// -1, -17 gives -2.
int floor_div16(int value) {
    return value >= 0 ? value / 16 : -((-value + 15) / 16);
}

int clamp(int value, int low, int high) {
    return value < low ? low : (value > high ? high : value);
}

} // namespace

// Scans the whole palette and consults the buckets just to settle ties. usable needs an entry for
// each palette entry.
int nearest(const std::vector<Ycc>& palette, const std::vector<bool>& usable, const Weights& w,
            const Ycc& pixel) {
    const std::vector<int> rank = bucket_ranks(pixel.y);
    int result = -1;
    std::int64_t best = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (!usable[i]) {
            continue;
        }
        const std::int64_t d = distance(pixel, palette[i], w);
        if (result < 0 || d < best) {
            result = static_cast<int>(i);
            best = d;
            continue;
        }
        // Both ranks are looked up before the tie is tested, so an entry that reaches this point
        // with a luminance outside 0..2559 throws even when it is farther away.
        const int here = rank[static_cast<std::size_t>(bucket_of(palette[i].y))];
        const int there =
            rank[static_cast<std::size_t>(bucket_of(palette[static_cast<std::size_t>(result)].y))];
        // Indices rise within a bucket, so an equal later index never wins there.
        if (d == best && here < there) {
            result = static_cast<int>(i);
        }
    }
    return result;
}

std::vector<int> diffuse(int width, int height, const std::vector<Ycc>& pixels,
                         const std::vector<Ycc>& palette, const std::vector<bool>& usable,
                         const Weights& w, int strength, int* wrapped) {
    // One full field of error sums per component, a guard column on each side; each cell is
    // read once, so wrapping its whole sum equals wrapping every addition.
    const auto columns = static_cast<std::size_t>(width + 2);
    // The extra row takes the downward shares of the last image row and is never read.
    const auto rows = static_cast<std::size_t>(height + 1);
    std::vector<std::vector<std::int64_t>> field[3];
    for (auto& f : field) {
        f.assign(rows, std::vector<std::int64_t>(columns, 0));
    }
    std::vector<int> result;
    for (int r = 0; r < height; ++r) {
        const auto ur = static_cast<std::size_t>(r);
        for (int x = 0; x < width; ++x) {
            // Shifted by one for the left guard column, so cx - 1 and cx + 1 stay inside the field
            // at both edges.
            const auto cx = static_cast<std::size_t>(x + 1);
            const Ycc& p =
                pixels[ur * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
            int value[3] = {p.y, p.cr, p.cb};
            const int low[3] = {-1280, -2560, -2560};
            const int high[3] = {3840, 2560, 2560};
            for (int c = 0; c < 3; ++c) {
                const std::int64_t sum = field[c][ur][cx];
                // The count is added to, not reset, so the caller sets it to zero first. Each
                // component's cell counts separately, up to three for a pixel.
                if (wrapped != nullptr && (sum < -32768 || sum > 32767)) {
                    ++*wrapped;
                }
                const int cell = wrap16(sum);
                // Adding 8 before the floor rounds sixteenths to the nearest whole: a cell of 23
                // gives 1, 24 gives 2, -8 gives 0 and -9 gives -1. The addition wraps as well, so
                // 32767 + 8 turns into -32761.
                value[c] = clamp(value[c] + floor_div16(wrap16(cell + 8)), low[c], high[c]);
            }
            const Ycc here{value[0], value[1], value[2]};
            // At least one entry must be usable, because the result is used as an index straight
            // away.
            const int i = nearest(palette, usable, w, here);
            result.push_back(i);
            const Ycc& chosen = palette[static_cast<std::size_t>(i)];
            const int target[3] = {chosen.y, chosen.cr, chosen.cb};
            for (int c = 0; c < 3; ++c) {
                // strength counts tenths, and 10 passes the whole error on. A difference of 25 at
                // strength 5 gives e = 12, spread as 84, 36, 60 and 12 sixteenths, which add up to
                // 12 * 16.
                const int e = wrap16(wrap16(value[c] - target[c]) * strength / 10);
                field[c][ur][cx + 1] += 7 * e;
                field[c][ur + 1][cx - 1] += 3 * e;
                field[c][ur + 1][cx] += 5 * e;
                field[c][ur + 1][cx + 1] += 1 * e;
            }
        }
    }
    return result;
}

DispersedOutcome dispersed(const std::vector<ListCell>& list,
                           const std::vector<std::vector<std::vector<bool>>>& occupied,
                           const std::vector<Rgb>& fixed, int usable, const Weights& w) {
    std::vector<Rgb> candidates;
    for (const ListCell& cell : list) {
        // Splits each 16-wide cell into eight 8-wide ones and offers the centre of those holding a
        // pixel. A red of 37 gives 36 and 44, looked up at indices 4 and 5. The order of the
        // candidates matters, since the first of equals is chosen.
        for (int dr = 0; dr <= 8; dr += 8) {
            for (int dg = 0; dg <= 8; dg += 8) {
                for (int db = 0; db <= 8; db += 8) {
                    const int r = (cell.r >> 4) * 16 + dr + 4;
                    const int g = (cell.g >> 4) * 16 + dg + 4;
                    const int b = (cell.b >> 4) * 16 + db + 4;
                    if (occupied[static_cast<std::size_t>(r >> 3)][static_cast<std::size_t>(g >> 3)]
                                [static_cast<std::size_t>(b >> 3)]) {
                        candidates.push_back(Rgb{static_cast<std::uint8_t>(r),
                                                 static_cast<std::uint8_t>(g),
                                                 static_cast<std::uint8_t>(b)});
                    }
                }
            }
        }
    }
    DispersedOutcome outcome;
    std::vector<Rgb>& palette = outcome.palette;
    palette = fixed;
    const int first = static_cast<int>(fixed.size());
    // Distance from c to the closest palette entry other than place skip. With no other entry it
    // stays at 2147483647, so the first candidate wins.
    auto min_dist = [&](const Rgb& c, int skip) {
        std::int64_t best = 2147483647;
        for (int i = 0; i < static_cast<int>(palette.size()); ++i) {
            if (i != skip) {
                const std::int64_t d =
                    distance(ycc_of(c), ycc_of(palette[static_cast<std::size_t>(i)]), w);
                best = d < best ? d : best;
            }
        }
        return best;
    };
    auto print = [&](int j, const Rgb& c, std::int64_t d) {
        char line[64];
        std::snprintf(line, sizeof line, "%3d : %3d %3d %3d : dist %6lu\n", j, c.r, c.g, c.b,
                      static_cast<unsigned long>(d));
        outcome.lines += line;
    };
    int counter = 0;
    // The first sweep fills the places and later ones re-choose them. A change sets counter back
    // to 1, so one unchanged sweep after it ends the loop; if nothing changes after the filling,
    // two unchanged sweeps follow it. The limit of 64 stops choices that keep alternating.
    while (counter < 3 && outcome.sweeps < 64) {
        for (int j = first; j < usable; ++j) {
            std::int64_t best = 0;
            const Rgb* choice = nullptr;
            for (const Rgb& c : candidates) {
                // While filling, place j does not exist yet and nothing is skipped; later its own
                // colour is left out, so that it can be chosen again.
                const std::int64_t d = min_dist(c, j);
                if (d > best) {
                    best = d;
                    choice = &c;
                }
            }
            if (counter == 0) {
                // When no candidate has a distance above 0, the place repeats the colour before
                // it, or black at place 0, so the palette still grows by one and j matches its
                // size.
                Rgb colour = j > 0 ? palette[static_cast<std::size_t>(j - 1)] : Rgb{0, 0, 0};
                if (choice != nullptr) {
                    colour = *choice;
                }
                print(j, colour, best);
                palette.push_back(colour);
            } else if (choice != nullptr && !(*choice == palette[static_cast<std::size_t>(j)])) {
                print(j, *choice, best);
                palette[static_cast<std::size_t>(j)] = *choice;
                counter = 1;
            }
        }
        ++counter;
        ++outcome.sweeps;
    }
    return outcome;
}

} // namespace model

std::string sysc_stdout(std::int32_t width, std::int32_t height) {
    // Widened before the sign is changed, so that the lowest 32-bit height can be negated too.
    const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    // One mark for every 16 rows begun: 16 rows give 1, 17 give 2. The height itself is printed
    // with its sign.
    const auto marks = static_cast<std::size_t>((rows + 15) / 16);
    return "\n<出力画像ファイル情報>\n"
           "Width    : " +
           std::to_string(width) + "\nHeight   : " + std::to_string(height) +
           "\nBit Type : 4\nPal Size : 16\n"
           "\n<システムカラーパレット作成>\n"
           "\n<画像ファイル減色変換>\n" +
           std::string(marks, '-') + "\n" + std::string(marks, '*') + "\n";
}

} // namespace vexa::test
