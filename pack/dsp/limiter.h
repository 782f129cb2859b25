// The limiter's rule: two channels under one shared gain, whose envelope
// rises at once to a sample's target max(Peak, m) / Peak (m the louder
// rectified sample) and falls by the release coefficient.
#pragma once

#include <cstdint>

namespace vx_dsp {

// What the rule keeps from one call to the next, and its coefficients (a
// subnormal coefficient is taken as zero of its sign).
struct LimiterState {
    float envelope = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
};

// Each form takes count samples of Input 1 and 2 and Peak into Max Out and
// Outputs 1 and 2. An output may be the same buffer as an input: each form
// reads what it needs before it writes over it. The state is the caller's
// own, worked on in place, so that a call of a few samples copies nothing.

// One sample at a time: the portable form. Its results are those of a call
// with subnormals flushed to zero, as inputs and as results, in either mode.
void LimitScalar(const float* in1, const float* in2, const float* peak, float* maxOut, float* out1,
                 float* out2, int32_t count, LimiterState& state) noexcept;

// Four samples a step (LimitScalar below four). kFlushInCode: for a caller
// that does not flush, with the flush done in code, giving LimitScalar's
// bits; without it, LimitScalar's bits in the flushing mode only.
template <bool kFlushInCode>
void LimitFour(const float* in1, const float* in2, const float* peak, float* maxOut, float* out1,
               float* out2, int32_t count, LimiterState& state) noexcept;

extern template void LimitFour<true>(const float*, const float*, const float*, float*, float*,
                                     float*, int32_t, LimiterState&) noexcept;
extern template void LimitFour<false>(const float*, const float*, const float*, float*, float*,
                                      float*, int32_t, LimiterState&) noexcept;

}  // namespace vx_dsp
