// Numbers as musicians type and read them: "-6", "-6 dB", "−6" (with the
// minus sign U+2212 the manual prints), "150ms", "0.15 s". Parsing and
// formatting ignore the C locale, so a host that sets a decimal comma for
// its own texts changes nothing here. vexhost and the plugins read and write
// values through these alone.
#pragma once

#include <cstddef>
#include <string_view>

namespace hostkit {

// Reads text as a number, optionally followed by a unit; blanks around both
// are allowed. The unit may be `unit` itself (letters compared without case),
// "dBFS" where unit is "dB", or "s" where unit is "ms" (the number is then
// taken times 1000). False, leaving *value alone, for anything else: no
// number, another unit, trailing text, or a number out of double's range.
bool ParseQuantity(std::string_view text, std::string_view unit, double* value);

// Writes value with `decimals` digits after the point (0 to 9), then a blank
// and unit where unit is not empty: "-1.0 dB", "150 ms". A value that rounds
// to zero is written without a sign; not-a-number as "nan", infinities as
// "inf" and "-inf". The text is cut to fit size bytes with its terminating
// zero (nothing is written where size is 0). Returns the text's length.
// Whether a and b hold the same text, ASCII letters compared without case.
bool SameLetters(std::string_view a, std::string_view b);

size_t FormatQuantity(double value, int decimals, std::string_view unit, char* out, size_t size);

}  // namespace hostkit
