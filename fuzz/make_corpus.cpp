// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed corpus: small valid files of every depth (odd widths, top down,
// palettes of several sizes) and a few malformed ones, each behind four option bytes; and,
// when the build reads PNG files, small PNGs of every colour type and depth.
// Usage: vexa_fuzz_corpus <folder> [file ...]: further BMP or PNG files (a public test suite,
// say) are copied in behind four zero option bytes, so that the fuzzer reads them as pictures.
#include "support/bmp_builder.hpp"

#if defined(VEXA_HAVE_PNG)
#include <spng.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using vexa::test::BmpSpec;
using vexa::test::Rgb;

namespace {

// Builds seed inputs for the fuzz target, each one four option bytes followed by a picture file. A
// spec from picture() goes through emit(), which builds the BMP, puts the option bytes in front
// and writes the file; PNGs take the same way through build_png() and emit_png(). Both ways draw
// their file number from this shared counter, so the seed names do not clash. main() adds damaged
// files and copies of the files named on the command line.
int written = 0;

// The option word is stored lowest byte first whatever the machine's byte order: 0x5A3C2100
// becomes 00 21 3C 5A, which the fuzz target reads as data[0] to data[3].
void emit(const std::string& folder, const BmpSpec& spec, std::uint32_t options) {
    std::vector<std::uint8_t> bytes = vexa::test::build_bmp(spec);
    const std::uint8_t head[4] = {
        static_cast<std::uint8_t>(options), static_cast<std::uint8_t>(options >> 8),
        static_cast<std::uint8_t>(options >> 16), static_cast<std::uint8_t>(options >> 24)};
    bytes.insert(bytes.begin(), head, head + 4);
    vexa::test::write_file(folder + "/seed-" + std::to_string(written++) + ".bin", bytes);
}

// A negative height asks for a top-down file. colours sets the palette length alone, not the range
// of the indices: picture(4, 3, 2, 5) has 5 entries, yet its third pixel has index 14.
BmpSpec picture(int bits, int width, int height, int colours) {
    BmpSpec spec;
    spec.bit_count = static_cast<std::uint16_t>(bits);
    spec.width = width;
    spec.height = height;
    for (int i = 0; i < colours; ++i) {
        // The casts keep the low 8 bits, so larger i wrap round: i = 3 gives 111, 222 and 273 -
        // 256 = 17.
        spec.palette.push_back(Rgb{static_cast<std::uint8_t>(i * 37),
                                   static_cast<std::uint8_t>(255 - i * 11),
                                   static_cast<std::uint8_t>(i * 91)});
    }
    const int rows = height < 0 ? -height : height;
    for (int k = 0; k < width * rows; ++k) {
        if (bits == 24) {
            // The unsigned product wraps at 32 bits and its low 24 bits become the colour: k = 1
            // gives 0x3779B1.
            spec.pixels.push_back(static_cast<std::uint32_t>(k * 2654435761u) & 0xFFFFFF);
        } else {
            // k / width is the row number and shifts the pattern from row to row. With 4 bits and
            // width 3, k = 3 gives (21 + 1) % 16 = 6.
            spec.pixels.push_back(static_cast<std::uint32_t>(k * 7 + k / width) % (1u << bits));
        }
    }
    return spec;
}

#if defined(VEXA_HAVE_PNG)
// A small PNG written by libspng: rows of bytes that vary, in the file's own packing; palette
// files get a palette of 2^depth entries and, with trns, a tRNS chunk.
std::vector<std::uint8_t> build_png(std::uint8_t colour_type, std::uint8_t depth, bool trns,
                                    std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) {
        return out;
    }
    // Without this option libspng keeps no buffer of its own, and spng_get_png_buffer() below
    // would have nothing to hand out.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = depth;
    ihdr.color_type = colour_type;
    // error keeps the first failure: each later step runs only while it is 0, and a failed build
    // returns an empty vector.
    int error = spng_set_ihdr(ctx, &ihdr);
    if (colour_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        plte.n_entries = 1u << depth;
        for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i].red = static_cast<std::uint8_t>(i * 37);
            plte.entries[i].green = static_cast<std::uint8_t>(255 - i * 11);
            plte.entries[i].blue = static_cast<std::uint8_t>(i * 91);
        }
        error = error != 0 ? error : spng_set_plte(ctx, &plte);
    }
    if (trns) {
        spng_trns t{};
        // One struct serves all colour types, as libspng writes just the fields that fit the
        // header's type. Two alpha entries fit even the smallest palette here, that of depth 1.
        t.n_type3_entries = 2;
        t.type3_alpha[0] = 255;
        t.type3_alpha[1] = 0;
        t.gray = 3;
        t.red = 1;
        t.green = 2;
        t.blue = 3;
        error = error != 0 ? error : spng_set_trns(ctx, &t);
    }
    // Indexed by the PNG colour type; types 1 and 5 do not exist and hold 0.
    const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    // Rounds the bits of a row up to whole bytes: 5 pixels of 1 bit take (5 + 7) / 8 = 1 byte, 5
    // RGB pixels of 16 bits take 30.
    const std::size_t row_bytes = (std::size_t{width} * channels[colour_type] * depth + 7) / 8;
    std::vector<std::uint8_t> image(row_bytes * height);
    for (std::size_t k = 0; k < image.size(); ++k) {
        image[k] = static_cast<std::uint8_t>(k * 2654435761u >> 13);
    }
    if (colour_type == SPNG_COLOR_TYPE_INDEXED && depth == 8) {
        for (std::uint8_t& b : image) {
            b &= 1; // within the palette of 256 entries anyway; mostly the tRNS entries
        }
    }
    error = error != 0 ? error
                       : spng_encode_image(ctx, image.data(), image.size(), SPNG_FMT_PNG,
                                           SPNG_ENCODE_FINALIZE);
    if (error == 0) {
        std::size_t size = 0;
        void* png = spng_get_png_buffer(ctx, &size, &error);
        if (png != nullptr) {
            const std::uint8_t* bytes = static_cast<const std::uint8_t*>(png);
            out.assign(bytes, bytes + size);
            // The buffer belongs to the caller once libspng has handed it out, so it is released
            // here after the copy.
            std::free(png);
        }
    }
    spng_ctx_free(ctx);
    return out;
}

void emit_png(const std::string& folder, const std::vector<std::uint8_t>& png,
              std::uint32_t options) {
    // An empty vector is build_png()'s sign of failure; it is passed over without using up a file
    // number.
    if (png.empty()) {
        return;
    }
    std::vector<std::uint8_t> bytes = png;
    const std::uint8_t head[4] = {
        static_cast<std::uint8_t>(options), static_cast<std::uint8_t>(options >> 8),
        static_cast<std::uint8_t>(options >> 16), static_cast<std::uint8_t>(options >> 24)};
    bytes.insert(bytes.begin(), head, head + 4);
    vexa::test::write_file(folder + "/seed-" + std::to_string(written++) + ".bin", bytes);
}

void emit_pngs(const std::string& folder) {
    struct Kind {
        std::uint8_t colour_type;
        std::uint8_t depth;
        bool trns;
    };
    const Kind kinds[] = {{0, 1, false}, {0, 2, false},  {0, 4, true},  {0, 8, false},
                          {0, 16, true}, {2, 8, false},  {2, 8, true},  {2, 16, false},
                          {3, 1, true},  {3, 2, false},  {3, 4, false}, {3, 8, true},
                          {4, 8, false}, {4, 16, false}, {6, 8, false}, {6, 16, false}};
    // Plain options, and -s 11 and up, which the fuzz target takes for a PNG output.
    const std::uint32_t option_sets[] = {0x00000000, 0x0B000000, 0x5A3C2100, 0x8F7B1E44};
    std::uint32_t n = 0;
    for (const Kind& kind : kinds) {
        // n varies the size along with the kind: widths run from 5 to 11 and heights from 3 to 6,
        // so n = 8 gives 6 x 3.
        const std::vector<std::uint8_t> png =
            build_png(kind.colour_type, kind.depth, kind.trns, 5 + n % 7, 3 + n % 4);
        emit_png(folder, png, option_sets[n % 4]);
        ++n;
    }
    // Cut short in its pixels, and with its first chunk's checksum broken.
    std::vector<std::uint8_t> png = build_png(2, 8, false, 9, 9);
    // Keeps both end() - 30 and byte 29 inside the file.
    if (png.size() > 60) {
        emit_png(folder, std::vector<std::uint8_t>(png.begin(), png.end() - 30), 0);
        // 8 bytes of signature, 4 of length, 4 of type and 13 of IHDR data put the checksum at
        // byte 29.
        png[29] ^= 1;
        emit_png(folder, png, 0);
    }
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [file ...]\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    // The top byte becomes data[3], whose low four bits set -s and the output kind: 0x5A gives -s
    // 10, 0x1C gives 12, so -s 1 and a PNG.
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
    // 54 is 14 + 40, the end of a BMP's file header and 40-byte info header, which leaves no room
    // for the 16 palette entries before the pixels.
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
    // The pixels take 8 rows of 24 bytes, 192 in all; 162 remain, so the data ends in the middle
    // of the seventh row.
    bytes.resize(bytes.size() - 30);
    bytes.insert(bytes.begin(), 4, 0);
    vexa::test::write_file(folder + "/seed-truncated.bin", bytes);
#if defined(VEXA_HAVE_PNG)
    emit_pngs(folder);
#endif
    for (int i = 2; i < argc; ++i) {
        std::vector<std::uint8_t> file = vexa::test::read_file(argv[i]);
        file.insert(file.begin(), 4, 0);
        vexa::test::write_file(folder + "/extra-" + std::to_string(i - 2) + ".bin", file);
        ++written;
    }
    // The 1 added is seed-truncated.bin, which is written without the counter.
    std::printf("%d seeds written to %s\n", written + 1, folder.c_str());
    return 0;
}
