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

// The buffers of one call. An output may be the same buffer as an input:
// each form reads what it needs before it writes over it.
struct LimiterBuffers {
    const float* in1;
    const float* in2;
    const float* peak;
    float* maxOut;
    float* out1;
    float* out2;
};

// One sample at a time: the portable form. Its results are those of a call
// with subnormals flushed to zero, as inputs and as results, in either mode.
void LimitScalar(const LimiterBuffers& b, int32_t count, LimiterState& state) noexcept;

// Four samples a step (LimitScalar below four). kFlushInCode: for a caller
// that does not flush, with the flush done in code, giving LimitScalar's
// bits; without it, LimitScalar's bits in the flushing mode only.
template <bool kFlushInCode>
void LimitFour(const LimiterBuffers& b, int32_t count, LimiterState& state) noexcept;

extern template void LimitFour<true>(const LimiterBuffers&, int32_t, LimiterState&) noexcept;
extern template void LimitFour<false>(const LimiterBuffers&, int32_t, LimiterState&) noexcept;

}  // namespace vx_dsp
