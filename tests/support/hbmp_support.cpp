// SPDX-License-Identifier: MIT
#include "support/hbmp_support.hpp"

#include "bmp/bmp_input.hpp"
#include "cli/console.hpp"
#include "cli/progress.hpp"
#include "cli/public_options.hpp"

#include <stdexcept>

namespace vexa::test {

// Runs library stages with the console captured and returns the text and exit status as an
// Outcome, in which a failed Status becomes its printed message and status 1. read_input builds on
// this for the header and palette of a BMP, and the small helpers read and patch little-endian
// fields and convert a colour.
Outcome capture_run(const std::function<Status()>& body) {
    ConsoleCapture capture;
    const Console console(&capture);
    Outcome outcome;
    const Status status = body();
    if (!status) {
        report_failure(console, status);
        outcome.ended = true;
        outcome.status = 1;
    }
    // Moved out only now, since report_failure writes into the capture.
    outcome.out = std::move(capture.out);
    outcome.err = std::move(capture.err);
    return outcome;
}

// The file is read from path before the capture starts. The first failing step ends the chain and
// is the one reported; then may be empty, and is called only once header and palette have been
// read.
Outcome read_input(const std::string& path, const std::string& name, ImageDesc& image,
                   const std::function<Status(InStream&)>& then) {
    // Messages name the input as typed.
    InStream named;
    const std::vector<std::uint8_t> bytes = read_file(path);
    named.open_memory(bytes.data(), bytes.size(), name.c_str());
    return capture_run([&]() -> Status {
        Status status = read_bmp_header(named, image);
        if (status) {
            status = read_bmp_palette(named, image);
        }
        if (status && then) {
            status = then(named);
        }
        return status;
    });
}

std::uint32_t get_le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Each byte is widened before the shift, as 0x80 << 24 does not fit an int. Bytes 28 00 00 00
    // give 40, and at() throws when the field runs past the end.
    return static_cast<std::uint32_t>(bytes.at(at)) |
           static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

std::uint16_t get_le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

void set_le32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) {
        bytes.at(at + k) = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

void set_le16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

Ycc3 ycc_of(const Rgb& c) {
    const int r = c.r;
    const int g = c.g;
    const int b = c.b;
    // Integer division in C++ truncates toward zero, as the colour space wants.
    return Ycc3{3 * r + 6 * g + b, 5 * (r - g), 5 * (2 * b - r - g) / 2};
}

} // namespace vexa::test
