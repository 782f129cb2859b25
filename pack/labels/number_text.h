// Number texts of the float label, the same on every build: the digits do not
// depend on the C runtime's formatter or on the process locale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx_labels {

// Sign, 39 integer digits of the largest float, the point and six decimals.
constexpr size_t kNumberChars = 47;

// Writes value (widened to double) as the "%f" format writes it: fixed
// notation, six decimals, rounded to nearest with ties to even, a minus sign
// for every value whose sign bit is set (-0 included), no plus sign, and a
// point for the decimal separator. Infinities read "inf" and "-inf", every
// NaN reads "nan". Returns the length; out is zero-terminated.
size_t FormatFixedSix(float value, char (&out)[kNumberChars + 1]);

// Reads the leading decimal integer of text as atoi does: white space skipped, an
// optional sign, digits up to the first other character; 0 when there are no
// digits. Values beyond the 32-bit range give the nearest end of the range.
int32_t ReadLeadingInt(const char* text);

}  // namespace vx_labels
