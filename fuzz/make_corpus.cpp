// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed corpus: small valid files of every depth (odd widths, top down,
// palettes of several sizes) and a few malformed ones, each behind four option bytes; and,
// when the build reads PNG files, small PNGs of every colour type and depth; PNM files of every
// kind; and, when it reads JPEG files, small JPEGs (baseline, progressive, greyscale, 4:4:4,
// arithmetic-coded, restart markers).
// Usage: vexa_fuzz_corpus <folder> [file ...]: further picture files (a public test suite,
// say) are copied in behind four zero option bytes, so that the fuzzer reads them as pictures.
#include "support/bmp_builder.hpp"

#if defined(VEXA_HAVE_PNG)
#include <spng.h>
#endif
#if defined(VEXA_HAVE_JPEG)
#include <cstdio>

#include <jpeglib.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using vexa::test::BmpSpec;
using vexa::test::Rgb;

namespace {

// Number of the next seed, shared by the emit functions so that their file names run on without a
// clash. It also feeds the total that main prints.
int written = 0;

// Builds the BMP and puts the options in front, lowest byte first: 0x5A3C2100 becomes 00 21 3C 5A.
// The fuzz target reads the picture from the fifth byte on, so the head must be exactly four
// bytes.
void emit(const std::string& folder, const BmpSpec& spec, std::uint32_t options) {
    std::vector<std::uint8_t> bytes = vexa::test::build_bmp(spec);
    const std::uint8_t head[4] = {
        static_cast<std::uint8_t>(options), static_cast<std::uint8_t>(options >> 8),
        static_cast<std::uint8_t>(options >> 16), static_cast<std::uint8_t>(options >> 24)};
    bytes.insert(bytes.begin(), head, head + 4);
    vexa::test::write_file(folder + "/seed-" + std::to_string(written++) + ".bin", bytes);
}

// A negative height stays in the spec as the mark of a top-down picture, while the pixel count
// uses its absolute value: 5 by -4 gives 20 pixels. Palette entries are added at any depth, 24
// bits included.
BmpSpec picture(int bits, int width, int height, int colours) {
    BmpSpec spec;
    spec.bit_count = static_cast<std::uint16_t>(bits);
    spec.width = width;
    spec.height = height;
    for (int i = 0; i < colours; ++i) {
        // The casts wrap modulo 256, so entry 7 has red 259 - 256 = 3.
        spec.palette.push_back(Rgb{static_cast<std::uint8_t>(i * 37),
                                   static_cast<std::uint8_t>(255 - i * 11),
                                   static_cast<std::uint8_t>(i * 91)});
    }
    const int rows = height < 0 ? -height : height;
    for (int k = 0; k < width * rows; ++k) {
        if (bits == 24) {
            // The unsigned product wraps modulo 2^32 and the mask keeps 24 bits: pixel 1 is
            // 0x9E3779B1, stored as 0x3779B1.
            spec.pixels.push_back(static_cast<std::uint32_t>(k * 2654435761u) & 0xFFFFFF);
        } else {
            // The index is bounded by the depth, not by the palette. In the 4-bit picture of 3 by
            // 2 with 5 colours, pixel 1 gets index 7, beyond the listed entries. Adding k / width
            // shifts the pattern from row to row.
            spec.pixels.push_back(static_cast<std::uint32_t>(k * 7 + k / width) % (1u << bits));
        }
    }
    return spec;
}

// Does for finished file bytes what emit does for a spec. The vector is taken by value because the
// option bytes are inserted into it.
void emit_bytes(const std::string& folder, std::vector<std::uint8_t> bytes, std::uint32_t options) {
    const std::uint8_t head[4] = {
        static_cast<std::uint8_t>(options), static_cast<std::uint8_t>(options >> 8),
        static_cast<std::uint8_t>(options >> 16), static_cast<std::uint8_t>(options >> 24)};
    bytes.insert(bytes.begin(), head, head + 4);
    vexa::test::write_file(folder + "/seed-" + std::to_string(written++) + ".bin", bytes);
}

// PNM files of every kind, plain and raw, with comments, several maxvals, and a short one.
void emit_pnms(const std::string& folder) {
    const std::string texts[] = {
        "P1\n# a comment\n5 3\n10101\n0 1 0 1 0\n11111\n",
        "P2\n4 2\n15\n0 3 7 15\n15 7 3 0\n",
        "P3\n2 2\n255\n255 0 0 0 255 0\n0 0 255 255 255 255\n",
        "P3 3 1 1000 0 500 1000 1000 500 0 250 750 999\n",
        "P2 2 2 65535 0 65535 32768 255\n",
    };
    std::uint32_t options = 0x00000000;
    for (const std::string& text : texts) {
        emit_bytes(folder, {text.begin(), text.end()}, options);
        // Gives each text other options without a carry between the bytes: the second file gets 11
        // 03 05 01, the fifth 44 0C 14 04.
        options += 0x01050311;
    }
    std::vector<std::uint8_t> raw;
    // Starts again from the header on each call and returns a copy of the shared buffer, so an
    // earlier result is not changed by a later call.
    const auto raw_file = [&raw](const std::string& head, std::size_t bytes) {
        raw.assign(head.begin(), head.end());
        for (std::size_t i = 0; i < bytes; ++i) {
            raw.push_back(static_cast<std::uint8_t>(i * 37 + i / 7));
        }
        return raw;
    };
    // The count must match the header for a whole file: 13 one-bit pixels take 2 bytes a row,
    // times 5 rows is 10. Samples of maxval 65535 take 2 bytes each, hence 3 * 3 * 3 * 2 = 54
    // below.
    emit_bytes(folder, raw_file("P4\n13 5\n", 10), 0x00000004);
    emit_bytes(folder, raw_file("P5\n7 6\n255\n", 42), 0x0000000C);
    emit_bytes(folder, raw_file("P6\n#x\n9 4\n255\n", 108), 0x00001000);
    emit_bytes(folder, raw_file("P6\n3 3\n65535\n", 54), 0x00000081);
    // With maxval 100 some samples lie above the limit, such as byte 3, which is 111.
    emit_bytes(folder, raw_file("P5\n5 5\n100\n", 25), 0x00000020);
    // A full picture needs 4 * 4 * 3 = 48 bytes, so this one ends 8 bytes early.
    emit_bytes(folder, raw_file("P6\n4 4\n255\n", 40), 0x00000000);
}

#if defined(VEXA_HAVE_JPEG)
// A small JPEG written by libjpeg: grey or colour, sampling factors, progressive or
// arithmetic-coded, with or without restart markers.
std::vector<std::uint8_t> build_jpeg(bool grey, int h_sampling, bool progressive, bool arith,
                                     int restart, int width, int height) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before the compressor is created, since creation already
    // reports through it. The standard handler ends the process on a fatal error.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // With a null buffer and size 0, libjpeg allocates the memory itself and may move it as it
    // grows; the caller has to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the component count and colour space set above, and resets sampling, coding and
    // restart settings, so the choices below must come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    if (!grey) {
        // Only the first component changes; the chroma components keep factor 1. A factor of 2
        // therefore halves the chroma both ways (4:2:0), and 1 gives 4:4:4. Grey pictures ignore
        // h_sampling.
        cinfo.comp_info[0].h_samp_factor = h_sampling;
        cinfo.comp_info[0].v_samp_factor = h_sampling;
    }
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    cinfo.arith_code = arith ? TRUE : FALSE;
    // Counted in MCUs, with 0 for no markers. With 1, the 33 by 17 picture of 16 by 16 MCUs has 3
    // * 2 = 6 of them and a marker between each two.
    cinfo.restart_interval = static_cast<unsigned int>(restart);
    jpeg_start_compress(&cinfo, TRUE);
    const int components = grey ? 1 : 3;
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width * components));
    // jpeg_write_scanlines advances next_scanline, which ends the loop and also varies the samples
    // from row to row.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<JSAMPLE>(i * 29 + cinfo.next_scanline * 13 + i * i / 5);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Buffer and size are final only after jpeg_finish_compress. Destroying the compressor does
    // not release the buffer, so it is freed here after the copy.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Most sizes are not multiples of the block size, so partial blocks at the right and bottom edges
// are covered. The last file is a progressive one cut to half its bytes.
void emit_jpegs(const std::string& folder) {
    emit_bytes(folder, build_jpeg(false, 2, false, false, 0, 17, 11), 0);
    emit_bytes(folder, build_jpeg(false, 1, false, false, 0, 9, 8), 0x00000031);
    emit_bytes(folder, build_jpeg(false, 2, true, false, 0, 23, 5), 0x00010008);
    emit_bytes(folder, build_jpeg(true, 1, false, false, 0, 8, 9), 0x00000004);
    emit_bytes(folder, build_jpeg(true, 1, true, false, 0, 13, 3), 0x00000088);
    emit_bytes(folder, build_jpeg(false, 2, false, true, 0, 16, 16), 0x00000100);
    emit_bytes(folder, build_jpeg(false, 2, false, false, 1, 33, 17), 0x00000020);
    std::vector<std::uint8_t> cut = build_jpeg(false, 2, true, false, 0, 31, 19);
    cut.resize(cut.size() / 2);
    emit_bytes(folder, cut, 0);
}
#endif

#if defined(VEXA_HAVE_PNG)
// A small PNG written by libspng: rows of bytes that vary, in the file's own packing; palette
// files get a palette of 2^depth entries and, with trns, a tRNS chunk.
std::vector<std::uint8_t> build_png(std::uint8_t colour_type, std::uint8_t depth, bool trns,
                                    std::uint32_t width, std::uint32_t height) {
    // Stays empty when any libspng call fails, and emit_png then writes no seed. The first error
    // is kept and the later steps are skipped.
    std::vector<std::uint8_t> out;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) {
        return out;
    }
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = depth;
    ihdr.color_type = colour_type;
    int error = spng_set_ihdr(ctx, &ihdr);
    if (colour_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        // Every index that fits the depth has an entry, so the arbitrary packed bytes below are
        // valid pixels: 2 entries at depth 1, 256 at depth 8.
        plte.n_entries = 1u << depth;
        for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i].red = static_cast<std::uint8_t>(i * 37);
            plte.entries[i].green = static_cast<std::uint8_t>(255 - i * 11);
            plte.entries[i].blue = static_cast<std::uint8_t>(i * 91);
        }
        error = error != 0 ? error : spng_set_plte(ctx, &plte);
    }
    // libspng uses only the fields that fit the colour type: the alpha list for palettes, gray for
    // greyscale, red, green and blue for truecolour. Two alpha entries fit even the 2-entry
    // palette. The palette must be set first.
    if (trns) {
        spng_trns t{};
        t.n_type3_entries = 2;
        t.type3_alpha[0] = 255;
        t.type3_alpha[1] = 0;
        t.gray = 3;
        t.red = 1;
        t.green = 2;
        t.blue = 3;
        error = error != 0 ? error : spng_set_trns(ctx, &t);
    }
    const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    // Indexed by PNG colour type (1 and 5 do not exist). Rows round up to whole bytes: 7 grey
    // pixels of 4 bits are 28 bits, so 4 bytes.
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
        // Hands the finished buffer over to the caller, so freeing the context does not free it.
        void* png = spng_get_png_buffer(ctx, &size, &error);
        if (png != nullptr) {
            const std::uint8_t* bytes = static_cast<const std::uint8_t*>(png);
            out.assign(bytes, bytes + size);
            std::free(png);
        }
    }
    spng_ctx_free(ctx);
    return out;
}

void emit_png(const std::string& folder, const std::vector<std::uint8_t>& png,
              std::uint32_t options) {
    if (png.empty()) {
        return;
    }
    // Works on a copy, so the caller can go on to alter the same PNG for another seed.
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
        // Width cycles through 5 to 11 and height through 3 to 6: kind 9 is 7 by 4. Height and
        // option set share the same cycle, so each option set goes with one height.
        const std::vector<std::uint8_t> png =
            build_png(kind.colour_type, kind.depth, kind.trns, 5 + n % 7, 3 + n % 4);
        emit_png(folder, png, option_sets[n % 4]);
        ++n;
    }
    // Cut short in its pixels, and with its first chunk's checksum broken.
    std::vector<std::uint8_t> png = build_png(2, 8, false, 9, 9);
    // Guards the iterator arithmetic and the index below, and skips both seeds if the build
    // returned nothing.
    if (png.size() > 60) {
        emit_png(folder, std::vector<std::uint8_t>(png.begin(), png.end() - 30), 0);
        // The signature (8), chunk length (4), type (4) and IHDR data (13) fill bytes 0 to 28, so
        // byte 29 begins the checksum.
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
    // The last value starts with byte 9D, which the fuzz target reads as -bit 1 together with
    // -psiz 64; the low four bits of its top byte are 12, which selects the PNG output.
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
    // Each malformed file starts from a fresh picture, so the faults of one do not carry over into
    // the next.
    BmpSpec bad = picture(8, 4, 4, 16);
    bad.compression = 1;
    emit(folder, bad, 0);
    bad = picture(8, 4, 4, 16);
    // The 14-byte file header and a 40-byte info header end at 54, where a palette would start, so
    // the pixel offset points at the palette.
    bad.off_bits = 54;
    emit(folder, bad, 0);
    bad = picture(24, 4, 4, 0);
    bad.header_size = 108;
    emit(folder, bad, 0);
    bad = picture(8, 4, 4, 0);
    // Far more colours than 8 bits can index, and an offset of 50 that falls inside the headers.
    bad.clr_used = 0xFFFF;
    bad.off_bits = 50;
    emit(folder, bad, 0);
    BmpSpec cut = picture(24, 8, 8, 0);
    std::vector<std::uint8_t> bytes = vexa::test::build_bmp(cut);
    // Rows of 8 pixels take 24 bytes, so the file lacks one whole row and 6 bytes of another.
    bytes.resize(bytes.size() - 30);
    bytes.insert(bytes.begin(), 4, 0);
    vexa::test::write_file(folder + "/seed-truncated.bin", bytes);
#if defined(VEXA_HAVE_PNG)
    emit_pngs(folder);
#endif
    emit_pnms(folder);
#if defined(VEXA_HAVE_JPEG)
    emit_jpegs(folder);
#endif
    // These names come from the argument position, so the first file is extra-0 whatever the seed
    // count; written is raised for the total only.
    for (int i = 2; i < argc; ++i) {
        std::vector<std::uint8_t> file = vexa::test::read_file(argv[i]);
        file.insert(file.begin(), 4, 0);
        vexa::test::write_file(folder + "/extra-" + std::to_string(i - 2) + ".bin", file);
        ++written;
    }
    // The extra one is seed-truncated.bin, which is written without raising the counter.
    std::printf("%d seeds written to %s\n", written + 1, folder.c_str());
    return 0;
}
