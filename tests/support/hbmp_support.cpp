// SPDX-License-Identifier: MIT
#include "support/hbmp_support.hpp"

#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "bmp/pixel_readers.hpp"
#include "cli/run_settings.hpp"
#include "palette/color_model.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"

#include <stdexcept>

namespace vexa::test {

void reset_all() {
    reset_run_settings();
    reset_images();
    reset_pixel_readers();
    reset_pixel_writers();
}

Outcome capture_run(const std::function<void()>& body) {
    ConsoleCapture capture;
    set_console_capture(&capture);
    Outcome outcome;
    try {
        body();
    } catch (const RunEnded& ended) {
        outcome.ended = true;
        outcome.status = ended.status;
    } catch (...) {
        set_console_capture(nullptr);
        throw;
    }
    set_console_capture(nullptr);
    outcome.out = std::move(capture.out);
    outcome.err = std::move(capture.err);
    return outcome;
}

Outcome read_input(const std::string& path, const std::string& name,
                   const std::function<void(InStream&)>& then) {
    reset_all();
    settings.infile = name.c_str();
    InStream in;
    if (!in.open(path.c_str(), report_pixel_data_short)) {
        throw std::runtime_error("cannot open " + path);
    }
    return capture_run([&] {
        read_bmp_header(in);
        read_bmp_palette(in);
        if (then) {
            then(in);
        }
    });
}

std::uint32_t get_le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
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
