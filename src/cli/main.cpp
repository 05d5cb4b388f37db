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
    // Chosen here rather than in run_vexa, so that runs inside another program (the tests) keep
    // the Shift-JIS texts whatever their environment holds. Pipes and files get what
    // VEXA_MESSAGES selects; a terminal, unless it is set, what its reader can read.
    const bool out_terminal = vexa::is_terminal(vexa::Channel::out);
    const bool err_terminal = vexa::is_terminal(vexa::Channel::err);
    vexa::ConsoleCodePage code_page;
#if defined(_WIN32)
    const vexa::Texts& terminal_table = code_page.texts_for_console(out_terminal || err_terminal);
#else
    const vexa::Texts& terminal_table = vexa::texts_for_locale(
        std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
#endif
    const vexa::Console console(vexa::choose_texts(std::getenv("VEXA_MESSAGES"), terminal_table,
                                                   out_terminal, err_terminal));
    return vexa::run_vexa(console, argc, argv, missing_channels);
}
