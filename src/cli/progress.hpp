// SPDX-License-Identifier: MIT
// The progress text on standard output, from the reduction's events.
#pragma once

#include "cli/console.hpp"

#include "types/vexa_types.hpp"

namespace vexa {

class ConsoleProgress : public Observer {
  public:
    explicit ConsoleProgress(const Console& console) : console_(console) {}
    void output_format(const OutputFormat& format) override;
    void phase(Phase phase) override;
    void palette_line(const PaletteLine& line) override;
    void rows_started(std::uint32_t rows) override;
    void row_done(std::uint32_t row, std::uint32_t rows) override;
    void rows_finished() override;

  private:
    const Console& console_;
};

// The message for a failed run on standard error.
void report_failure(const Console& console, const Status& status);

} // namespace vexa
