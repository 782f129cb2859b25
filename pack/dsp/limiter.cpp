// The limiter's rule, in its portable form and four samples a step.
#include "limiter.h"

#include <cfloat>
#include <cmath>
#include <tuple>
#include <utility>

#include "../platform/simd.h"
#include "one_pole.h"

namespace vx_dsp {

namespace {

// The limiter's results are those of a call that flushes subnormals to zero,
// as inputs and as results, in whatever floating-point mode the host calls
// it. A call runs in the flushing mode where the host's thread is in it
// already, and where it is long: the mode is switched for it. A short call
// from a host that does not flush deals with the few places where a
// subnormal can arise in code, which costs it less than switching the mode
// (a write of the control register holds up the vector unit, and a call
// that switches makes two), and without letting a subnormal reach an
// operation that would take the processor's slow path for it. The places:
//  - an input sample or Peak, which a flushed call reads as zero. A
//    subnormal Peak fails "Peak > 0" (the test is Peak >= FLT_MIN); a
//    subnormal magnitude lies below every normal Peak, so only Max Out shows
//    it (flushed below); an input's quotient by the envelope is below
//    FLT_MIN, as a flushed call's is (below);
//  - the quotients: where one is below FLT_MIN, a flushed call gives a zero
//    of its sign. Which they are is known before the division, from
//    |in| < envelope x FLT_MIN (an exact product, the envelope being at
//    least 1), and such inputs are divided as zeros of their sign. (None
//    lies in the band just below FLT_MIN that rounds up to it: with the
//    envelope in [2^k, 2^(k+1)), an input below envelope x FLT_MIN lies a
//    whole multiple of 2^(k-149) below it, so its quotient lies more than
//    2^-150 below FLT_MIN.)
//  - the release coefficient, worked out outside the process calls: taken
//    as zero where it is subnormal.
// The envelope itself is never subnormal: it starts at 0, and every step
// goes to a target of 1 or more (or restarts from one), so its double steps
// and their rounding to float run the same in every mode.

constexpr float kFltMin = FLT_MIN;

inline float FlushedCoefficient(float c) {
    return std::fabs(c) < kFltMin ? std::copysign(0.0f, c) : c;
}

// in / envelope as a flushed call gives it, for an envelope of 1 or more.
inline float FlushedQuotient(float in, float envelope) {
    return std::fabs(in) < envelope * kFltMin ? std::copysign(0.0f, in) : in / envelope;
}

// Four quotients, as FlushedQuotient gives them (kFlushInCode), or as they
// come in a flushing mode.
template <bool kFlushInCode>
inline __m128 Quotients(__m128 in, __m128 envelope) {
    if constexpr (!kFlushInCode) return _mm_div_ps(in, envelope);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 least = _mm_mul_ps(envelope, _mm_set1_ps(kFltMin));
    const __m128 plain = _mm_cmpnlt_ps(_mm_andnot_ps(sign, in), least);  // NaN inputs too
    return _mm_div_ps(_mm_and_ps(in, _mm_or_ps(plain, sign)), envelope);
}

// Gain target of one sample: max(P, m) / P. A Peak that is not positive
// (0, negative or NaN, or subnormal, which a flushed call reads as 0) would
// give an infinite, negative or undefined target, so it asks for no
// reduction.
inline float Target(float peak, float m) {
    if (!(peak >= kFltMin)) return 1.0f;
    return (m > peak ? m : peak) / peak;
}

// The louder of two rectified samples.
inline float MaxOf(float a, float b) {
    const float fa = std::fabs(a);
    const float fb = std::fabs(b);
    return fb > fa ? fb : fa;
}

// One sample's three outputs, from its inputs and its envelope; Max Out
// with a subnormal as +0.
inline void WriteSample(int32_t i, float envelope, const float* in1, const float* in2,
                        float* maxOut, float* out1, float* out2) {
    const float m = MaxOf(in1[i], in2[i]);
    maxOut[i] = m < kFltMin ? 0.0f : m;
    out1[i] = FlushedQuotient(in1[i], envelope);
    out2[i] = FlushedQuotient(in2[i], envelope);
}

// One envelope step: rise at once, fall by the release coefficient.
inline float EnvelopeStepUnguarded(float envelope, float target, double attack, double release) {
    const double coef = target >= envelope ? attack : release;
    return static_cast<float>(OnePoleStep<double>(target, envelope, coef));
}

// The same step for an envelope that may run off: one that is no longer
// finite (a negative release time runs it off) restarts from the target, so
// the module recovers by itself.
inline float EnvelopeStep(float envelope, float target, double attack, double release) {
    float next = EnvelopeStepUnguarded(envelope, target, attack, release);
    if (!std::isfinite(next)) next = target;
    return next;
}

}  // namespace

void LimitScalar(const float* in1, const float* in2, const float* peak, float* maxOut, float* out1,
                 float* out2, int32_t count, LimiterState& state) noexcept {
    const double attack = FlushedCoefficient(state.attack);
    const double release = FlushedCoefficient(state.release);
    float envelope = state.envelope;
    // One at a time, unguarded first, and again with the guard where the
    // envelope ran off.
    const float start = envelope;
    bool ranOff = false;
    for (int32_t i = 0; i < count; ++i) {
        envelope = EnvelopeStepUnguarded(envelope, Target(peak[i], MaxOf(in1[i], in2[i])), attack,
                                         release);
        ranOff |= !std::isfinite(envelope);
        WriteSample(i, envelope, in1, in2, maxOut, out1, out2);
    }
    if (ranOff) {
        envelope = start;
        for (int32_t i = 0; i < count; ++i) {
            envelope =
                EnvelopeStep(envelope, Target(peak[i], MaxOf(in1[i], in2[i])), attack, release);
            WriteSample(i, envelope, in1, in2, maxOut, out1, out2);
        }
    }
    state.envelope = envelope;
}

template <bool kFlushInCode>
void LimitFour(const float* in1, const float* in2, const float* peak, float* maxOut, float* out1,
               float* out2, int32_t count, LimiterState& state) noexcept {
    // Too few for a group: one at a time.
    if (count < 4) return LimitScalar(in1, in2, peak, maxOut, out1, out2, count, state);
    const double attack = FlushedCoefficient(state.attack);
    const double release = FlushedCoefficient(state.release);
    float envelope = state.envelope;

    // The count mod 4 samples past the groups are worked as part of the last
    // four samples, which overlap the last group: their targets, Max Out and
    // quotients are each a sample's own, and only their envelope steps are
    // taken one at a time. They are read before anything is written, so an
    // output buffer that is also an input gives the same values.
    const int32_t last = count - 4;
    const __m128 lastA = _mm_loadu_ps(in1 + last);
    const __m128 lastB = _mm_loadu_ps(in2 + last);
    const __m128 lastP = _mm_loadu_ps(peak + last);

    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 min = _mm_set1_ps(kFltMin);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 infinity = _mm_set1_ps(INFINITY);
    // Rectify, take the louder channel and its target, four at a time; Max
    // Out stored with subnormals as +0. A Peak that asks for no reduction is
    // taken as 1 and m as 0, which gives that target, 1, and divides no
    // subnormal. (A subnormal m lies below every other Peak, which is then
    // its target's numerator.)
    auto targets = [&](__m128 a, __m128 b, __m128 p, float* maxOutAt) {
        const __m128 m = _mm_max_ps(_mm_andnot_ps(signBit, b), _mm_andnot_ps(signBit, a));
        if constexpr (kFlushInCode) {
            _mm_storeu_ps(maxOutAt, _mm_andnot_ps(_mm_cmplt_ps(m, min), m));
        } else {
            _mm_storeu_ps(maxOutAt, m);
        }
        const __m128 sane = _mm_cmpge_ps(p, min);
        const __m128 q = _mm_or_ps(_mm_and_ps(sane, p), _mm_andnot_ps(sane, one));
        return _mm_div_ps(_mm_max_ps(_mm_and_ps(sane, m), q), q);
    };
    const auto allFinite = [&](__m128 e) {
        return _mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(signBit, e), infinity)) == 0xF;
    };
    // The last group's envelopes, for the overlap.
    float g1 = 0.0f, g2 = 0.0f, g3 = 0.0f;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 a = _mm_loadu_ps(in1 + i);
        const __m128 b = _mm_loadu_ps(in2 + i);
        const __m128 x = targets(a, b, _mm_loadu_ps(peak + i), maxOut + i);

        // The envelope, sample by sample in order and in registers, unguarded
        // (the guard would lengthen the chain from one sample to the next): a
        // group that ran off is taken again with it, as if every step had been.
        const float t0 = _mm_cvtss_f32(x);
        const float t1 = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 1));
        const float t2 = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 2));
        const float t3 = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 3));
        const float groupStart = envelope;
        float e0 = EnvelopeStepUnguarded(envelope, t0, attack, release);
        g1 = EnvelopeStepUnguarded(e0, t1, attack, release);
        g2 = EnvelopeStepUnguarded(g1, t2, attack, release);
        g3 = EnvelopeStepUnguarded(g2, t3, attack, release);
        __m128 e = _mm_setr_ps(e0, g1, g2, g3);
        if (!allFinite(e)) {
            e0 = EnvelopeStep(groupStart, t0, attack, release);
            g1 = EnvelopeStep(e0, t1, attack, release);
            g2 = EnvelopeStep(g1, t2, attack, release);
            g3 = EnvelopeStep(g2, t3, attack, release);
            e = _mm_setr_ps(e0, g1, g2, g3);
        }
        envelope = g3;
        _mm_storeu_ps(out1 + i, Quotients<kFlushInCode>(a, e));
        _mm_storeu_ps(out2 + i, Quotients<kFlushInCode>(b, e));
    }
    const int32_t left = count - i;
    if (left == 0) {
        state.envelope = envelope;
        return;
    }
    // The last four samples' targets; the steps of the one to three past the
    // groups (lanes 4 - left to 3), unguarded first as above.
    const __m128 x = targets(lastA, lastB, lastP, maxOut + last);
    const float t1 = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 1));
    const float t2 = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 2));
    const float t3 = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 3));
    auto tail = [&](auto step) {
        float e = envelope;
        if (left == 3) {
            const float n0 = step(e, t1);
            const float n1 = step(n0, t2);
            e = step(n1, t3);
            return std::pair{_mm_setr_ps(g3, n0, n1, e), e};
        }
        if (left == 2) {
            const float n0 = step(e, t2);
            e = step(n0, t3);
            return std::pair{_mm_setr_ps(g2, g3, n0, e), e};
        }
        e = step(e, t3);
        return std::pair{_mm_setr_ps(g1, g2, g3, e), e};
    };
    auto [e, next] =
        tail([&](float from, float t) { return EnvelopeStepUnguarded(from, t, attack, release); });
    if (!allFinite(e))
        std::tie(e, next) =
            tail([&](float from, float t) { return EnvelopeStep(from, t, attack, release); });
    _mm_storeu_ps(out1 + last, Quotients<kFlushInCode>(lastA, e));
    _mm_storeu_ps(out2 + last, Quotients<kFlushInCode>(lastB, e));
    state.envelope = next;
}

template void LimitFour<true>(const float*, const float*, const float*, float*, float*, float*,
                              int32_t, LimiterState&) noexcept;
template void LimitFour<false>(const float*, const float*, const float*, float*, float*, float*,
                               int32_t, LimiterState&) noexcept;

}  // namespace vx_dsp
