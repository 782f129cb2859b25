// The converter's rule, 10^(x / 2) per sample, one at a time and with its
// checks made four at a time.
#include "db_to_level.h"

#include <cfloat>
#include <cmath>

#include "../math/exact_math.h"
#include "../platform/simd.h"

namespace vx_dsp {

namespace {

// The smallest input whose level is a normal float (0x1.00001p-126); every
// input below it has a level under the smallest normal float.
constexpr float kSilentBelow = -0x1.2f703p+6f;

// One sample: 10^(x / 2) = 2^(x log2(10) / 2), correctly rounded to float,
// as with subnormals taken as zero whatever the caller's mode: a level under
// the smallest normal float is 0, and a subnormal input is the zero it
// stands for (its level is 1 either way, and no subnormal reaches the
// arithmetic). Checked for every float input in all four subnormal modes.
inline float PlainLevel(float x) {
    return ScaledExp2(x, kHalfLog2Of10, {}, 1.0);
}
inline float Level(float x) {
    if (x < kSilentBelow) return 0.0f;
    if (std::fabs(x) < FLT_MIN) x = 0.0f;
    return PlainLevel(x);
}

// Whether all four inputs are normal and at or above kSilentBelow, so that
// Level's checks change nothing for them (a NaN is not).
inline bool AllPlain(__m128 x) {
    const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128 plain = _mm_and_ps(_mm_cmpge_ps(magnitude, _mm_set1_ps(FLT_MIN)),
                                    _mm_cmpge_ps(x, _mm_set1_ps(kSilentBelow)));
    return _mm_movemask_ps(plain) == 0xF;
}

}  // namespace

void LevelsScalar(const float* __restrict in, float* __restrict out, int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) out[i] = Level(in[i]);
}

void LevelsFour(const float* __restrict in, float* __restrict out, int32_t count) noexcept {
    // Four samples a pass, then the one to three left, as the module's loop
    // is laid down. The evaluations are independent, so a plain loop overlaps
    // them as well: measured, the two cost the same. Level's checks are made
    // once for the four, in one vector test.
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        if (AllPlain(_mm_loadu_ps(in + i))) {
            out[i] = PlainLevel(in[i]);
            out[i + 1] = PlainLevel(in[i + 1]);
            out[i + 2] = PlainLevel(in[i + 2]);
            out[i + 3] = PlainLevel(in[i + 3]);
        } else {
            out[i] = Level(in[i]);
            out[i + 1] = Level(in[i + 1]);
            out[i + 2] = Level(in[i + 2]);
            out[i + 3] = Level(in[i + 3]);
        }
    }
    // The one to three left are among the last four, tested the same way.
    if (i < count && count >= 4 && AllPlain(_mm_loadu_ps(in + count - 4))) {
        for (; i < count; ++i) out[i] = PlainLevel(in[i]);
    }
    for (; i < count; ++i) out[i] = Level(in[i]);
}

}  // namespace vx_dsp
