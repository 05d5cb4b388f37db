// SPDX-License-Identifier: MIT
#include "cli/console.hpp"
#include "cli/driver.hpp"

int main(int argc, char** argv) {
    // A channel the process lacks must not be taken by the input or the output file.
    if (!vexa::open_missing_standard_channels()) {
        return 1;
    }
    return vexa::run_vexa(argc, argv);
}
