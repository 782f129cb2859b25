// The shaper's rule: the curve built from the breakpoints, and the samples
// shaped by it one at a time, four at a time in short calls, and in passes
// over chunks in long calls.
#include "shaper.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "../platform/simd.h"
#include "../platform/subnormal_mode.h"
#include "shaper_steps.h"

namespace vx_dsp {

using namespace shaping;

namespace {

// One sample shaped by the segment its thresholds chose.
inline float ShapeSample(float v, const ShapingSegment& s) {
    const double w = v;
    return static_cast<float>(SegmentOutput(SegmentQuotient(w, s.x, s.dx), s.dy, s.y, w));
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Smallest float c with 10 c >= x (10 c is exact in double).
float Lowest(float x) {
    if (std::isnan(x) || std::isinf(x)) return x;
    const double target = x;
    float c = static_cast<float>(target / 10.0);
    while (10.0 * c < target) c = std::nextafter(c, kInf);
    for (float below = std::nextafter(c, -kInf); 10.0 * below >= target;
         below = std::nextafter(c, -kInf))
        c = below;
    return c;
}

// Smallest float c with 10 c > x; NaN when no float changes the test.
float Above(float x) {
    if (std::isnan(x) || x == kInf) return kNan;
    if (x == -kInf) return -std::numeric_limits<float>::max();
    const double target = x;
    float c = static_cast<float>(target / 10.0);
    while (10.0 * c <= target) c = std::nextafter(c, kInf);
    for (float below = std::nextafter(c, -kInf); 10.0 * below > target;
         below = std::nextafter(c, -kInf))
        c = below;
    return c;
}

// Process calls give the results of a call with subnormals as zero, as
// inputs and as results (long calls run so, short ones flush in code: see
// ShapeShort), and the curve is built inside one, in whatever mode the host
// runs it. Stepping float by float in a flushing mode would walk through all
// 2^23 subnormals as zeros, and with some runtimes' nextafter never get past
// them. So the curve is worked out with subnormals honoured, on the
// breakpoints as a flushed call sees them, and each threshold is then put
// the way a comparison in a process call uses it.

// A float as a process call sees it: a subnormal is a zero of its sign.
float Seen(float v) {
    return std::fpclassify(v) == FP_SUBNORMAL ? std::copysign(0.0f, v) : v;
}

// A subnormal threshold would be taken as zero by the comparisons; the
// value that splits the samples they see the same way is the smallest
// normal float above zero, and zero below it.
float ForComparison(float t) {
    if (std::fpclassify(t) != FP_SUBNORMAL) return t;
    return t > 0 ? std::numeric_limits<float>::min() : -0.0f;
}

// (r - 0) / 1 * 1 + 0 is r, but for r = -0, which becomes +0; both give the
// output +0, so this stands for "no segment matches".
constexpr ShapingSegment kNoSegment = {0.0, 1.0, 1.0, 0.0};

static_assert(sizeof(ShapingSegment) == 32);

constexpr int32_t kChunk = 64;  // samples per pass, a multiple of 4
constexpr int32_t kShort =
    kShapingShortBelow;  // calls shorter than this take the groups in one pass

// Two samples, widened, whose operands lie at byte offsets atA and atB.
// Lanes 0 and 1 of the result hold the two outputs.
inline __m128 ShapePair(__m128d v, const char* table, int32_t atA, int32_t atB) {
    const __m128d xdxA = Operands(table, atA);
    const __m128d xdxB = Operands(table, atB);
    const __m128d dyyA = Operands(table, atA + 16);
    const __m128d dyyB = Operands(table, atB + 16);
    const __m128d q = SegmentQuotient(v, _mm_unpacklo_pd(xdxA, xdxB), _mm_unpackhi_pd(xdxA, xdxB));
    return _mm_cvtpd_ps(
        SegmentOutput(q, _mm_unpacklo_pd(dyyA, dyyB), _mm_unpackhi_pd(dyyA, dyyB), v));
}

// Four samples placed and shaped in registers, in one pass: the same
// operations on the same values as the passes over a chunk.
inline __m128 ShapeGroup(__m128 v, const __m128 (&t)[kThresholds], const char* table) {
    const __m128i at = OperandOffsets(v, t);
    const __m128i atHigh = _mm_unpackhi_epi64(at, at);
    const __m128 low = ShapePair(_mm_cvtps_pd(v), table, _mm_cvtsi128_si32(at),
                                 _mm_cvtsi128_si32(_mm_shuffle_epi32(at, 1)));
    const __m128 high =
        ShapePair(_mm_cvtps_pd(_mm_movehl_ps(v, v)), table, _mm_cvtsi128_si32(atHigh),
                  _mm_cvtsi128_si32(_mm_shuffle_epi32(at, 3)));
    return _mm_movelh_ps(low, high);
}

}  // namespace

// One sample at a time: the portable form.
template <bool kFlush>
void ShapeScalar(const float* in, float* out, int32_t count, const ShapingCurve& curve) noexcept {
    for (int32_t i = 0; i < count; ++i) out[i] = shaping::ShapeSampleFlushed<kFlush>(in[i], curve);
}

// ---- long calls: in the flushed mode -------------------------------------------

// A call of kFlushInCode samples or more (at least kShort), run with
// subnormals flushed to zero. Out of line: its registers and its buffers
// on the stack are for long calls only.
[[gnu::noinline]] void ShapeLong(const float* in, float* out, int32_t count,
                                 const ShapingCurve& curve) noexcept {
    const float* thresholds = curve.thresholds;
    const char* table = reinterpret_cast<const char*>(curve.byCount);
    const __m128 t[kThresholds] = {_mm_set1_ps(thresholds[0]), _mm_set1_ps(thresholds[1]),
                                   _mm_set1_ps(thresholds[2]), _mm_set1_ps(thresholds[3]),
                                   _mm_set1_ps(thresholds[4])};
    // The count mod 4 samples past the groups: as in ShapeShort.
    const __m128 last = _mm_loadu_ps(in + count - 4);
    const int32_t grouped = count & ~3;
    auto pairOf = [](const float* samples) {
        return _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples))));
    };
    // Groups of four samples, a chunk at a time, in three passes: placing
    // the samples first and splitting the formula at its first division
    // keeps each dependency chain short, which is what bounds the speed.
    alignas(16) int32_t at[kChunk];
    alignas(16) double quotient[kChunk];
    for (int32_t base = 0; base < grouped; base += kChunk) {
        const int32_t n = grouped - base < kChunk ? grouped - base : kChunk;
        const float* src = in + base;
        float* dst = out + base;
        for (int32_t k = 0; k < n; k += 4)
            _mm_store_si128(reinterpret_cast<__m128i*>(at + k),
                            OperandOffsets(_mm_loadu_ps(src + k), t));
        for (int32_t k = 0; k < n; k += 2) {
            const __m128d xdxA = Operands(table, at[k]);
            const __m128d xdxB = Operands(table, at[k + 1]);
            _mm_store_pd(quotient + k, SegmentQuotient(pairOf(src + k), _mm_unpacklo_pd(xdxA, xdxB),
                                                       _mm_unpackhi_pd(xdxA, xdxB)));
        }
        for (int32_t k = 0; k < n; k += 2) {
            const __m128d dyyA = Operands(table, at[k] + 16);
            const __m128d dyyB = Operands(table, at[k + 1] + 16);
            const __m128d output =
                SegmentOutput(_mm_load_pd(quotient + k), _mm_unpacklo_pd(dyyA, dyyB),
                              _mm_unpackhi_pd(dyyA, dyyB), pairOf(src + k));
            _mm_storel_pi(reinterpret_cast<__m64*>(dst + k), _mm_cvtpd_ps(output));
        }
    }
    if (grouped != count) _mm_storeu_ps(out + count - 4, ShapeGroup(last, t, table));
}

void BuildShapingCurve(const float (&breakpoints)[10], ShapingCurve& curve) noexcept {
    const SubnormalMode honoured(SubnormalMode::kHonoured);
    // The spans as a flushed call works them out: from the breakpoints it
    // sees, and a zero of its sign where the difference is subnormal (such a
    // difference of two floats is exact, so no rounding decides it).
    auto span = [](float from, float to) {
        return Seen(static_cast<float>(static_cast<double>(Seen(to)) - Seen(from)));
    };
    const float m_x1 = breakpoints[0], m_x2 = breakpoints[1], m_x3 = breakpoints[2],
                m_x4 = breakpoints[3], m_x5 = breakpoints[4];
    const float m_y1 = breakpoints[5], m_y2 = breakpoints[6], m_y3 = breakpoints[7],
                m_y4 = breakpoints[8], m_y5 = breakpoints[9];
    const float m_dx1 = span(m_x1, m_x2);
    const float m_dx2 = span(m_x2, m_x3);
    const float m_dx3 = span(m_x3, m_x4);
    const float m_dx4 = span(m_x4, m_x5);
    const float m_dy1 = span(m_y1, m_y2);
    const float m_dy2 = span(m_y2, m_y3);
    const float m_dy3 = span(m_y3, m_y4);
    const float m_dy4 = span(m_y4, m_y5);
    const double x1 = Seen(m_x1), x2 = Seen(m_x2), x3 = Seen(m_x3), x4 = Seen(m_x4),
                 x5 = Seen(m_x5);
    const ShapingSegment segments[4] = {
        {x1, Seen(m_dx1), Seen(m_dy1), Seen(m_y1)},
        {x2, Seen(m_dx2), Seen(m_dy2), Seen(m_y2)},
        {x3, Seen(m_dx3), Seen(m_dy3), Seen(m_y3)},
        {x4, Seen(m_dx4), Seen(m_dy4), Seen(m_y4)},
    };
    // The segment tests in their order; the last one that holds wins.
    auto segmentFor = [&](double r) -> const ShapingSegment& {
        const ShapingSegment* s = &kNoSegment;
        if (x1 <= r && r < x2) s = &segments[0];
        if (x2 <= r && r < x3) s = &segments[1];
        if (x3 <= r && r < x4) s = &segments[2];
        // A last segment of no width (X4 = X5, or a span that a flushed call
        // takes as zero) is never matched, as the others of no width never
        // are: its formula would give 0 / 0 for a sample on that point.
        if (x4 <= r && r <= x5 && segments[3].dx != 0.0) s = &segments[3];
        return *s;
    };

    float* thresholds = curve.thresholds;
    thresholds[0] = ForComparison(Lowest(Seen(m_x1)));
    thresholds[1] = ForComparison(Lowest(Seen(m_x2)));
    thresholds[2] = ForComparison(Lowest(Seen(m_x3)));
    thresholds[3] = ForComparison(Lowest(Seen(m_x4)));
    thresholds[4] = ForComparison(Above(Seen(m_x5)));
    float sorted[kThresholds];
    int reachable = 0;
    for (int j = 0; j < kThresholds; ++j) {
        const float t = thresholds[j];
        if (std::isnan(t)) continue;
        int k = reachable++;
        for (; k > 0 && sorted[k - 1] > t; --k) sorted[k] = sorted[k - 1];
        sorted[k] = t;
    }
    // A sample that reaches exactly c thresholds is placed like the c-th
    // smallest threshold itself.
    curve.byCount[0] = kNoSegment;
    for (int c = 1; c <= kThresholds; ++c) {
        const ShapingSegment* s = c <= reachable ? &segmentFor(10.0 * sorted[c - 1]) : &kNoSegment;
        curve.byCount[c] = *s;
    }
    for (int j = 0; j < kThresholds; ++j)
        for (float& lane : curve.broadcast[j]) lane = thresholds[j];
}

template void ShapeScalar<true>(const float*, float*, int32_t, const ShapingCurve&) noexcept;
template void ShapeScalar<false>(const float*, float*, int32_t, const ShapingCurve&) noexcept;

}  // namespace vx_dsp
