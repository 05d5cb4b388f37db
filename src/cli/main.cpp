// SPDX-License-Identifier: MIT
#include "cli/console.hpp"
#include "cli/driver.hpp"
#include "cli/interrupts.hpp"
#include "cli/messages.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    // A channel the process lacks must not be taken by the input or the output file.
    unsigned missing_channels = 0;
    if (!vexa::open_missing_standard_channels(missing_channels)) {
        return 1;
    }
    vexa::install_interrupt_cleanup();
    // Read here rather than in run_vexa, so that runs inside another program (the tests) keep
    // the Shift-JIS texts whatever their environment holds.
    vexa::use_texts(vexa::texts_for(std::getenv("VEXA_MESSAGES")));
    return vexa::run_vexa(argc, argv, missing_channels);
}
