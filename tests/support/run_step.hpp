// SPDX-License-Identifier: MIT
// One step of a run called directly from a test: what it printed and how it ended.
#pragma once

#include "cli/console.hpp"
#include "cli/progress.hpp"
#include "cli/public_options.hpp"
#include "support/run_helpers.hpp"

#include "types/vexa_types.hpp"

#include <string>
#include <type_traits>
#include <vector>

namespace vexa::test {

// Calls an action with a console whose channels are captured. An action that returns a Status
// has its failure reported as the tool reports it, and the result's status is 1 then; otherwise 0.
template <typename Action> RunResult run_step(Action action) {
    ConsoleCapture capture;
    const Console console(&capture);
    RunResult result;
    result.status = 0;
    if constexpr (std::is_same_v<decltype(action(console)), Status>) {
        const Status status = action(console);
        if (!status) {
            report_failure(console, status);
            result.status = 1;
        }
    } else {
        action(console);
    }
    result.out = std::move(capture.out);
    result.err = std::move(capture.err);
    return result;
}

// A command line as one line of text, for failure messages.
inline std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        text += (text.empty() ? "" : " ") + a;
    }
    return text;
}

} // namespace vexa::test
