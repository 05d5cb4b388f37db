// SPDX-License-Identifier: MIT
// Converts a picture through the C++ interface of the vexa library, as
// `vexa -nomes [-psiz N] in.bmp out.bmp` does:
//     vexa_convert in.bmp out.bmp [colours]
#include <vexa/vexa.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s in.bmp out.bmp [colours]\n", argv[0]);
        return 2;
    }
    vexa::Options options;
    if (argc == 4) {
        const vexa::Status set = options.set_colors(std::atoi(argv[3]));
        if (!set) {
            std::fprintf(stderr, "colours: %s\n", set.message().c_str());
            return 2;
        }
    }
    const vexa::Expected<vexa::Image> image = vexa::read_image_file(argv[1]);
    if (!image) {
        std::fprintf(stderr, "%s\n", image.status().message().c_str());
        return 1;
    }
    const vexa::Expected<vexa::Result> reduced = vexa::reduce(*image, options);
    if (!reduced) {
        std::fprintf(stderr, "%s\n", reduced.status().message().c_str());
        return 1;
    }
    std::printf("%u x %u, %d bits, %zu colours\n", reduced->width(), reduced->height(),
                reduced->bits(), reduced->palette().size());
    const vexa::Status written = reduced->write_file(argv[2]);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.message().c_str());
        return 1;
    }
    return 0;
}
