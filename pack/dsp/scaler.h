// The float scaler's rule: input x multiply + add, rounded once.
#pragma once

namespace vx_dsp {

// The product of two floats is exact in double; only the sum rounds before
// the one rounding to float.
inline float ScaledAndOffset(float input, float multiply, float add) {
    const double scaled =
        static_cast<double>(multiply) * static_cast<double>(input) + static_cast<double>(add);
    return static_cast<float>(scaled);
}

}  // namespace vx_dsp
