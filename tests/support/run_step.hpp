// SPDX-License-Identifier: MIT
// One step of a run called directly from a test: what it printed and how it ended.
#pragma once

#include "platform/console.hpp"
#include "platform/run_exit.hpp"
#include "support/run_helpers.hpp"

#include <string>
#include <vector>

namespace vexa::test {

// Calls an action that may end the run, with both channels captured. The status is the one
// the run ended with, or 0 when the action returned.
template <typename Action> RunResult run_step(Action action) {
    ConsoleCapture capture;
    set_console_capture(&capture);
    RunResult result;
    result.status = 0;
    try {
        action();
    } catch (const RunEnded& ended) {
        result.status = ended.status;
    }
    set_console_capture(nullptr);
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
