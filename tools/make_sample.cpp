// SPDX-License-Identifier: MIT
// Writes the project's sample picture: a 24-bit BMP with smooth gradients, a few flat shapes
// and hard edges, so that every phase of the palette build has something to do.
// Usage: vexa_make_sample <out.bmp> [width height]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void put16(std::vector<std::uint8_t>& v, unsigned value) {
    v.push_back(static_cast<std::uint8_t>(value));
    v.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t value) {
    put16(v, value & 0xFFFF);
    put16(v, value >> 16);
}

std::uint8_t to_byte(double value) {
    if (value < 0) {
        return 0;
    }
    return value > 255 ? 255 : static_cast<std::uint8_t>(value);
}

struct Rgb {
    double r, g, b;
};

Rgb pixel_at(int x, int y, int width, int height) {
    const double u = static_cast<double>(x) / width;
    const double v = static_cast<double>(y) / height;
    // Sky-like background: a hue sweep across, darkening towards the bottom.
    Rgb c{255 * (0.5 + 0.5 * std::sin(6.28 * u)), 255 * (0.5 + 0.5 * std::sin(6.28 * u + 2.1)),
          255 * (0.5 + 0.5 * std::sin(6.28 * u + 4.2))};
    const double shade = 0.35 + 0.65 * v;
    c = {c.r * shade, c.g * shade, c.b * shade};
    // A lit sphere.
    const double dx = (u - 0.3) * width / height;
    const double dy = v - 0.55;
    const double d2 = dx * dx + dy * dy;
    if (d2 < 0.09) {
        const double light = 1.0 - std::sqrt(d2 / 0.09) * 0.8;
        c = {250 * light, 200 * light, 40 * light};
    }
    // Flat squares with hard edges.
    if (u > 0.62 && u < 0.9 && v > 0.15 && v < 0.45) {
        c = {20, 40, 200};
    }
    if (u > 0.7 && u < 0.82 && v > 0.6 && v < 0.85) {
        c = {230, 30, 60};
    }
    // A grey ramp along the top.
    if (v > 0.92) {
        c = {255 * u, 255 * u, 255 * u};
    }
    // A little deterministic noise, as a photograph has.
    const unsigned hash =
        static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    const double noise = static_cast<double>(hash % 9) - 4;
    return {c.r + noise, c.g + noise, c.b + noise};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <out.bmp> [width height]\n", argv[0]);
        return 1;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 320;
    const int height = argc == 4 ? std::atoi(argv[3]) : 200;
    if (width < 1 || height < 1 || width > 65535 || height > 65535) {
        std::fprintf(stderr, "%s: width and height must lie in 1..65535\n", argv[0]);
        return 1;
    }
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t image_size = stride * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> file;
    file.reserve(54 + image_size);
    file.push_back('B');
    file.push_back('M');
    put32(file, 54 + image_size);
    put32(file, 0);
    put32(file, 54);
    put32(file, 40);
    put32(file, static_cast<std::uint32_t>(width));
    put32(file, static_cast<std::uint32_t>(height));
    put16(file, 1);
    put16(file, 24);
    put32(file, 0);
    put32(file, image_size);
    put32(file, 2835);
    put32(file, 2835);
    put32(file, 0);
    put32(file, 0);
    // Rows are stored bottom up: the first stored row is the picture's last.
    for (int row = height - 1; row >= 0; --row) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel_at(x, row, width, height);
            file.push_back(to_byte(c.b));
            file.push_back(to_byte(c.g));
            file.push_back(to_byte(c.r));
        }
        for (std::uint32_t pad = static_cast<std::uint32_t>(width) * 3; pad < stride; ++pad) {
            file.push_back(0);
        }
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
