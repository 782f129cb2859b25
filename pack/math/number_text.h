// Number texts of the pack, the same on every build and in every locale: the
// digits come from <charconv>, never from the C runtime's formatter, and the
// pack never depends on, nor changes, the host process's locale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx_text {

// Sign, 39 integer digits of the largest float, point, up to 64 decimals,
// terminator: room for every number text the pack writes.
constexpr size_t kNumberSize = 128;
constexpr int kDefaultPrecision = 6;
constexpr int kMaxPrecision = 64;

// The text "%*.*f" gives in the "C" locale: fixed notation, rounded to
// nearest with ties to even, a minus sign whenever the sign bit is set,
// right-aligned in width with blanks. NaN of either sign reads "nan", the
// infinities "inf" and "-inf". A negative precision means six decimals;
// precisions past kMaxPrecision are held there. Returns the length.
size_t FormatFixed(char (&out)[kNumberSize], double value, int width, int64_t precision);

// The leading decimal integer of text as atoi reads it: white space skipped,
// an optional sign, digits up to the first other character; 0 when there
// are no digits. Values beyond the 32-bit range give the nearest end of it.
int32_t ReadLeadingInt(const char* text);

}  // namespace vx_text
