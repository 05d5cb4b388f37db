// SPDX-License-Identifier: MIT
// Converts a BMP file through the vexa library, as `vexa -nomes [-psiz N] in.bmp out.bmp` does:
//     vexa_convert in.bmp out.bmp [colours]
#include <vexa/vexa.hpp>

#include <cstdio>
#include <cstdlib>

// Loads the whole input picture into memory, reduces it and writes the result, one step after the
// other. The first step that gives no value or a failed status ends the program with its message
// on stderr and exit code 1; a wrong argument count gives 2.
int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s in.bmp out.bmp [colours]\n", argv[0]);
        return 2;
    }
    vexa::Options options;
    if (argc == 4) {
        // Without a third argument psiz keeps its default of -1, which the library reads as not
        // given.
        options.psiz = static_cast<std::int16_t>(std::atoi(argv[3]));
    }
    vexa::Expected<vexa::Image> image = vexa::read_bmp_file(argv[1]);
    if (!image) {
        std::fprintf(stderr, "%s\n", image.status().message().c_str());
        return 1;
    }
    vexa::Expected<vexa::Reduced> reduced = vexa::reduce(image->picture(), options);
    if (!reduced) {
        std::fprintf(stderr, "%s\n", reduced.status().message().c_str());
        return 1;
    }
    std::printf("%u x %u, %d bits, %zu colours\n", reduced->width, reduced->height, reduced->bit,
                reduced->palette.size());
    const vexa::Status written = vexa::write_bmp_file(*reduced, argv[2]);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.message().c_str());
        return 1;
    }
    return 0;
}
