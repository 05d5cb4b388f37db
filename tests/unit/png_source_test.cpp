// SPDX-License-Identifier: MIT
// The PNG source on real files of Pillow, ImageMagick and netpbm (made at test time by
// tests/png/make_png_cases.py) and on damaged ones: the rows, bottom row first, must be the
// pixels Pillow decodes, and each refusal must carry its status.
#if defined(VEXA_HAVE_PNG)

#include "platform/streams.hpp"
#include "png/png_source.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vexa::Code;

// A file that cannot be opened gives an empty vector, not an error; for a missing .rgb file the
// size check at the top of expect_rows then fails.
std::vector<std::uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One line of cases.tsv. The name is the stem of the case's .png, .rgb and .alpha files, the
// outcome is a key of outcome_codes, and how only appears in the failure trace.
struct Case {
    std::string name;
    std::string outcome;
    std::string how;
};

// Runs the case maker into folder and reads its list.
std::vector<Case> make_cases(const vexa::test::TempDir& folder) {
    const std::string command =
        std::string(VEXA_PYTHON) + " " + VEXA_PNG_SCRIPTS + "/make_png_cases.py " + folder.path();
    if (std::system(command.c_str()) != 0) {
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded here and the empty list stops the caller.
        ADD_FAILURE() << "the PNG cases could not be made: " << command;
        return {};
    }
    std::vector<Case> cases;
    std::ifstream list(folder.file("cases.tsv"));
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        Case c;
        std::getline(fields, c.name, '\t');
        std::getline(fields, c.outcome, '\t');
        // No tab is given as the delimiter, so the last field takes the rest of the line.
        std::getline(fields, c.how);
        cases.push_back(c);
    }
    return cases;
}

// A transparent picture opens like any other, so it shares the code ok; the test tells it apart by
// the outcome text. The lookup uses at(), which throws on an outcome not listed here.
const std::map<std::string, Code> outcome_codes = {{"ok", Code::ok},
                                                   {"bad_png", Code::bad_png},
                                                   {"transparent", Code::ok},
                                                   {"too_many_pixels", Code::too_many_pixels}};

// Every row of the source, in the order it serves them, against Pillow's rows from the top:
// RGB, and alpha too when the source carries it (a source without it is opaque).
void expect_rows(vexa::RowSource& source, const std::vector<std::uint8_t>& expected,
                 const std::vector<std::uint8_t>& alpha) {
    // The expected data starts with width and height, four bytes each in the machine's own byte
    // order, followed by three bytes per pixel.
    ASSERT_GE(expected.size(), 8u);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::memcpy(&width, expected.data(), 4);
    std::memcpy(&height, expected.data() + 4, 4);
    const vexa::SourceInfo& info = source.info();
    ASSERT_EQ(info.width, width);
    ASSERT_EQ(info.height, height);
    const bool with_alpha = info.format == vexa::PixelFormat::rgba8;
    if (!with_alpha) {
        EXPECT_EQ(info.format, vexa::PixelFormat::rgb8);
        // A source may only drop the alpha channel if Pillow's alpha is 255 throughout.
        EXPECT_EQ(alpha, std::vector<std::uint8_t>(alpha.size(), 255)) << "alpha lost";
    }
    EXPECT_EQ(info.order, vexa::RowOrder::bottom_up);
    const std::size_t row_bytes = std::size_t{width} * 3;
    // The exact sizes keep the reads below within both buffers. For 2 by 3 pixels a row has 6
    // bytes, so 8 + 18 = 26 bytes are expected, and 6 of alpha.
    ASSERT_EQ(expected.size(), 8 + row_bytes * height);
    ASSERT_EQ(alpha.size(), std::size_t{width} * height);
    std::vector<std::uint8_t> row(vexa::row_size(info.format, width));
    std::vector<std::uint8_t> rgb(row_bytes);
    // Twice, as the passes of a reduction read them, the second time after a partial read.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(source.rewind().ok());
        for (std::uint32_t k = 0; k < height; ++k) {
            ASSERT_TRUE(source.read_row(row.data()).ok());
            // Turns the serving order into Pillow's: with three rows, k 0 is y 2 and k 2 is y 0.
            const std::size_t y = height - 1 - k;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* pixel = row.data() + x * (with_alpha ? 4 : 3);
                // Packs the colours without alpha, so one memcmp per row serves both formats.
                std::memcpy(rgb.data() + 3 * x, pixel, 3);
                if (with_alpha) {
                    ASSERT_EQ(pixel[3], alpha[y * width + x]) << "alpha of row " << y << ", " << x;
                }
            }
            const std::uint8_t* want = expected.data() + 8 + y * row_bytes;
            ASSERT_EQ(0, std::memcmp(rgb.data(), want, row_bytes))
                << "pass " << pass << ", row " << k << " from the bottom";
        }
        EXPECT_EQ(source.read_row(row.data()).code, Code::internal_error) << "beyond the top";
        // Leaves the source one row in, so that the rewind at the start of the second pass has to
        // work from the middle of the picture.
        ASSERT_TRUE(source.rewind().ok());
        ASSERT_TRUE(source.read_row(row.data()).ok());
    }
}

TEST(PngSource, ReadsTheFilesOfCommonWritersAsPillowDoes) {
    vexa::test::TempDir folder;
    const std::vector<Case> cases = make_cases(folder);
    ASSERT_FALSE(cases.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " (" + c.how + ")");
        const std::string path = folder.file(c.name + ".png");
        const std::vector<std::uint8_t> bytes = slurp(path);
        // Only a damaged file may lack the signature; all other cases, refused ones included, must
        // start with it.
        ASSERT_TRUE(vexa::has_png_signature(bytes.data(), bytes.size()) || c.outcome == "bad_png");
        const Code want = outcome_codes.at(c.outcome);
        // From a file, from memory and from the command line's stream: the same outcome.
        for (int from = 0; from < 3; ++from) {
            // A fresh stream for each way of opening, since reading moves it on; only the third
            // way uses it.
            vexa::InStream stream;
            ASSERT_TRUE(stream.open(path.c_str()));
            vexa::Expected<std::unique_ptr<vexa::RowSource>> source =
                from == 0   ? vexa::open_png_source(path)
                : from == 1 ? vexa::open_png_source(bytes.data(), bytes.size(), path)
                            : vexa::open_png_source(stream);
            const vexa::Status status = source.status();
            ASSERT_EQ(status.code, want) << status.detail;
            if (want != Code::ok) {
                // All three ways must report the same name: the path opened, the name passed with
                // the bytes, or the one the stream was opened with.
                EXPECT_EQ(status.name, path);
                if (want == Code::bad_png) {
                    EXPECT_FALSE(status.detail.empty());
                }
                // A case named for its size must be refused for that reason, not for some other
                // damage that gives the same code.
                if (c.name.find("_too_") != std::string::npos) {
                    EXPECT_NE(status.detail.find("larger than"), std::string::npos)
                        << "refused for its size: " << status.detail;
                }
                continue;
            }
            // Without an .rgb file there are no reference pixels to compare, so only the format is
            // checked: it must carry alpha.
            if (c.outcome == "transparent" && !std::ifstream(folder.file(c.name + ".rgb"))) {
                // Judged by the rule alone: the key matches some pixel.
                EXPECT_EQ((*source)->info().format, vexa::PixelFormat::rgba8);
                continue;
            }
            expect_rows(**source, slurp(folder.file(c.name + ".rgb")),
                        slurp(folder.file(c.name + ".alpha")));
        }
    }
}

TEST(PngSource, RefusesWhatIsNotAPng) {
    const std::uint8_t bmp[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(vexa::has_png_signature(bmp, sizeof bmp));
    // Seven matching bytes are not enough; the signature needs all eight.
    EXPECT_FALSE(vexa::has_png_signature(vexa::png_signature, 7));
    EXPECT_TRUE(vexa::has_png_signature(vexa::png_signature, 8));
    // The buffer is longer than a signature, so its content decides, and the code is not_png
    // rather than the bad_png of a damaged file.
    EXPECT_EQ(vexa::open_png_source(bmp, sizeof bmp, "in.bmp").status().code, Code::not_png);
    vexa::test::TempDir folder;
    const vexa::Status missing = vexa::open_png_source(folder.file("none.png")).status();
    EXPECT_EQ(missing.code, Code::system_error);
    EXPECT_NE(missing.system_error, 0);
}

} // namespace

#endif
