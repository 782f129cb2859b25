// wz_Limiter(SSE): a two-channel peak limiter with one shared gain.
#include <emmintrin.h>

#include <cmath>
#include <iterator>

#include "../frame/common_halves.h"
#include "../frame/one_pole.h"
#include "../frame/registry.h"
#include "../math/exact_math.h"

namespace {
enum Pin : int32_t { kIn1, kIn2, kMaxOut, kPeak, kRelease, kOut1, kOut2, kPinCount };
}  // namespace

class DSP_wz_Limiter : public TabledAudioHalf<DSP_wz_Limiter> {
public:
    using TabledAudioHalf::TabledAudioHalf;
    void Open() override;
    void InputStateChanged(SEPin* pin) override;

    float* m_in1 = nullptr;
    float* m_in2 = nullptr;
    float* m_peak = nullptr;
    float* m_releaseTime = nullptr;
    float* m_maxOut = nullptr;
    float* m_out1 = nullptr;
    float* m_out2 = nullptr;
    int32_t m_countdown = 0;
    float m_envelope = 0.0f;
    float m_attackCoef = 0.0f;
    float m_releaseCoef = 0.0f;

    static constexpr PinSpec kPins[] = {
        BoundPin<&DSP_wz_Limiter::m_in1>("Input 1", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_Limiter::m_in2>("Input 2", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_Limiter::m_maxOut>("Max Out", DR_OUT, DT_FSAMPLE),
        BoundPin<&DSP_wz_Limiter::m_peak>("Peak (V)", DR_IN, DT_FSAMPLE, "-2"),
        BoundPin<&DSP_wz_Limiter::m_releaseTime>("Release (V)", DR_IN, DT_FSAMPLE, "15"),
        BoundPin<&DSP_wz_Limiter::m_out1>("Output 1", DR_OUT, DT_FSAMPLE),
        BoundPin<&DSP_wz_Limiter::m_out2>("Output 2", DR_OUT, DT_FSAMPLE),
    };

private:
    void MainProcess(int32_t offset, int32_t count) noexcept;
    void CountdownProcess(int32_t offset, int32_t count) noexcept;
};
static_assert(std::size(DSP_wz_Limiter::kPins) == kPinCount);

class GUI_wz_Limiter : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

constexpr int32_t kOutputs[] = {kMaxOut, kOut1, kOut2};

// Gain target of one sample: max(P, m) / P. A Peak that is not positive
// (0, negative or NaN) would give an infinite, negative or undefined target,
// so it asks for no reduction.
inline float Target(float peak, float m) {
    if (!(peak > 0.0f)) return 1.0f;
    return (m > peak ? m : peak) / peak;
}

// The louder of two rectified samples.
inline float MaxOf(float a, float b) {
    const float fa = std::fabs(a);
    const float fb = std::fabs(b);
    return fb > fa ? fb : fa;
}

// One sample's three outputs, from its inputs and its envelope.
inline void WriteSample(int32_t i, float envelope, const float* in1, const float* in2,
                        float* maxOut, float* out1, float* out2) {
    maxOut[i] = MaxOf(in1[i], in2[i]);
    out1[i] = in1[i] / envelope;
    out2[i] = in2[i] / envelope;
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

void DSP_wz_Limiter::Open() {
    m_envelope = 0.0f;
    m_attackCoef = 0.0f;
    m_releaseCoef = ScaledExp2(-2.0f / 3.0f, kLog2OfE, {}, 1.0);  // e^(-2/3)
    SetFlushedProcess<&DSP_wz_Limiter::MainProcess>();
    SEModule_base::Open();
    TransmitOn(kOutputs, ST_RUN);
}

void DSP_wz_Limiter::InputStateChanged(SEPin*) {
    const bool streaming = GetPin(kIn1)->GetState() == ST_RUN && GetPin(kIn2)->GetState() == ST_RUN;
    if (streaming) {
        SetFlushedProcess<&DSP_wz_Limiter::MainProcess>();
        TransmitOn(kOutputs, ST_RUN);
    } else {
        m_countdown = BlockSize();
        TransmitOn(kOutputs, ST_ONE_OFF);
        SetFlushedProcess<&DSP_wz_Limiter::CountdownProcess>();
    }
    m_attackCoef = 0.0f;
    m_releaseCoef = OnePoleCoefficient(GetPin(kRelease)->CurrentValue(), SampleRate(), 0.01f);
}

void DSP_wz_Limiter::MainProcess(int32_t offset, int32_t count) noexcept {
    const float* in1 = m_in1 + offset;
    const float* in2 = m_in2 + offset;
    const float* peak = m_peak + offset;
    float* maxOut = m_maxOut + offset;
    float* out1 = m_out1 + offset;
    float* out2 = m_out2 + offset;
    const double attack = m_attackCoef;
    const double release = m_releaseCoef;
    float envelope = m_envelope;

    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 infinity = _mm_set1_ps(INFINITY);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Rectify, take the louder channel and its target, four at a time.
        const __m128 a = _mm_loadu_ps(in1 + i);
        const __m128 b = _mm_loadu_ps(in2 + i);
        const __m128 p = _mm_loadu_ps(peak + i);
        const __m128 m = _mm_max_ps(_mm_andnot_ps(signBit, b), _mm_andnot_ps(signBit, a));
        _mm_storeu_ps(maxOut + i, m);
        const __m128 ratio = _mm_div_ps(_mm_max_ps(m, p), p);
        const __m128 sane = _mm_cmpgt_ps(p, zero);
        const __m128 x = _mm_or_ps(_mm_and_ps(sane, ratio), _mm_andnot_ps(sane, one));

        // The envelope, sample by sample in order and in registers, unguarded
        // (the guard would lengthen the chain from one sample to the next): a
        // group that ran off is taken again with it, as if every step had been.
        const float t0 = _mm_cvtss_f32(x);
        const float t1 = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 1));
        const float t2 = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 2));
        const float t3 = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 3));
        const float groupStart = envelope;
        float e0 = EnvelopeStepUnguarded(envelope, t0, attack, release);
        float e1 = EnvelopeStepUnguarded(e0, t1, attack, release);
        float e2 = EnvelopeStepUnguarded(e1, t2, attack, release);
        float e3 = EnvelopeStepUnguarded(e2, t3, attack, release);
        __m128 e = _mm_setr_ps(e0, e1, e2, e3);
        if (_mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(signBit, e), infinity)) != 0xF) {
            e0 = EnvelopeStep(groupStart, t0, attack, release);
            e1 = EnvelopeStep(e0, t1, attack, release);
            e2 = EnvelopeStep(e1, t2, attack, release);
            e3 = EnvelopeStep(e2, t3, attack, release);
            e = _mm_setr_ps(e0, e1, e2, e3);
        }
        envelope = e3;
        _mm_storeu_ps(out1 + i, _mm_div_ps(a, e));
        _mm_storeu_ps(out2 + i, _mm_div_ps(b, e));
    }
    // The last count mod 4 samples one at a time, unguarded first as above.
    const int32_t tail = i;
    const float tailStart = envelope;
    bool ranOff = false;
    for (; i < count; ++i) {
        envelope = EnvelopeStepUnguarded(envelope, Target(peak[i], MaxOf(in1[i], in2[i])), attack,
                                         release);
        ranOff |= !std::isfinite(envelope);
        WriteSample(i, envelope, in1, in2, maxOut, out1, out2);
    }
    if (ranOff) {
        envelope = tailStart;
        for (i = tail; i < count; ++i) {
            envelope =
                EnvelopeStep(envelope, Target(peak[i], MaxOf(in1[i], in2[i])), attack, release);
            WriteSample(i, envelope, in1, in2, maxOut, out1, out2);
        }
    }
    m_envelope = envelope;
}

void DSP_wz_Limiter::CountdownProcess(int32_t offset, int32_t count) noexcept {
    MainProcess(offset, count);
    m_countdown = CountdownAfter(m_countdown, count);
    if (m_countdown <= 0) RequestSleep();
}

VX_MODULE_HALVES(DSP_wz_Limiter, GUI_wz_Limiter)
