// SPDX-License-Identifier: MIT
// The progress text on standard output, from the run's listing and its progress callback.
#pragma once

#include "cli/console.hpp"

#include <vexa/vexa.h>

#include <cstdint>

namespace vexa {

class ConsoleProgress {
  public:
    explicit ConsoleProgress(const Console& console) : console_(console) {}
    void output_format(const vexa_output_format& format);
    void phase(vexa_phase phase);
    void palette_line(const vexa_palette_line& line);
    void rows_started(std::uint32_t rows);
    void row_done(std::uint32_t row, std::uint32_t rows);
    void rows_finished();

    // The progress callback with a ConsoleProgress as its user: the heading of each phase as
    // it starts (the rows' own calls come with a share above 0). It never cancels.
    static int progress(void* user, vexa_phase phase, double fraction);

  private:
    const Console& console_;
};

} // namespace vexa
