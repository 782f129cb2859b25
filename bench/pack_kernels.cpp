// The pack's kernels called on a module's buffers (pack_kernels.h).
#include "pack_kernels.h"

#include "../pack/dsp/db_to_level.h"
#include "../pack/dsp/rectify.h"
#include "../pack/dsp/scaler.h"
#include "../pack/platform/subnormal_mode.h"

namespace bench {

// Run this before the kernels below. It resets the limiter and follower state from the module's
// envelopes and times whatever the key is, but builds the curve only for "shaper", so PackShaper
// needs a prior call with that key. w.pack must already point to a state.
void PreparePackKernel(const std::string& key, Work& w) {
    PackKernelState& s = *w.pack;
    s.limiter = {w.env1, w.attack, w.release};
    s.follower = {w.env1, w.env2, w.attack, w.release};
    if (key == "shaper") {
        // All five x values come first, then the five y values, so the point (x[1], y[1]) sits at
        // indices 1 and 6.
        const float breakpoints[10] = {w.x[0], w.x[1], w.x[2], w.x[3], w.x[4],
                                       w.y[0], w.y[1], w.y[2], w.y[3], w.y[4]};
        vx_dsp::BuildShapingCurve(breakpoints, s.curve);
    }
}

void PackLimiter(Work& w, int32_t offset, int32_t count) {
    const float* in1 = w.in1 + offset;
    const float* in2 = w.in2 + offset;
    const float* peak = w.peak + offset;
    float* maxOut = w.out3 + offset;
    float* out1 = w.out1 + offset;
    float* out2 = w.out2 + offset;
    vx_dsp::LimiterState& state = w.pack->limiter;
    // The mode is queried on each call, and the template flag is true only when flushing is not
    // already on.
    if (SubnormalMode::AlreadyFlushing()) {
        vx_dsp::LimitFour<false>(in1, in2, peak, maxOut, out1, out2, count, state);
    } else {
        vx_dsp::LimitFour<true>(in1, in2, peak, maxOut, out1, out2, count, state);
    }
}

void PackShaper(Work& w, int32_t offset, int32_t count) {
    const float* in = w.in1 + offset;
    float* out = w.out1 + offset;
    const vx_dsp::ShapingCurve& curve = w.pack->curve;
    // A count equal to the threshold already takes the long path, which skips the flushing query.
    if (count >= vx_dsp::kShapingShortBelow) {
        vx_dsp::ShapeLong(in, out, count, curve);
    } else if (SubnormalMode::AlreadyFlushing()) {
        vx_dsp::ShapeShort<false>(in, out, count, curve);
    } else {
        vx_dsp::ShapeShort<true>(in, out, count, curve);
    }
}

void PackFollower(Work& w, int32_t offset, int32_t count) {
    vx_dsp::FollowFour(w.in1 + offset, w.in2 + offset, w.out1 + offset, count, w.pack->follower);
}

void PackConverter(Work& w, int32_t offset, int32_t count) {
    vx_dsp::LevelsFour(w.in1 + offset, w.out1 + offset, count);
}

void PackRectifier(Work& w, int32_t offset, int32_t count) {
    const float* in1 = w.in1 + offset;
    const float* in2 = w.in2 + offset;
    float* out1 = w.out1 + offset;
    float* out2 = w.out2 + offset;
#if VX_SIMD_X86
    // The CPU is queried on the first call only; later calls reuse the stored answer.
    static const bool wide = vx_dsp::HasAvx2();
    if (wide) return vx_dsp::RectifyAvx2(in1, in2, out1, out2, count);
    vx_dsp::RectifySse2(in1, in2, out1, out2, count);
#else
    vx_dsp::RectifyNeon(in1, in2, out1, out2, count);
#endif
}

void PackScaler(const float* in, float multiply, float add, float* out, int32_t n) {
    // Each input is read before its output is written, so out may equal in. A count of zero or
    // less writes nothing.
    for (int32_t i = 0; i < n; ++i) out[i] = vx_dsp::ScaledAndOffset(in[i], multiply, add);
}

}  // namespace bench
