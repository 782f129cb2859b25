// The decibel converter's rule: a level in units of 10 dB turned into a
// linear level, 10^(x / 2), correctly rounded to float, with subnormals
// taken as zero whatever the caller's floating-point mode: both forms give
// the same bits in every mode.
#pragma once

#include <cstdint>

namespace vx_dsp {

// One sample at a time: the portable form.
void LevelsScalar(const float* __restrict in, float* __restrict out, int32_t count) noexcept;
// Four samples a pass, their checks made in one vector test.
void LevelsFour(const float* __restrict in, float* __restrict out, int32_t count) noexcept;

}  // namespace vx_dsp
