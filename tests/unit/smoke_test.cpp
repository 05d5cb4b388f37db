// SPDX-License-Identifier: MIT
#include "support/bmp_builder.hpp"
#include "support/run_helpers.hpp"

#include <gtest/gtest.h>

namespace vexa::test {

// A whole run inside the test process, from a file to a file. In the order of the pixels given,
// red must become index 2, green 4, blue 1, white 7, black 0 and grey 15.
TEST(Smoke, SystemPaletteRunWritesAFile) {
    TempDir dir;
    BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};
    write_file(dir.file("in.bmp"), build_bmp(spec));
    const RunResult r =
        run_in_process({"-sysc", "-nomes", dir.file("in.bmp"), dir.file("out.bmp")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const DecodedBmp d = decode_bmp(read_file(dir.file("out.bmp")));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.indices, (std::vector<int>{2, 4, 1, 7, 0, 15}));
}

} // namespace vexa::test
