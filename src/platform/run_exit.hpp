// SPDX-License-Identifier: MIT
// The one way a run ends early. Every failure path calls end_run(); the program entry catches
// RunEnded and turns it into the exit status, so the tool, the in-process tests and the fuzzer
// all see a failed run as a return value rather than a dead process.
#pragma once

namespace vexa {

struct RunEnded {
    int status;
};

[[noreturn]] inline void end_run(int status) {
    throw RunEnded{status};
}

} // namespace vexa
