// The pack's own kernels (pack/dsp/), called by the bench directly on a
// module's buffers, as the module calls them: what a module costs beyond
// its rule is its calls through the ABI and its pins.
#pragma once

#include <cstdint>
#include <string>

#include "../pack/dsp/follower.h"
#include "../pack/dsp/limiter.h"
#include "../pack/dsp/shaper.h"
#include "yardsticks.h"

namespace bench {

// What the pack's kernels keep between calls, apart from the yardsticks'.
struct PackKernelState {
    vx_dsp::LimiterState limiter;
    vx_dsp::FollowerState follower;
    vx_dsp::ShapingCurve curve;
};

// Sets up the state of the pack's kernel of module key from the settings
// the yardstick was given.
void PreparePackKernel(const std::string& key, Work& w);

// The pack's kernel of each audio module; each takes the form the module
// takes for the caller's floating-point mode: the flushing mode's form in a
// flushing thread, the flush in code in one that does not (the module also
// switches the mode for its long calls, which these leave to the case).
void PackLimiter(Work& w, int32_t offset, int32_t count);
void PackShaper(Work& w, int32_t offset, int32_t count);
void PackFollower(Work& w, int32_t offset, int32_t count);
void PackConverter(Work& w, int32_t offset, int32_t count);
void PackRectifier(Work& w, int32_t offset, int32_t count);
// The float scaler's rule over n input changes.
void PackScaler(const float* in, float multiply, float add, float* out, int32_t n);

}  // namespace bench
