// SPDX-License-Identifier: MIT
// What the library's file writers share: the check that a result still describes a file, and
// the bytes of an encoder going to an output stream.
#pragma once

#include "model/run_context.hpp"
#include "platform/streams.hpp"
#include "types/vexa_types.hpp"

#include <cstddef>
#include <cstdint>

namespace vexa {

// A result changed by its owner must still describe a file: every row, every index a colour.
inline Status check_reduced(const Reduced& reduced) {
    if ((reduced.bit != 1 && reduced.bit != 4 && reduced.bit != 8) ||
        reduced.indices.size() != std::size_t{reduced.width} * reduced.height ||
        reduced.palette.empty() || reduced.palette.size() > (std::size_t{1} << reduced.bit)) {
        return failure(Code::bad_picture, "the result's indices or palette do not fit its size");
    }
    for (const std::uint8_t index : reduced.indices) {
        if (index >= reduced.palette.size()) {
            return failure(Code::bad_picture, "an index beyond the palette");
        }
    }
    return {};
}

class OutStreamSink final : public ByteSink {
  public:
    explicit OutStreamSink(OutStream& out) : out_(out) {}
    Status write(const std::uint8_t* data, std::size_t size) override {
        if (!out_.write(data, size)) {
            return system_failure(out_.name(), out_.error());
        }
        return {};
    }

  private:
    OutStream& out_;
};

} // namespace vexa
