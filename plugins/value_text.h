// A parameter's value as a host shows and moves it: the text of a value, in
// its unit and at a precision a musician reads ("-1.0 dB", "150 ms", "On",
// a choice's name), the value of a typed text, and the position of a value
// on its control (0 to 1), on a logarithmic taper for the time controls.
// Every format's entry shows, reads and moves values through these alone.
#pragma once

#include <cstddef>

#include "facts.h"

namespace vxplug {

// The position of plain on p's control: 0 at its minimum, 1 at its maximum,
// in double precision; logarithmic where p has a taper offset.
double ToNormalized(const ParamFacts& p, double plain);
// The value at a position, worked out in double and rounded once to a float,
// then held within p's range (toggles and choices whole, as Clamp does).
float FromNormalized(const ParamFacts& p, double normalized);

// The text of a value, cut to fit size bytes; returns its length.
size_t FormatValue(const ParamFacts& p, double plain, char* out, size_t size);
// The value a typed text names: a number with or without p's unit, or for a
// toggle "on"/"off", for a choice its name or its number. False for
// anything else. The value is not held within the range: the caller clamps.
bool ParseValue(const ParamFacts& p, const char* text, double* plain);

}  // namespace vxplug
