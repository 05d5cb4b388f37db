// SPDX-License-Identifier: MIT
// Writes a raw PPM (maxval 255, no comments) as an arithmetic-coded JPEG, which neither Pillow
// nor ImageMagick writes here, so that the tests can read one.
//   make_arith_jpeg <in.ppm> <out.jpg>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

// Reads the PPM header and all samples into memory, then feeds them to libjpeg row by row with
// arithmetic coding switched on. Wrong usage gives 2, and a failed open, read or close gives 1.
// Errors inside libjpeg go to its standard handler, which prints a message and exits.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_arith_jpeg <in.ppm> <out.jpg>\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    unsigned width = 0;
    unsigned height = 0;
    unsigned maxval = 0;
    // The fgetc takes the single whitespace byte after maxval; left in place, it would shift every
    // sample by one.
    if (in == nullptr || std::fscanf(in, "P6 %u %u %u", &width, &height, &maxval) != 3 ||
        maxval != 255 || std::fgetc(in) == EOF) {
        std::fprintf(stderr, "make_arith_jpeg: %s is no raw 8-bit PPM\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    if (std::fread(pixels.data(), 1, pixels.size(), in) != pixels.size()) {
        return 1;
    }
    std::fclose(in);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        return 1;
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Chooses its defaults from in_color_space, so that is set before, while quality and
    // arith_code come after or would be overwritten.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.arith_code = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline itself.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels.data() + static_cast<std::size_t>(cinfo.next_scanline) * width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0 ? 0 : 1;
}
