// SPDX-License-Identifier: MIT
// The numbers the conversion's Ycc arithmetic is laid out by: the range a pixel is clamped to
// before its search, the luminance buckets, the error cells' fixed point and the places of the
// part tables. Everything in src/reduce takes them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

// A pixel plus the error it received is searched within these bounds. The palette's own values
// lie within y 0..2550 and cr, cb -1275..1275; the clamps leave room for half as much again
// beyond each end.
inline constexpr std::int16_t ycc_y_low = -1280;
inline constexpr std::int16_t ycc_y_high = 3840;
inline constexpr std::int16_t ycc_c_low = -2560;
inline constexpr std::int16_t ycc_c_high = 2560;

// Luminance bucket k holds the usable entries whose y lies in k * bucket_width up to the next
// bucket's start; entry y 2550 falls in the last.
inline constexpr int bucket_width = 80;
inline constexpr int bucket_count = 32;
inline constexpr int last_bucket = bucket_count - 1;
static_assert(2550 / bucket_width == last_bucket, "the brightest entry has a bucket");
static_assert(ycc_y_low % bucket_width == 0, "the clamped range starts on a bucket edge");

// Error cells hold sixteenths of a unit; a pixel takes up (cell + error_round) >> error_shift.
inline constexpr int error_shift = 4;
inline constexpr int error_round = 1 << (error_shift - 1);

// The part tables are indexed by v >> 4 of each clamped component: y >> 4 from -80 to 240,
// cr >> 4 and cb >> 4 from -160 to 160. Each table has part_count entries, the three stand one
// after another, and part_y, part_cr and part_cb are where v >> 4 = 0 stands from their start.
inline constexpr int part_shift = 4;
inline constexpr std::size_t part_count = 321;
inline constexpr std::int16_t part_y_zero = -(ycc_y_low >> part_shift);
inline constexpr std::int16_t part_c_zero = -(ycc_c_low >> part_shift);
inline constexpr std::int16_t part_y = part_y_zero;
inline constexpr std::int16_t part_cr = static_cast<std::int16_t>(part_count + part_c_zero);
inline constexpr std::int16_t part_cb = static_cast<std::int16_t>(2 * part_count + part_c_zero);
static_assert(part_y_zero + (ycc_y_high >> part_shift) < static_cast<int>(part_count) &&
                  part_c_zero + (ycc_c_high >> part_shift) < static_cast<int>(part_count),
              "every clamped value has its part");

} // namespace vexa
