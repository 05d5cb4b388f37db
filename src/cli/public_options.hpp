// SPDX-License-Identifier: MIT
// The command line's settings and failures as the C API holds them.
#pragma once

#include "types/vexa_types.hpp"

#include <vexa/vexa.h>

#include <cerrno>
#include <memory>
#include <string>

namespace vexa {

struct OptionsFree {
    void operator()(vexa_options* options) const { vexa_options_free(options); }
};
using OptionsHandle = std::unique_ptr<vexa_options, OptionsFree>;

// The options set through the public setters, or out_of_memory; bad_pal for -pal entries that
// cannot be placed (a slot pinned twice), which a run refuses the same way.
Expected<OptionsHandle> public_options(const Options& options);

// The command line's own failures.
inline Status memory_failure() {
    Status status;
    status.code = Code::out_of_memory;
    status.name = "malloc";
    status.system_error = ENOMEM;
    return status;
}
inline Status file_failure(const std::string& name, int error_number) {
    Status status;
    status.code = Code::system_error;
    status.name = name;
    status.system_error = error_number;
    return status;
}
inline Status same_file_failure() {
    Status status;
    status.code = Code::same_file;
    return status;
}

// The failure a C call reported (error may be NULL when only the status is known).
Status status_of(vexa_status status, const vexa_error* error);

class Console;

// The message for a failed run on standard error.
void report_failure(const Console& console, const Status& status);

} // namespace vexa
