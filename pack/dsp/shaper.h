// The shaper's rule: five breakpoints joined by four straight segments; the
// output is what has to be added to the input to reach the shaped value.
// How the segments are found without a branch, and why the results are
// exact, is told in shaper.cpp.
#pragma once

#include <cstdint>

namespace vx_dsp {

// The operands of one segment's formula ((r - x) / dx) * dy + y, widened.
struct alignas(16) ShapingSegment {
    double x, dx, dy, y;
};

// What the shaping derives from the breakpoints: the five thresholds that
// place a sample, and the operands for each count of thresholds reached (see
// below). Rebuilt whenever a breakpoint's bits change.
struct ShapingCurve {
    float thresholds[5];
    ShapingSegment byCount[6];
    alignas(16) float broadcast[5][4];  // each threshold in all four lanes
};

// Calls shorter than this many samples take ShapeShort; ShapeLong takes the
// longer ones.
inline constexpr int32_t kShapingShortBelow = 16;

// The curve of breakpoints x1..x5, y1..y5 (in that order), as a call with
// subnormals flushed sees them; built in any floating-point mode.
void BuildShapingCurve(const float (&breakpoints)[10], ShapingCurve& curve) noexcept;

// in[0..count) shaped into out, which may be the same buffer. kFlush: for a
// caller that does not flush, the flush done in code; without it, for a
// caller in the flushing mode. All give the bits of a flushed call.
// One sample at a time: the portable form.
template <bool kFlush>
void ShapeScalar(const float* in, float* out, int32_t count, const ShapingCurve& curve) noexcept;
// Four samples at a time, in one pass (ShapeScalar's steps below four
// samples): ShapeShort, defined in shaper_steps.h.
// In passes over chunks, for calls of four samples or more, in the flushing mode.
void ShapeLong(const float* in, float* out, int32_t count, const ShapingCurve& curve) noexcept;

extern template void ShapeScalar<true>(const float*, float*, int32_t, const ShapingCurve&) noexcept;
extern template void ShapeScalar<false>(const float*, float*, int32_t,
                                        const ShapingCurve&) noexcept;

}  // namespace vx_dsp

#include "shaper_steps.h"
