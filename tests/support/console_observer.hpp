// SPDX-License-Identifier: MIT
// The tool's progress text for runs made inside the library's stages: their events passed on
// as the C API's listener passes them.
#pragma once

#include "cli/progress.hpp"
#include "types/vexa_types.hpp"

namespace vexa::test {

// Turns the library's internal events into the C API's types and hands them to the console
// progress printer, so a test that runs single stages gets the tool's text. The events that carry
// only row numbers pass through unchanged.
class ConsoleObserver : public Observer {
  public:
    explicit ConsoleObserver(const Console& console) : progress_(console) {}
    void output_format(const OutputFormat& format) override {
        // Filled by position, so the order must follow the fields of the C structure.
        const vexa_output_format told{format.width, format.height, format.bit, format.pal_size,
                                      format.transparent_slot};
        progress_.output_format(told);
    }
    void phase(Phase phase) override {
        // The cast goes by number, so both enumerations must keep the same values in the same
        // order; the entry kind below relies on this too.
        progress_.phase(static_cast<vexa_phase>(static_cast<int>(phase)));
    }
    void palette_line(const PaletteLine& line) override {
        const vexa_palette_line told{static_cast<vexa_entry_kind>(static_cast<int>(line.kind)),
                                     line.slot,
                                     line.r,
                                     line.g,
                                     line.b,
                                     line.share,
                                     line.position,
                                     line.list_length,
                                     line.distance};
        progress_.palette_line(told);
    }
    void rows_started(std::uint32_t rows) override { progress_.rows_started(rows); }
    void row_done(std::uint32_t row, std::uint32_t rows) override { progress_.row_done(row, rows); }
    void rows_finished() override { progress_.rows_finished(); }

  private:
    ConsoleProgress progress_;
};

} // namespace vexa::test
