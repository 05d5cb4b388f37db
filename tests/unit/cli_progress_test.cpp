// SPDX-License-Identifier: MIT
// The progress callback prints a phase's heading when the phase starts, and nothing for the
// rows' calls, which come with the share done; it never asks the run to stop.
#include "cli/console.hpp"
#include "cli/messages.hpp"
#include "cli/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::test {
namespace {

struct ProgressCall {
    vexa_phase phase;
    double fraction;
    const char* printed;
};

TEST(ConsoleProgressCallback, PrintsTheHeadingOnlyAsAPhaseStarts) {
    const std::vector<ProgressCall> calls = {
        {VEXA_PHASE_OUTPUT_FORMAT, 0.0, ""}, // its lines come from the listener
        {VEXA_PHASE_SYSTEM_PALETTE, 0.0, sjis_texts.head_system_palette},
        {VEXA_PHASE_OPTIMISED_PALETTE, 0.0, sjis_texts.head_optimised_palette},
        {VEXA_PHASE_CENSUS, 0.0, sjis_texts.head_census},
        {VEXA_PHASE_SPECIFIED, 0.0, sjis_texts.head_specified},
        {VEXA_PHASE_SORT, 0.0, sjis_texts.head_sort},
        {VEXA_PHASE_FREQUENT_1, 0.0, sjis_texts.head_frequent_1},
        {VEXA_PHASE_FREQUENT_2, 0.0, sjis_texts.head_frequent_2},
        {VEXA_PHASE_FREQUENT_CENTROIDS, 0.0, sjis_texts.head_frequent_centroids},
        {VEXA_PHASE_DISPERSED, 0.0, sjis_texts.head_dispersed},
        {VEXA_PHASE_DISPERSED_CENTROIDS, 0.0, sjis_texts.head_dispersed_centroids},
        {VEXA_PHASE_CONVERSION, 0.0, sjis_texts.head_conversion},
        {VEXA_PHASE_CONVERSION, 1.0 / 3.0, ""},
        {VEXA_PHASE_CONVERSION, 1.0, ""},
        {static_cast<vexa_phase>(15), 0.0, ""}, // a phase this tool does not know
    };
    for (const ProgressCall& call : calls) {
        ConsoleCapture capture;
        const Console console(&capture);
        ConsoleProgress progress(console);
        EXPECT_EQ(ConsoleProgress::progress(&progress, call.phase, call.fraction), 0);
        EXPECT_EQ(capture.out, call.printed) << call.phase << " at " << call.fraction;
        EXPECT_EQ(capture.err, "");
    }
}

} // namespace
} // namespace vexa::test
