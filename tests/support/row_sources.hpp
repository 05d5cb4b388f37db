// SPDX-License-Identifier: MIT
// Sources that stand in front of another one: one that gives its rows only in turn, so that the
// threaded passes read them on one thread, and one whose reads fail from a given row on.
#pragma once

#include "model/rows.hpp"
#include "model/run_context.hpp"

#include "types/vexa_types.hpp"

#include <cerrno>
#include <cstdint>

namespace vexa::test {

class InTurnOnly : public RowSource {
  public:
    explicit InTurnOnly(RowSource& source) : source_(source) {}
    const SourceInfo& info() const override { return source_.info(); }
    Status rewind() override { return source_.rewind(); }
    Status read_row(std::uint8_t* row) override { return source_.read_row(row); }

  private:
    RowSource& source_;
};

// Reads of row `bad` or any row after it fail with EIO, in turn and anywhere alike.
class FailingFrom : public RowSource, public RowsAnywhere {
  public:
    FailingFrom(RowSource& source, std::uint32_t bad) : source_(source), bad_(bad) {}
    const SourceInfo& info() const override { return source_.info(); }
    Status rewind() override {
        next_ = 0;
        return source_.rewind();
    }
    Status read_row(std::uint8_t* row) override {
        if (next_++ >= bad_) {
            return failed();
        }
        return source_.read_row(row);
    }
    Status read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* to) const override {
        if (first + count > bad_) {
            return failed();
        }
        return rows_anywhere(source_)->read_rows(first, count, to);
    }
    static Status failed() { return system_failure("failing.bmp", EIO); }

  private:
    RowSource& source_;
    std::uint32_t bad_;
    std::uint32_t next_ = 0;
};

} // namespace vexa::test
