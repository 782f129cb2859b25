// The shaper's steps that its short calls and its long ones share, and the
// short calls' form itself, which a module inlines into its process call:
// there a call of a few samples costs no more than the steps. Included by
// shaper.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "../platform/simd.h"

namespace vx_dsp {

namespace shaping {

// How the shaping is made branch-free and still exact.
//
// Per sample, r = 10 v in double (exact: a float times 10 needs 28 bits),
// and each segment test compares r with breakpoints. For a float v and a
// float breakpoint X, "X <= r" holds exactly when v >= Lowest(X), the
// smallest float c with 10 c >= X; "r < X" is its negation; "r <= X5" is the
// negation of v >= Above(X5), the smallest float c with 10 c > X5. So every
// test is a single-precision comparison of v with one of five thresholds,
// and the outcome of all four tests depends only on how many thresholds v
// reaches: those it reaches are always the smallest ones. A threshold that
// is NaN marks a test that never changes (a NaN breakpoint, or X5 = +inf)
// and is never reached. A NaN sample reaches none, like a sample below all
// thresholds, and neither matches a segment.
//
// So the curve sorts the thresholds, runs the segment tests once on each
// threshold as a representative of the samples that reach exactly that many,
// and keeps the winning segment's operands per count. The samples then only
// count the thresholds they reach and run the segment formula, in double,
// with the operands of their count: the same operations on the same values
// as the tests run one by one.

// The segment formula, ((r - x) / dx) dy + y with r = 10 v, and the output
// that value / 10 - v, in two halves so that the passes over a chunk can run
// them apart. One sample (D = double) and two samples per register (D =
// __m128d) run these same functions: every path gives the step's bits.
template <class D>
inline D SegmentQuotient(D v, D x, D dx) {
    return (v * 10.0 - x) / dx;
}
template <class D>
inline D SegmentOutput(D quotient, D dy, D y, D v) {
    return (quotient * dy + y) / 10.0 - v;
}

constexpr int kThresholds = 5;

// The byte offset of each sample's operands: 32 per threshold reached (a
// true comparison is -1).
inline __m128i OperandOffsets(__m128 v, const __m128 (&t)[kThresholds]) {
    const __m128i a = _mm_add_epi32(_mm_castps_si128(_mm_cmpge_ps(v, t[0])),
                                    _mm_castps_si128(_mm_cmpge_ps(v, t[1])));
    const __m128i b = _mm_add_epi32(_mm_castps_si128(_mm_cmpge_ps(v, t[2])),
                                    _mm_castps_si128(_mm_cmpge_ps(v, t[3])));
    const __m128i reached =
        _mm_sub_epi32(_mm_setzero_si128(),
                      _mm_add_epi32(_mm_add_epi32(a, b), _mm_castps_si128(_mm_cmpge_ps(v, t[4]))));
    return _mm_slli_epi32(reached, 5);
}

inline __m128d Operands(const char* table, int32_t at) {
    return _mm_load_pd(reinterpret_cast<const double*>(table + at));
}

// ---- short calls: the flush in code -----------------------------------------
//
// A call of fewer than kFlushInCode samples runs in the caller's
// floating-point mode. From a host that does not flush, it gives what a call
// with subnormals flushed to zero gives by flushing in code: switching the
// mode costs such a call more than the flush (a write of the control
// register holds up the vector unit, and a call that switches makes two).
// Where a flushed call differs:
//  - a subnormal sample is read as a zero of its sign: so it is, below.
//    Then the comparisons see what a flushed call's see, since no threshold
//    is subnormal (ForComparison);
//  - the formula in double sees no subnormal either: the curve's operands
//    are normal or zero, and no step on such operands comes out below about
//    1e-123, far above the subnormal doubles;
//  - its result rounded to float: a flushed call gives a zero of its sign
//    where the rounding with an unbounded exponent lies below FLT_MIN, that
//    is for |d| < FLT_MIN (1 - 2^-25), the point halfway between FLT_MIN and
//    the float below it (a tie goes to FLT_MIN, the even one). So it is,
//    below, before the rounding.
constexpr int32_t kFlushInCode = kShapingShortBelow;
constexpr double kFlushBelow = 0x1p-126 * (1.0 - 0x1p-25);

inline float FlushedSample(float v) {
    return std::fabs(v) < std::numeric_limits<float>::min() ? std::copysign(0.0f, v) : v;
}

inline __m128 FlushedSamples(__m128 v) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 tiny =
        _mm_cmplt_ps(_mm_andnot_ps(sign, v), _mm_set1_ps(std::numeric_limits<float>::min()));
    return _mm_andnot_ps(_mm_andnot_ps(sign, tiny), v);
}

inline float FlushedToFloat(double d) {
    return static_cast<float>(std::fabs(d) < kFlushBelow ? std::copysign(0.0, d) : d);
}

inline __m128 FlushedToFloats(__m128d d) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d tiny = _mm_cmplt_pd(_mm_andnot_pd(sign, d), _mm_set1_pd(kFlushBelow));
    return _mm_cvtpd_ps(_mm_andnot_pd(_mm_andnot_pd(sign, tiny), d));
}

// One sample, flushed in code (kFlush), or as it comes in a flushing mode.
template <bool kFlush>
inline float ShapeSampleFlushed(float v, const ShapingCurve& curve) {
    const float w = kFlush ? FlushedSample(v) : v;
    int reached = 0;
    for (int j = 0; j < kThresholds; ++j) reached += w >= curve.thresholds[j];
    const ShapingSegment& s = curve.byCount[reached];
    const double d = w;
    const double out = SegmentOutput(SegmentQuotient(d, s.x, s.dx), s.dy, s.y, d);
    return kFlush ? FlushedToFloat(out) : static_cast<float>(out);
}

// ShapePair, flushed in code (kFlush).
template <bool kFlush>
[[gnu::always_inline]] inline __m128 ShapePairFlushed(__m128d v, const char* table, int32_t atA,
                                                      int32_t atB) {
    const __m128d xdxA = Operands(table, atA);
    const __m128d xdxB = Operands(table, atB);
    const __m128d dyyA = Operands(table, atA + 16);
    const __m128d dyyB = Operands(table, atB + 16);
    const __m128d q = SegmentQuotient(v, _mm_unpacklo_pd(xdxA, xdxB), _mm_unpackhi_pd(xdxA, xdxB));
    const __m128d out =
        SegmentOutput(q, _mm_unpacklo_pd(dyyA, dyyB), _mm_unpackhi_pd(dyyA, dyyB), v);
    return kFlush ? FlushedToFloats(out) : _mm_cvtpd_ps(out);
}

// ShapeGroup, flushed in code. The thresholds are read from the curve where
// they are used, not held in registers, which keeps the short calls within
// the registers that every calling convention lets a function use freely.
template <bool kFlush>
[[gnu::always_inline]] inline __m128 ShapeGroupFlushed(__m128 v, const ShapingCurve& curve) {
    if (kFlush) v = FlushedSamples(v);
    const __m128 t[kThresholds] = {_mm_load_ps(curve.broadcast[0]), _mm_load_ps(curve.broadcast[1]),
                                   _mm_load_ps(curve.broadcast[2]), _mm_load_ps(curve.broadcast[3]),
                                   _mm_load_ps(curve.broadcast[4])};
    const char* table = reinterpret_cast<const char*>(curve.byCount);
    const __m128i at = OperandOffsets(v, t);
    const __m128i atHigh = _mm_unpackhi_epi64(at, at);
    const __m128 low = ShapePairFlushed<kFlush>(_mm_cvtps_pd(v), table, _mm_cvtsi128_si32(at),
                                                _mm_cvtsi128_si32(_mm_shuffle_epi32(at, 1)));
    const __m128 high = ShapePairFlushed<kFlush>(_mm_cvtps_pd(_mm_movehl_ps(v, v)), table,
                                                 _mm_cvtsi128_si32(atHigh),
                                                 _mm_cvtsi128_si32(_mm_shuffle_epi32(at, 3)));
    return _mm_movelh_ps(low, high);
}

// Whether a group shaped as it comes, in a mode that does not flush, may
// differ from a flushed call's: a sample that is subnormal (a flushed call
// reads a zero), or a result that is subnormal or FLT_MIN (a flushed call
// may give a zero there: see kFlushBelow). Zeros are no such case. On the
// bits, as integers: a mode that reads subnormals as zero reads them so in
// float comparisons too. Off the shaping's chain: the group's result waits
// on nothing of it.
inline __m128 TinyLanes(__m128 v) {
    // |v| as an integer m: 0 < m <= FLT_MIN's bits when m - 0x800001 is
    // negative and m - 1 is not.
    const __m128i m = _mm_castps_si128(_mm_andnot_ps(_mm_set1_ps(-0.0f), v));
    return _mm_andnot_ps(_mm_castsi128_ps(_mm_sub_epi32(m, _mm_set1_epi32(1))),
                         _mm_castsi128_ps(_mm_sub_epi32(m, _mm_set1_epi32(0x800001))));
}
inline bool MayDifferFlushed(__m128 v, __m128 out) {
    return _mm_movemask_ps(_mm_or_ps(TinyLanes(v), TinyLanes(out))) != 0;
}

// ShapeGroupFlushed<true> of the four samples at `group`, out of line: the
// rare groups that MayDifferFlushed finds.
[[gnu::noinline]] inline void ShapeGroupFlushedApart(const float* group, float* out,
                                                     const ShapingCurve& curve) {
    _mm_storeu_ps(out, ShapeGroupFlushed<true>(_mm_loadu_ps(group), curve));
}

// A group as ShapeShort shapes it: flushed in code (kFlush) by shaping it as
// it comes and again, flushed, where MayDifferFlushed says it may differ;
// else as it comes.
template <bool kFlush>
[[gnu::always_inline]] inline void ShapeGroupInto(__m128 v, float* out, const ShapingCurve& curve) {
    const __m128 shaped = ShapeGroupFlushed<false>(v, curve);
    if (kFlush && MayDifferFlushed(v, shaped)) [[unlikely]] {
        alignas(16) float group[4];
        _mm_storeu_ps(group, v);
        ShapeGroupFlushedApart(group, out, curve);
        return;
    }
    _mm_storeu_ps(out, shaped);
}

}  // namespace shaping

// A call of fewer than kFlushInCode samples, in the caller's mode: flushed
// in code (kFlush), or in a host's flushing mode as it comes.
template <bool kFlush>
[[gnu::always_inline]] inline void ShapeShort(const float* in, float* out, int32_t count,
                                              const ShapingCurve& curve) noexcept {
    if (count < 4) {
        // Too few for a group: one at a time.
        for (int32_t i = 0; i < count; ++i)
            out[i] = shaping::ShapeSampleFlushed<kFlush>(in[i], curve);
        return;
    }
    // The count mod 4 samples past the groups are shaped as part of the
    // last four samples, which overlap the last group; they are read before
    // anything is written, so an output buffer that is also the input gives
    // the same values.
    const __m128 last = _mm_loadu_ps(in + count - 4);
    const int32_t grouped = count & ~3;
    for (int32_t i = 0; i < grouped; i += 4)
        shaping::ShapeGroupInto<kFlush>(_mm_loadu_ps(in + i), out + i, curve);
    if (grouped != count) shaping::ShapeGroupInto<kFlush>(last, out + count - 4, curve);
}

}  // namespace vx_dsp
