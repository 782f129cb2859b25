// The one-pole coefficient the envelope modules derive from a time input.
#pragma once

#include <cmath>

// exp(-1 / (time x rate x scale)): the product and quotient in extended
// precision, the exponential in double, the result rounded once to a float.
// A time of 0 gives exp(-inf) = 0; a negative time gives a value above 1.
inline float OnePoleCoefficient(float time, float sampleRate, float scale) {
    const long double denominator = static_cast<long double>(time) *
                                    static_cast<long double>(sampleRate) *
                                    static_cast<long double>(scale);
    return static_cast<float>(std::exp(static_cast<double>(-1.0L / denominator)));
}
