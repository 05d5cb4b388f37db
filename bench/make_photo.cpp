// SPDX-License-Identifier: MIT
// Writes a large photo-like BMP for the benchmarks and the regression set: smooth gradients,
// lit shapes with hard edges, fine texture and noise, row by row (the image is never held whole).
// Usage: vexa_make_photo <out.bmp> <width> <height> <bits: 1, 4, 8 or 24> [seed] [top-down: 0|1]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The low byte goes first, as BMP needs, whatever the byte order of the machine: 0x1234 is written
// as 34 12.
void put16(std::FILE* f, unsigned value) {
    std::fputc(static_cast<int>(value & 0xFF), f);
    std::fputc(static_cast<int>((value >> 8) & 0xFF), f);
}

void put32(std::FILE* f, std::uint32_t value) {
    put16(f, value & 0xFFFF);
    put16(f, value >> 16);
}

// A small deterministic generator, so that every run makes the same picture.
struct Random {
    std::uint64_t state;
    // Steps the state modulo 2^64 and returns its top 31 bits, so a result is below 2^31. That is
    // why unit() divides by 2147483648 and stays below 1.
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    double unit() { return next() / 2147483648.0; }
};

// The centre is a fraction of the width and of the height, while the radius is a fraction of the
// height alone. Colours run from 0 to below 255.
struct Shape {
    double cx, cy, radius; // a disc (radius > 0) or a box of half size |radius|
    double r, g, b;
};

// Clamps before the cast, because converting a double outside the byte range is undefined. The
// fraction is dropped: 254.9 gives 254.
std::uint8_t to_byte(double value) {
    if (value < 0) {
        return 0;
    }
    return value > 255 ? 255 : static_cast<std::uint8_t>(value);
}

struct Rgb {
    std::uint8_t r, g, b;
};

class Picture {
  public:
    // The order of the draws decides the picture for a seed: four phases, then size, centre and
    // colour of each shape. An extra draw shifts everything after it.
    Picture(int width, int height, std::uint64_t seed) : width_(width), height_(height) {
        Random rnd{seed * 2654435761u + 1};
        for (double& phase : phase_) {
            phase = rnd.unit() * 6.283;
        }
        for (int i = 0; i < 9; ++i) {
            const double size = 0.05 + 0.15 * rnd.unit();
            // A braced list is evaluated left to right, which fixes the order of these draws.
            // Shapes 0, 3 and 6 get a negative radius and become boxes.
            shapes_.push_back(Shape{rnd.unit(), rnd.unit(), (i % 3 == 0 ? -size : size),
                                    255 * rnd.unit(), 255 * rnd.unit(), 255 * rnd.unit()});
        }
        // The noise has its own generator, so a change in the number of shapes leaves it alone. It
        // advances with each pixel drawn, so the noise follows the order of the row() calls, not
        // y.
        noise_ = Random{seed + 77};
        column_wave_.resize(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            // This wave depends on x alone, so it is computed once per column instead of once per
            // pixel.
            column_wave_[static_cast<std::size_t>(x)] = std::sin(6.283 * 1.3 * u + phase_[0]);
        }
    }

    // One row of the picture, v from 0 (top) to 1.
    void row(int y, std::vector<Rgb>& out) {
        // The caller's vector must already hold one entry per column, since the row is written by
        // index.
        const double v = static_cast<double>(y) / height_;
        const double shade = 0.3 + 0.7 * (0.5 + 0.5 * std::sin(3.1 * v + phase_[1]));
        const double sky_r = 0.5 + 0.5 * std::sin(4.0 * v + phase_[2]);
        const double sky_b = 0.5 + 0.5 * std::sin(2.0 * v + phase_[3]);
        for (int x = 0; x < width_; ++x) {
            const double u = static_cast<double>(x) / width_;
            const double wave = column_wave_[static_cast<std::size_t>(x)];
            // The weights keep the background within 0 to 255: shade lies between 0.3 and 1, and
            // each bracket stays between 0 and 1.
            double r = 255 * shade * (0.55 * sky_r + 0.45 * (0.5 + 0.5 * wave));
            double g = 255 * shade * (0.4 + 0.3 * wave * sky_b);
            double b = 255 * shade * (0.3 + 0.7 * sky_b * (1 - u));
            // A shape replaces the colour under it, so where several overlap the last one in the
            // list shows.
            for (const Shape& s : shapes_) {
                // Scaling by width over height puts dx in the same unit as dy, which keeps discs
                // round. In a 1024 x 256 picture a step of 0.1 in u becomes 0.4.
                const double dx = (u - s.cx) * width_ / height_;
                const double dy = v - s.cy;
                if (s.radius > 0) {
                    const double d2 = dx * dx + dy * dy;
                    if (d2 < s.radius * s.radius) {
                        // The light falls from 1 at the centre to 0.25 at the rim, where the disc
                        // ends abruptly.
                        const double light = 1.0 - 0.75 * std::sqrt(d2) / s.radius;
                        r = s.r * light;
                        g = s.g * light;
                        b = s.b * light;
                    }
                } else if (std::fabs(dx) < -s.radius && std::fabs(dy) < -s.radius) {
                    // A flat box with a faint stripe texture.
                    const double stripe = ((x / 7 + y / 5) & 1) != 0 ? 6.0 : -6.0;
                    r = s.r + stripe;
                    g = s.g + stripe;
                    b = s.b + stripe;
                }
            }
            // One draw serves all three channels. Each takes its own four bits, 0 to 15, and
            // subtracting 7.5 centres the noise on zero.
            const std::uint32_t n = noise_.next();
            out[static_cast<std::size_t>(x)] =
                Rgb{to_byte(r + static_cast<double>(n & 15) - 7.5),
                    to_byte(g + static_cast<double>((n >> 4) & 15) - 7.5),
                    to_byte(b + static_cast<double>((n >> 8) & 15) - 7.5)};
        }
    }

  private:
    int width_;
    int height_;
    // Phase 0 shifts the column wave, 1 the shade, 2 the red part and 3 the blue part of the
    // background.
    double phase_[4] = {};
    std::vector<Shape> shapes_;
    std::vector<double> column_wave_;
    Random noise_{1};
};

// Colour tables of the indexed depths: a 6x7x6 cube with greys at 8 bits, the corners of the
// cube with a few greys at 4 bits, black and white at 1 bit.
std::vector<Rgb> make_palette(int bits) {
    std::vector<Rgb> palette;
    if (bits == 8) {
        // Red runs fastest, then green, then blue, so a colour sits at r + 6g + 42b. index_of()
        // relies on this order.
        for (int b = 0; b < 6; ++b) {
            for (int g = 0; g < 7; ++g) {
                for (int r = 0; r < 6; ++r) {
                    palette.push_back(Rgb{static_cast<std::uint8_t>(r * 51),
                                          static_cast<std::uint8_t>(g * 42),
                                          static_cast<std::uint8_t>(b * 51)});
                }
            }
        }
        while (palette.size() < 256) {
            // The cube fills 252 entries, so the sizes 252 to 255 give the levels 20, 80, 140 and
            // 200.
            const auto level = static_cast<std::uint8_t>((palette.size() - 252) * 60 + 20);
            palette.push_back(Rgb{level, level, level});
        }
    } else if (bits == 4) {
        // Bit 0 of the index stands for red, bit 1 for green and bit 2 for blue, matching the bits
        // that index_of() combines.
        for (int i = 0; i < 8; ++i) {
            palette.push_back(Rgb{static_cast<std::uint8_t>((i & 1) * 255),
                                  static_cast<std::uint8_t>(((i >> 1) & 1) * 255),
                                  static_cast<std::uint8_t>(((i >> 2) & 1) * 255)});
        }
        for (int i = 0; i < 8; ++i) {
            const auto level = static_cast<std::uint8_t>(28 + i * 28);
            palette.push_back(Rgb{level, level, static_cast<std::uint8_t>(level / 2)});
        }
    } else {
        palette = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    }
    return palette;
}

// The table entry for a colour: ordered-dither thresholds keep the gradients visible.
int index_of(const Rgb& c, int bits, int x, int y) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const int t = bayer[y & 3][x & 3];
    if (bits == 8) {
        // The threshold adds less than one level, at most 240/255. For red 128, t up to 7 gives 2
        // and t from 8 gives 3, so half the pixels of a 4 x 4 tile take each level.
        const int r = (c.r * 5 + t * 16) / 255;
        const int g = (c.g * 6 + t * 16) / 255;
        const int b = (c.b * 5 + t * 16) / 255;
        return (r > 5 ? 5 : r) + 6 * (g > 6 ? 6 : g) + 42 * (b > 5 ? 5 : b);
    }
    const int luma = (3 * c.r + 6 * c.g + c.b) / 10;
    if (bits == 4) {
        // The sum of how far the channels rise above the smallest one, zero for a grey. For (240,
        // 60, 40) it is 340 - 120 = 220, which counts as coloured.
        const int spread =
            c.r + c.g + c.b - 3 * (c.r < c.g ? (c.r < c.b ? c.r : c.b) : (c.g < c.b ? c.g : c.b));
        if (spread > 200) {
            return (c.r * 2 + t * 8 > 255 ? 1 : 0) | (c.g * 2 + t * 8 > 255 ? 2 : 0) |
                   (c.b * 2 + t * 8 > 255 ? 4 : 0);
        }
        const int level = (luma * 8 + t * 16) / 256;
        // Luma 255 with t = 1 gives 2056 / 256 = 8, and index 16 would not fit in four bits, hence
        // the clamp.
        return 8 + (level > 7 ? 7 : level);
    }
    // Black never passes and white always does, as 4080 exceeds the highest threshold, 3953. Luma
    // 128 passes for t 0 to 7, half of the tile.
    return luma * 16 > t * 255 + 128 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s out.bmp width height bits [seed] [top-down]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int bits = std::atoi(argv[4]);
    const std::uint64_t seed = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1;
    const bool top_down = argc > 6 && std::atoi(argv[6]) != 0;
    // atoi() gives 0 for text that is not a number, so such a size or depth is refused here too.
    if (width < 1 || height < 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) {
        std::fprintf(stderr, "bad size or depth\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const std::vector<Rgb> palette = bits == 24 ? std::vector<Rgb>{} : make_palette(bits);
    const std::uint64_t row_bytes =
        (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits) + 7) / 8;
    // BMP rows are padded to a multiple of four bytes: 10 pixels at 24 bits take 30 bytes and are
    // stored in 32.
    const std::uint64_t stride = (row_bytes + 3) & ~std::uint64_t{3};
    const auto offset = static_cast<std::uint32_t>(54 + 4 * palette.size());
    const auto image_size = static_cast<std::uint32_t>(stride * static_cast<std::uint64_t>(height));
    std::fputc('B', f);
    std::fputc('M', f);
    put32(f, image_size + offset);
    put32(f, 0);
    put32(f, offset);
    put32(f, 40);
    put32(f, static_cast<std::uint32_t>(width));
    // A negative height marks a top-down file. The cast keeps its two's complement bits, so -256
    // is stored as 0xFFFFFF00.
    put32(f, static_cast<std::uint32_t>(top_down ? -height : height));
    put16(f, 1);
    put16(f, static_cast<unsigned>(bits));
    put32(f, 0);
    put32(f, image_size);
    put32(f, 2835);
    put32(f, 2835);
    put32(f, static_cast<std::uint32_t>(palette.size()));
    put32(f, 0);
    for (const Rgb& c : palette) {
        std::fputc(c.b, f);
        std::fputc(c.g, f);
        std::fputc(c.r, f);
        std::fputc(0, f);
    }

    Picture picture(width, height, seed);
    std::vector<Rgb> pixels(static_cast<std::size_t>(width));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
    for (int stored = 0; stored < height; ++stored) {
        // Bottom-up files store the bottom row first.
        const int y = top_down ? stored : height - 1 - stored;
        picture.row(y, pixels);
        // The 1-bit and 4-bit branches OR into the row, so bits of the previous row must be
        // cleared. This also zeroes the padding.
        std::fill(row.begin(), row.end(), std::uint8_t{0});
        for (int x = 0; x < width; ++x) {
            const Rgb& c = pixels[static_cast<std::size_t>(x)];
            const auto at = static_cast<std::size_t>(x);
            if (bits == 24) {
                row[3 * at] = c.b;
                row[3 * at + 1] = c.g;
                row[3 * at + 2] = c.r;
                continue;
            }
            // The dither uses the picture's y, not the stored row number, so both row orders get
            // the same threshold at a given pixel.
            const int index = index_of(c, bits, x, y);
            if (bits == 8) {
                row[at] = static_cast<std::uint8_t>(index);
            } else if (bits == 4) {
                row[at / 2] =
                    static_cast<std::uint8_t>(row[at / 2] | index << (x % 2 == 0 ? 4 : 0));
            } else {
                // The leftmost pixel takes the highest bit: x = 10 goes to byte 1, shifted by 5.
                // At 4 bits, likewise, even x takes the high half.
                row[at / 8] = static_cast<std::uint8_t>(row[at / 8] | index << (7 - x % 8));
            }
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    // Buffered bytes are flushed here, so a write error such as a full disk may first appear at
    // this call.
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
