// SPDX-License-Identifier: MIT
// Helpers for the palette and colour-reduction tests: a run's context with the console's progress
// printer, an input image opened the way the run opens it, whole runs on built images, and
// straightforward models of the colour space, the nearest-colour rule, the error diffusion and the
// dispersed-colour sweeps that the tests compare the tool against.
#pragma once

#include "bmp/bmp_input.hpp"
#include "cli/console.hpp"
#include "cli/progress.hpp"
#include "palette/build_tables.hpp"
#include "platform/streams.hpp"
#include "reduce/buckets.hpp"
#include "support/bmp_builder.hpp"
#include "support/console_observer.hpp"
#include "support/run_helpers.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexa::test {

// A fresh run's context whose progress goes to the console, as the tool prints it; the console
// is captured while the object lives. The references name the context's records as the run
// knows them. With messages off nobody listens to the run.
class CleanState {
  public:
    explicit CleanState(bool messages = true);
    CleanState(const CleanState&) = delete;
    CleanState& operator=(const CleanState&) = delete;

    // Turns the progress printing on or off (the tool's -nomes).
    void set_messages(bool on) { run.observer = on ? &progress : nullptr; }

    ConsoleCapture capture;
    Console console{&capture};
    ConsoleObserver progress{console};
    RunContext run;
    LumBuckets lum_buckets;
    RunSettings& settings = run.settings;
    ImageDesc& in_image = run.in_image;
    ImageDesc& out_image = run.out_image;
    std::uint32_t (&pal_spec)[256] = run.pal_spec;
    std::string out_utf8() const { return sjis_to_utf8(capture.out); }
};

// The image written to a scratch file and opened as the run opens its input: header and colour
// table read into the context's input record, the rows ready to be read.
class InputImage {
  public:
    InputImage(const BmpSpec& spec, RunContext& run);
    InStream& stream() { return in_; }
    RowSource& source() { return source_; }

  private:
    TempDir dir_;
    std::string path_;
    InStream in_;
    BmpSource source_;
};

// Fresh build tables (they are too large for the stack).
std::unique_ptr<BuildTables> make_tables();

// A whole run in this process on the image, with the given options before the two names.
struct ToolRun {
    RunResult result;
    DecodedBmp output;
    std::vector<std::uint8_t> output_bytes;
    std::string out_utf8; // standard output decoded from Shift-JIS
};
ToolRun run_tool(const BmpSpec& image, const std::vector<std::string>& options);

// A 24-bit image in stored row order from 0xRRGGBB values.
BmpSpec rgb_image(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& rgb);

namespace model {

struct Ycc {
    int y = 0;
    int cr = 0;
    int cb = 0;
    bool operator==(const Ycc&) const = default;
};

struct Weights {
    int y = 6;
    int r = 4;
    int b = 4;
};

Ycc ycc_of(int r, int g, int b);
Ycc ycc_of(const Rgb& c);
std::int64_t distance(const Ycc& a, const Ycc& b, const Weights& w);

// The usable entry of smallest distance; among equals the one met first when the luminance
// buckets are visited outward from the pixel's own (downward side first in each turn), lower
// index first within a bucket. -1 when no entry is usable.
int nearest(const std::vector<Ycc>& palette, const std::vector<bool>& usable, const Weights& w,
            const Ycc& pixel);

// Floyd-Steinberg in Ycc with error cells in sixteenths that wrap in 16 bits; pixels and the
// result in stored order. wrapped, when given, receives the number of cells whose sum left the
// 16-bit range.
std::vector<int> diffuse(int width, int height, const std::vector<Ycc>& pixels,
                         const std::vector<Ycc>& palette, const std::vector<bool>& usable,
                         const Weights& w, int strength, int* wrapped = nullptr);

// One census record of the dispersed-colour selection: a cell representative.
struct ListCell {
    int r = 0;
    int g = 0;
    int b = 0;
};

struct DispersedOutcome {
    std::vector<Rgb> palette; // all usable entries
    std::string lines;        // the printed entry lines
    int sweeps = 0;
};

// The dispersed-colour places frequent_count..usable-1 filled and re-chosen; occupied tells
// whether a fine cell (r >> 3, g >> 3, b >> 3) holds a pixel.
DispersedOutcome dispersed(const std::vector<ListCell>& list,
                           const std::vector<std::vector<std::vector<bool>>>& occupied,
                           const std::vector<Rgb>& fixed, int usable, const Weights& w);

} // namespace model

// The whole stdout of a -sysc conversion of a width x height image, as UTF-8 text.
std::string sysc_stdout(std::int32_t width, std::int32_t height);

} // namespace vexa::test
