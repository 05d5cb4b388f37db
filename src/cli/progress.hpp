// SPDX-License-Identifier: MIT
// The progress text on standard output, from the reduction's events.
#pragma once

#include "types/vexa_types.hpp"

namespace vexa {

class ConsoleProgress : public Observer {
  public:
    void output_format(const OutputFormat& format) override;
    void phase(Phase phase) override;
    void palette_line(const PaletteLine& line) override;
    void rows_started(std::uint32_t rows) override;
    void row_done(std::uint32_t row, std::uint32_t rows) override;
    void rows_finished() override;
};

// The message for a failed run on standard error.
void report_failure(const Status& status);

} // namespace vexa
