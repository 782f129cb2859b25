// The peak follower's rule, one sample at a time and four a step.
#include "follower.h"

#include <cmath>

#include "../platform/simd.h"
#include "one_pole.h"

namespace vx_dsp {

namespace {

// One envelope step towards |input|: the attack coefficient while the input
// is at or above the envelope, the decay coefficient below it. An envelope
// that is no longer finite (a negative time runs it off) restarts from the
// input, so the module recovers by itself.
inline float EnvelopeStep(float envelope, float input, float attack, float decay) {
    const float x = std::fabs(input);
    const double coef = x >= envelope ? attack : decay;
    float next = static_cast<float>(OnePoleStep<double>(x, envelope, coef));
    if (!std::isfinite(next)) next = x;
    return next;
}

inline float Louder(float a, float b) {
    return b > a ? b : a;
}

// The same step for both envelopes at once, without the guard: lanes 0 and
// 1 of env and x are envelope and |input| of the two followers; the other
// lanes come out 0.
inline __m128 UnguardedPair(__m128 env, __m128 x, __m128d attack, __m128d decay) {
    const __m128 rising = _mm_cmpge_ps(x, env);
    const __m128d wide = _mm_castps_pd(_mm_unpacklo_ps(rising, rising));
    const __m128d coef = _mm_or_pd(_mm_and_pd(wide, attack), _mm_andnot_pd(wide, decay));
    const __m128d xd = _mm_cvtps_pd(x);
    return _mm_cvtpd_ps(OnePoleStep(xd, _mm_cvtps_pd(env), coef));
}

}  // namespace

void FollowScalar(const float* in1, const float* in2, float* out, int32_t count,
                  FollowerState& state) noexcept {
    float env1 = state.env1;
    float env2 = state.env2;
    for (int32_t i = 0; i < count; ++i) {
        env1 = EnvelopeStep(env1, in1[i], state.attack, state.decay);
        env2 = EnvelopeStep(env2, in2[i], state.attack, state.decay);
        out[i] = Louder(env1, env2);
    }
    state.env1 = env1;
    state.env2 = env2;
}

void FollowFour(const float* in1, const float* in2, float* out, int32_t count,
                FollowerState& state) noexcept {
    // Both envelopes side by side in one register, each lane's coefficient
    // chosen by a mask, so the chain from one sample to the next is the step.
    const float attackCoef = state.attack;
    const float decayCoef = state.decay;
    const __m128d attack = _mm_set1_pd(attackCoef);
    const __m128d decay = _mm_set1_pd(decayCoef);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 infinity = _mm_set1_ps(INFINITY);
    __m128 env = _mm_unpacklo_ps(_mm_set_ss(state.env1), _mm_set_ss(state.env2));
    // Unguarded steps; a group in which an envelope ran off is taken again
    // with the guard, as if every step had been.
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 a = _mm_andnot_ps(signBit, _mm_loadu_ps(in1 + i));
        const __m128 b = _mm_andnot_ps(signBit, _mm_loadu_ps(in2 + i));
        const __m128 x01 = _mm_unpacklo_ps(a, b);
        const __m128 x23 = _mm_unpackhi_ps(a, b);
        const __m128 groupStart = env;
        env = UnguardedPair(env, x01, attack, decay);
        const __m128 e0 = env;
        env = UnguardedPair(env, _mm_movehl_ps(x01, x01), attack, decay);
        const __m128 e1 = env;
        env = UnguardedPair(env, x23, attack, decay);
        const __m128 e2 = env;
        env = UnguardedPair(env, _mm_movehl_ps(x23, x23), attack, decay);
        const __m128 e3 = env;
        // e0..e3 hold the pair of each sample in lanes 0 and 1.
        const __m128 e01 = _mm_movelh_ps(e0, e1);
        const __m128 e23 = _mm_movelh_ps(e2, e3);
        const __m128 all = _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(signBit, e01), infinity),
                                      _mm_cmplt_ps(_mm_andnot_ps(signBit, e23), infinity));
        if (_mm_movemask_ps(all) != 0xF) {
            float env1 = _mm_cvtss_f32(groupStart);
            float env2 = _mm_cvtss_f32(_mm_shuffle_ps(groupStart, groupStart, 1));
            for (int32_t k = i; k < i + 4; ++k) {
                env1 = EnvelopeStep(env1, in1[k], attackCoef, decayCoef);
                env2 = EnvelopeStep(env2, in2[k], attackCoef, decayCoef);
                out[k] = Louder(env1, env2);
            }
            env = _mm_unpacklo_ps(_mm_set_ss(env1), _mm_set_ss(env2));
            continue;
        }
        // The louder envelope of each sample: lane 1 over lane 0.
        const __m128 first = _mm_shuffle_ps(e01, e23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 second = _mm_shuffle_ps(e01, e23, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(out + i, _mm_max_ps(second, first));
    }
    // The last count mod 4 samples one at a time, unguarded first as above;
    // their outputs are written once they stand, since the output may be an
    // input's buffer, which the guarded retake reads again.
    const int32_t tail = i;
    const __m128 tailStart = env;
    __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
    float louder[3];
    for (; i < count; ++i) {
        const __m128 x =
            _mm_andnot_ps(signBit, _mm_unpacklo_ps(_mm_load_ss(in1 + i), _mm_load_ss(in2 + i)));
        env = UnguardedPair(env, x, attack, decay);
        finite = _mm_and_ps(finite, _mm_cmplt_ps(_mm_andnot_ps(signBit, env), infinity));
        _mm_store_ss(louder + (i - tail), _mm_max_ss(_mm_shuffle_ps(env, env, 1), env));
    }
    if ((_mm_movemask_ps(finite) & 3) != 3) {
        float env1 = _mm_cvtss_f32(tailStart);
        float env2 = _mm_cvtss_f32(_mm_shuffle_ps(tailStart, tailStart, 1));
        for (i = tail; i < count; ++i) {
            env1 = EnvelopeStep(env1, in1[i], attackCoef, decayCoef);
            env2 = EnvelopeStep(env2, in2[i], attackCoef, decayCoef);
            louder[i - tail] = Louder(env1, env2);
        }
        env = _mm_unpacklo_ps(_mm_set_ss(env1), _mm_set_ss(env2));
    }
    for (i = tail; i < count; ++i) out[i] = louder[i - tail];
    state.env1 = _mm_cvtss_f32(env);
    state.env2 = _mm_cvtss_f32(_mm_shuffle_ps(env, env, 1));
}

}  // namespace vx_dsp
