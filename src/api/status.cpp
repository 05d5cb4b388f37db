// SPDX-License-Identifier: MIT
#include "types/vexa_types.hpp"

#include <cstring>

namespace vexa {

// Applies the limit on a picture's pixels and turns a Status into a sentence for the user. The
// code of the Status picks the sentence, while its name, detail, line and system error number fill
// in the particulars. The producer of a Status must therefore store in detail what the sentence
// for its code expects, such as a bare number or a whole phrase.
Status check_pixel_count(std::uint32_t width, std::uint32_t height, std::uint64_t max_pixels) {
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits, while any two 32-bit
    // factors fit in 64. A limit of 0 means no limit, and a picture exactly at the limit passes.
    if (max_pixels != 0 && std::uint64_t{width} * height > max_pixels) {
        Status status;
        status.code = Code::too_many_pixels;
        // Only the number, because message() puts " of " in front of it. The name stays empty, so
        // the text speaks of "input" unless a caller fills it in.
        status.detail = std::to_string(max_pixels);
        return status;
    }
    return {};
}

std::string Status::message() const {
    const std::string file = name.empty() ? std::string("input") : name;
    switch (code) {
    case Code::ok:
        return "no error";
    case Code::bad_option:
        // Here the detail replaces the sentence instead of extending it, so it has to read as a
        // full message, like "-bit must be 1, 4 or 8".
        return detail.empty() ? "an option value is out of range" : detail;
    case Code::bad_pal:
        return "the palette specification cannot be used" +
               (detail.empty() ? std::string() : ": " + detail);
    case Code::same_file:
        return "input and output are the same file";
    case Code::system_error:
        // The number was saved when the call failed; errno may have changed since.
        return file + ": " + std::strerror(system_error);
    case Code::not_bmp:
        return file + ": not a BMP, PNG, JPEG or PNM file";
    case Code::unsupported_bmp:
        return file + ": a BMP file of a kind that is not supported";
    case Code::compressed_bmp:
        return file + ": a compressed BMP file";
    case Code::pixel_data_short:
        return file + ": the picture data is incomplete";
    case Code::bad_picture:
        return "the picture cannot be used" + (detail.empty() ? std::string() : ": " + detail);
    case Code::too_few_usable:
        return "fewer than two palette entries are usable";
    case Code::slot_beyond_size:
        return "a -pal slot number lies beyond the palette size";
    case Code::out_of_memory:
        return "out of memory";
    case Code::internal_error:
        return "an internal check failed";
    case Code::not_png:
        return file + ": not a PNG file";
    case Code::bad_png:
        return file + ": a damaged or unsupported PNG file" +
               (detail.empty() ? std::string() : " (" + detail + ")");
    case Code::transparent_png:
        return file + ": a PNG file with transparent pixels is not supported";
    case Code::too_many_pixels:
        return file + ": the picture has more pixels than the limit" +
               (detail.empty() ? std::string() : " of " + detail);
    case Code::scratch_space:
        // The detail is a bare byte count: "4096" gives " (4096 bytes needed)".
        return file + ": too little free space for the temporary file" +
               (detail.empty() ? std::string() : " (" + detail + " bytes needed)");
    case Code::png_without_rows:
        return file + ": a PNG cannot hold a picture without rows";
    case Code::cancelled:
        return "cancelled";
    case Code::bad_jpeg:
        return file + ": a damaged JPEG file" +
               (detail.empty() ? std::string() : " (" + detail + ")");
    case Code::cmyk_jpeg:
        return file + ": a JPEG file of CMYK colours is not supported";
    case Code::unsupported_jpeg:
        return file + ": a JPEG file of a kind that is not supported" +
               (detail.empty() ? std::string() : " (" + detail + ")");
    case Code::bad_pnm:
        return file + ": a damaged PNM file" +
               (detail.empty() ? std::string() : " (" + detail + ")");
    case Code::no_alpha_slot:
        return "no palette slot is left for the transparent pixels: reserve one with x in -pal";
    case Code::bad_palette_file:
        return file + (line != 0 ? ": line " + std::to_string(line) : std::string()) +
               ": not a palette file that can be read" +
               (detail.empty() ? std::string() : " (" + detail + ")");
    case Code::empty_palette:
        return file + ": the palette file holds no colours";
    case Code::not_regular_file:
        return file + ": not a regular file";
    case Code::palette_too_big:
        return file + ": a text palette file is read up to 1 MiB";
    case Code::bad_palette_name:
        return file + ": the extension names no palette format (.gpl, .pal, .act, .hex, .txt)";
    case Code::bad_census:
        return "not a census that can be read" + (detail.empty() ? std::string() : ": " + detail);
    case Code::census_mismatch:
        return "the census does not match" + (detail.empty() ? std::string() : ": " + detail);
    }
    // Reached only by a value that matches no case, such as an integer cast to Code.
    return "unknown error";
}

} // namespace vexa
