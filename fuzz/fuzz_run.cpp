// SPDX-License-Identifier: MIT
// libFuzzer target: one whole run (header checks, palette build, conversion, output) on the
// fuzzer's bytes, through the command line and through the library in memory. The first four
// bytes choose the command-line options and whether the command line writes a BMP or a PNG; the
// rest is the input file, of any format read (BMP, PNG, JPEG, PNM). The same bytes are read as a
// palette file too, under a name whose extension the first byte chooses.
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/driver.hpp"

#include "types/vexa_types.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// -pal texts worth trying: pinned, movable, displaced and reserved entries, and a few bad ones.
const char* const pal_texts[] = {
    "",
    "0:000000,1:FFFFFF",
    "FF0000,00FF00,0:0000FF",
    "x,FFF",
    "3:x",
    "2:F00,x",
    "x,x,x,x,x",
    "15:x,0:0",
    "1A:FF0000",
    "#FF0000",
    ",FF0000",
    "63:123",
    "0:0,1:1,2:2,3:3",
    "xxxxxxx",
    "256:0",
    "FF0000,",
};

std::string number(int value) {
    return std::to_string(value);
}

std::vector<std::string> options_from(const std::uint8_t* b) {
    std::vector<std::string> args;
    static const int bits[] = {0, 1, 4, 8};
    if (bits[b[0] & 3] != 0) {
        args.insert(args.end(), {"-bit", number(bits[b[0] & 3])});
    }
    static const int sizes[] = {0, 2, 3, 5, 16, 17, 40, 64};
    if (sizes[(b[0] >> 2) & 7] != 0) {
        args.insert(args.end(), {"-psiz", number(sizes[(b[0] >> 2) & 7])});
    }
    if ((b[0] & 0x20) != 0) {
        args.emplace_back("-sysc");
    }
    if ((b[0] & 0x40) != 0) {
        args.insert(args.end(), {"-l", number(1 + (b[3] >> 4) % 20)});
    }
    if ((b[2] & 0x08) != 0) {
        args.emplace_back("-nomes");
    }
    if ((b[0] & 0x80) != 0) {
        args.insert(args.end(), {"-pal", pal_texts[b[2] >> 4]});
    }
    args.insert(args.end(), {"-y", number(1 + (b[1] & 7)), "-r", number(1 + ((b[1] >> 3) & 7)),
                             "-b", number(1 + (b[2] & 7)), "-f", number((b[1] >> 6) * 3), "-s",
                             number((b[3] & 15) % 11)});
    return args;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    static const std::string input = "/tmp/vexa-fuzz-" + std::to_string(getpid()) + ".bmp";
    // Written only for a PNG: a BMP goes to /dev/null.
    static const std::string png_output = "/tmp/vexa-fuzz-" + std::to_string(getpid()) + ".png";
    static const bool cleanup_registered = std::atexit([] {
                                               std::remove(input.c_str());
                                               std::remove(png_output.c_str());
                                           }) == 0; // no scratch file left behind
    (void)cleanup_registered;
    // The command line's pixel limit, as a user may set it: 2^22 pixels, the bound of the
    // library's run in memory below, so that a small file claiming a huge picture stays quick.
    static const bool limit_set = setenv("VEXA_MAX_PIXELS", "4194304", 1) == 0;
    (void)limit_set;
    std::FILE* file = std::fopen(input.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data + 4, 1, size - 4, file);
    std::fclose(file);

    std::vector<std::string> args = options_from(data);
    args.push_back(input);
    // The -s values 11 to 15 wrap round to 0 to 4; they choose the PNG output as well.
    args.push_back((data[3] & 15) >= 11 ? png_output : std::string("/dev/null"));
    std::vector<const char*> argv{"vexa"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    vexa::ConsoleCapture discard;
    discard.discard = true;
    vexa::run_vexa(vexa::Console(&discard), static_cast<int>(argv.size()), argv.data());

    // The library's path in memory on the same bytes and options: the whole picture read,
    // reduced and encoded, with no file at all.
    vexa::CommandLine line;
    if (vexa::parse_options(static_cast<int>(argv.size()), argv.data(), line) == 0) {
        // Every format, with the same pixel limit, so that a small file claiming a huge picture
        // is refused before anything is decoded.
        vexa::Expected<vexa::Image> image =
            vexa::read_image(data + 4, size - 4, "in.bmp", std::uint64_t{1} << 22);
        if (image && std::size_t{image->width} * image->height <= (std::size_t{1} << 22)) {
            vexa::Expected<vexa::Reduced> reduced = vexa::reduce(image->picture(), line.options);
            if (reduced) {
                (void)vexa::encode_bmp(*reduced);
            }
        }
    }
    static const char* const palette_names[] = {"p.gpl", "p.pal", "p.act", "p.hex",
                                                "p.txt", "p.bmp", "p.png", "p"};
    (void)vexa::parse_palette_file(data + 4, size - 4, palette_names[data[1] & 7]);
    return 0;
}
