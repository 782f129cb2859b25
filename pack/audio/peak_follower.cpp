// wz_PeakFollowerMAX: two envelope followers, the louder one sent on.
#include <climits>
#include <cmath>
#include <iterator>

#include "../dsp/one_pole.h"
#include "../halves/common_halves.h"
#include "../math/exact_math.h"
#include "../math/int_math.h"
#include "../platform/simd.h"
#include "../registry/registry.h"

namespace {
enum Pin : int32_t { kIn1, kIn2, kEnvOut, kAttack, kDecay, kMode, kPinCount };
}  // namespace

class DSP_wz_PeakFollowerMAX : public TabledAudioHalf<DSP_wz_PeakFollowerMAX> {
public:
    using TabledAudioHalf::TabledAudioHalf;
    void Open() override;
    void InputStateChanged(SEPin* pin) override;

    float* m_in1 = nullptr;
    float* m_in2 = nullptr;
    float* m_attackTime = nullptr;
    float* m_decayTime = nullptr;
    float* m_envOut = nullptr;
    int32_t m_countdown = 0;
    int32_t m_mode = 0;
    float m_attackCoef = 0.0f;
    float m_decayCoef = 0.0f;
    float m_env1 = 0.0f;
    float m_env2 = 0.0f;

    static constexpr PinSpec kPins[] = {
        BoundPin<&DSP_wz_PeakFollowerMAX::m_in1>("Input 1", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_PeakFollowerMAX::m_in2>("Input 2", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_PeakFollowerMAX::m_envOut>("Envelope Out >", DR_OUT, DT_FSAMPLE),
        BoundPin<&DSP_wz_PeakFollowerMAX::m_attackTime>("Attack (V / MS)", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_PeakFollowerMAX::m_decayTime>("Decay (V / MS)", DR_IN, DT_FSAMPLE),
        BoundChoice<&DSP_wz_PeakFollowerMAX::m_mode>("Mode (SE / MS)", DR_IN, "SE=0,MS=1"),
    };

private:
    void MainProcess(int32_t offset, int32_t count) noexcept;
    void CountdownProcess(int32_t offset, int32_t count) noexcept;
};
static_assert(std::size(DSP_wz_PeakFollowerMAX::kPins) == kPinCount);

class GUI_wz_PeakFollowerMAX : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

constexpr int32_t kOutputs[] = {kEnvOut};

constexpr int32_t kModeMs = 1;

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

void DSP_wz_PeakFollowerMAX::Open() {
    SetFlushedProcess<&DSP_wz_PeakFollowerMAX::MainProcess>();
    SEModule_base::Open();
    m_env1 = 0.0f;
    m_env2 = 0.0f;
    TransmitOn(kOutputs, ST_RUN);
}

void DSP_wz_PeakFollowerMAX::InputStateChanged(SEPin*) {
    const float scale = m_mode == kModeMs ? 0.001f : 0.01f;
    const float attack = GetPin(kAttack)->CurrentValue();
    m_attackCoef = OnePoleCoefficient(attack, SampleRate(), scale);
    const float decay = GetPin(kDecay)->CurrentValue();
    m_decayCoef = OnePoleCoefficient(decay, SampleRate(), scale);

    if (GetPin(kIn1)->GetState() == ST_RUN || GetPin(kIn2)->GetState() == ST_RUN) {
        SetFlushedProcess<&DSP_wz_PeakFollowerMAX::MainProcess>();
        TransmitOn(kOutputs, ST_RUN);
    } else {
        // The decay time in samples, without the mode's scale: the float
        // product truncated towards zero. NaN and values outside the 32-bit
        // range give the most negative integer, so the module sleeps at once.
        m_countdown = TruncateToInt32(decay * SampleRate());
        TransmitOn(kOutputs, ST_ONE_OFF);
        SetFlushedProcess<&DSP_wz_PeakFollowerMAX::CountdownProcess>();
    }
}

void DSP_wz_PeakFollowerMAX::MainProcess(int32_t offset, int32_t count) noexcept {
    const float* in1 = m_in1 + offset;
    const float* in2 = m_in2 + offset;
    float* out = m_envOut + offset;
    // Both envelopes side by side in one register, each lane's coefficient
    // chosen by a mask, so the chain from one sample to the next is the step.
    const float attackCoef = m_attackCoef;
    const float decayCoef = m_decayCoef;
    const __m128d attack = _mm_set1_pd(attackCoef);
    const __m128d decay = _mm_set1_pd(decayCoef);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 infinity = _mm_set1_ps(INFINITY);
    __m128 env = _mm_unpacklo_ps(_mm_set_ss(m_env1), _mm_set_ss(m_env2));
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
    // The last count mod 4 samples one at a time, unguarded first as above.
    const int32_t tail = i;
    const __m128 tailStart = env;
    __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (; i < count; ++i) {
        const __m128 x =
            _mm_andnot_ps(signBit, _mm_unpacklo_ps(_mm_load_ss(in1 + i), _mm_load_ss(in2 + i)));
        env = UnguardedPair(env, x, attack, decay);
        finite = _mm_and_ps(finite, _mm_cmplt_ps(_mm_andnot_ps(signBit, env), infinity));
        _mm_store_ss(out + i, _mm_max_ss(_mm_shuffle_ps(env, env, 1), env));
    }
    if ((_mm_movemask_ps(finite) & 3) != 3) {
        float env1 = _mm_cvtss_f32(tailStart);
        float env2 = _mm_cvtss_f32(_mm_shuffle_ps(tailStart, tailStart, 1));
        for (i = tail; i < count; ++i) {
            env1 = EnvelopeStep(env1, in1[i], attackCoef, decayCoef);
            env2 = EnvelopeStep(env2, in2[i], attackCoef, decayCoef);
            out[i] = Louder(env1, env2);
        }
        env = _mm_unpacklo_ps(_mm_set_ss(env1), _mm_set_ss(env2));
    }
    m_env1 = _mm_cvtss_f32(env);
    m_env2 = _mm_cvtss_f32(_mm_shuffle_ps(env, env, 1));
}

// While the inputs are stopped the output is silence, not the envelope.
void DSP_wz_PeakFollowerMAX::CountdownProcess(int32_t offset, int32_t count) noexcept {
    m_countdown = CountdownAfter(m_countdown, count);
    float* __restrict out = m_envOut + offset;
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
    if (m_countdown < 0) RequestSleep();
}

VX_MODULE_HALVES(DSP_wz_PeakFollowerMAX, GUI_wz_PeakFollowerMAX)
