// The peak follower's rule: two envelopes that follow |input| of their
// channel, each rising by the attack coefficient and falling by the decay
// coefficient, and the louder of the two sent on.
#pragma once

#include <cstdint>

namespace vx_dsp {

struct FollowerState {
    float env1 = 0.0f;
    float env2 = 0.0f;
    float attack = 0.0f;
    float decay = 0.0f;
};

// count samples of both channels into out, which may be an input's buffer.
// Both forms give the same bits in either floating-point mode.
// One sample at a time: the portable form.
void FollowScalar(const float* in1, const float* in2, float* out, int32_t count,
                  FollowerState& state) noexcept;
// Both envelopes side by side in one register, four samples a group.
void FollowFour(const float* in1, const float* in2, float* out, int32_t count,
                FollowerState& state) noexcept;

}  // namespace vx_dsp
