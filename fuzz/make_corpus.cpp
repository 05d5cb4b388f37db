// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed corpus: small valid files of every depth (odd widths, top down,
// palettes of several sizes) and a few malformed ones, each behind four option bytes.
// Usage: vexa_fuzz_corpus <folder> [file.bmp ...]: further BMP files (a public test suite, say)
// are copied in behind four zero option bytes, so that the fuzzer reads them as pictures.
#include "support/bmp_builder.hpp"

#include <cstdio>
#include <string>

using vexa::test::BmpSpec;
using vexa::test::Rgb;

namespace {

int written = 0;

void emit(const std::string& folder, const BmpSpec& spec, std::uint32_t options) {
    std::vector<std::uint8_t> bytes = vexa::test::build_bmp(spec);
    const std::uint8_t head[4] = {
        static_cast<std::uint8_t>(options), static_cast<std::uint8_t>(options >> 8),
        static_cast<std::uint8_t>(options >> 16), static_cast<std::uint8_t>(options >> 24)};
    bytes.insert(bytes.begin(), head, head + 4);
    vexa::test::write_file(folder + "/seed-" + std::to_string(written++) + ".bin", bytes);
}

BmpSpec picture(int bits, int width, int height, int colours) {
    BmpSpec spec;
    spec.bit_count = static_cast<std::uint16_t>(bits);
    spec.width = width;
    spec.height = height;
    for (int i = 0; i < colours; ++i) {
        spec.palette.push_back(Rgb{static_cast<std::uint8_t>(i * 37),
                                   static_cast<std::uint8_t>(255 - i * 11),
                                   static_cast<std::uint8_t>(i * 91)});
    }
    const int rows = height < 0 ? -height : height;
    for (int k = 0; k < width * rows; ++k) {
        if (bits == 24) {
            spec.pixels.push_back(static_cast<std::uint32_t>(k * 2654435761u) & 0xFFFFFF);
        } else {
            spec.pixels.push_back(static_cast<std::uint32_t>(k * 7 + k / width) % (1u << bits));
        }
    }
    return spec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [file.bmp ...]\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    const std::uint32_t option_sets[] = {0x00000000, 0x5A3C2100, 0x20000000, 0x8F7B1E44,
                                         0x1C00C09D};
    for (const std::uint32_t options : option_sets) {
        emit(folder, picture(1, 9, 3, 2), options);
        emit(folder, picture(4, 5, -4, 16), options);
        emit(folder, picture(4, 3, 2, 5), options);
        emit(folder, picture(8, 7, 5, 256), options);
        emit(folder, picture(8, 13, -3, 40), options);
        emit(folder, picture(24, 6, 6, 0), options);
        emit(folder, picture(24, 1, 1, 16), options);
    }
    BmpSpec bad = picture(8, 4, 4, 16);
    bad.compression = 1;
    emit(folder, bad, 0);
    bad = picture(8, 4, 4, 16);
    bad.off_bits = 54;
    emit(folder, bad, 0);
    bad = picture(24, 4, 4, 0);
    bad.header_size = 108;
    emit(folder, bad, 0);
    bad = picture(8, 4, 4, 0);
    bad.clr_used = 0xFFFF;
    bad.off_bits = 50;
    emit(folder, bad, 0);
    BmpSpec cut = picture(24, 8, 8, 0);
    std::vector<std::uint8_t> bytes = vexa::test::build_bmp(cut);
    bytes.resize(bytes.size() - 30);
    bytes.insert(bytes.begin(), 4, 0);
    vexa::test::write_file(folder + "/seed-truncated.bin", bytes);
    for (int i = 2; i < argc; ++i) {
        std::vector<std::uint8_t> file = vexa::test::read_file(argv[i]);
        file.insert(file.begin(), 4, 0);
        vexa::test::write_file(folder + "/extra-" + std::to_string(i - 2) + ".bin", file);
        ++written;
    }
    std::printf("%d seeds written to %s\n", written + 1, folder.c_str());
    return 0;
}
