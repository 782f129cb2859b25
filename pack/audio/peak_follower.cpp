// wz_PeakFollowerMAX: two envelope followers, the louder one sent on.
#include <climits>
#include <cmath>
#include <iterator>

#include "../frame/common_halves.h"
#include "../frame/one_pole.h"
#include "../frame/registry.h"

class DSP_wz_PeakFollowerMAX : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
    bool GetPinProperties(int32_t index, SEPinProperties* properties) override;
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

private:
    void MainProcess(int32_t offset, int32_t count) noexcept;
    void CountdownProcess(int32_t offset, int32_t count) noexcept;
};

class GUI_wz_PeakFollowerMAX : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

enum Pin : int32_t { kIn1, kIn2, kEnvOut, kAttack, kDecay, kMode, kPinCount };

constexpr PinSpec kPins[] = {
    {"Input 1", DR_IN, DT_FSAMPLE, BindPin<&DSP_wz_PeakFollowerMAX::m_in1>},
    {"Input 2", DR_IN, DT_FSAMPLE, BindPin<&DSP_wz_PeakFollowerMAX::m_in2>},
    {"Envelope Out >", DR_OUT, DT_FSAMPLE, BindPin<&DSP_wz_PeakFollowerMAX::m_envOut>},
    {"Attack (V / MS)", DR_IN, DT_FSAMPLE, BindPin<&DSP_wz_PeakFollowerMAX::m_attackTime>},
    {"Decay (V / MS)", DR_IN, DT_FSAMPLE, BindPin<&DSP_wz_PeakFollowerMAX::m_decayTime>},
    {"Mode (SE / MS)", DR_IN, DT_ENUM, BindPin<&DSP_wz_PeakFollowerMAX::m_mode>, nullptr,
     "SE=0,MS=1"},
};
static_assert(std::size(kPins) == kPinCount);

constexpr int32_t kOutputs[] = {kEnvOut};

constexpr int32_t kModeMs = 1;

// The countdown start: a float truncated towards zero. NaN and values
// outside the 32-bit range give the most negative integer, as the
// processor's truncating conversion does, so the module sleeps at once.
inline int32_t TruncatedCount(float samples) {
    if (!(samples > -2147483904.0f && samples < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(samples);
}

// One envelope step towards |input|: the attack coefficient while the input
// is at or above the envelope, the decay coefficient below it. An envelope
// that is no longer finite (a negative time runs it off) restarts from the
// input, so the module recovers by itself.
inline float EnvelopeStep(float envelope, float input, float attack, float decay) {
    const float x = std::fabs(input);
    const double coef = x >= envelope ? attack : decay;
    float next =
        static_cast<float>(static_cast<double>(x) + (static_cast<double>(envelope) - x) * coef);
    if (!std::isfinite(next)) next = x;
    return next;
}

inline float Louder(float a, float b) {
    return b > a ? b : a;
}

}  // namespace

bool DSP_wz_PeakFollowerMAX::GetPinProperties(int32_t index, SEPinProperties* properties) {
    return DescribePin(kPins, index, properties);
}

void DSP_wz_PeakFollowerMAX::Open() {
    SetProcessFunction(&DSP_wz_PeakFollowerMAX::MainProcess);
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
        SetProcessFunction(&DSP_wz_PeakFollowerMAX::MainProcess);
        TransmitOn(kOutputs, ST_RUN);
    } else {
        // The decay time in samples, without the mode's scale.
        m_countdown = TruncatedCount(decay * SampleRate());
        TransmitOn(kOutputs, ST_ONE_OFF);
        SetProcessFunction(&DSP_wz_PeakFollowerMAX::CountdownProcess);
    }
}

void DSP_wz_PeakFollowerMAX::MainProcess(int32_t offset, int32_t count) noexcept {
    const float* __restrict in1 = m_in1 + offset;
    const float* __restrict in2 = m_in2 + offset;
    float* __restrict out = m_envOut + offset;
    const float attack = m_attackCoef;
    const float decay = m_decayCoef;
    float env1 = m_env1;
    float env2 = m_env2;
    int32_t i = 0;
    // Four samples a pass; each envelope step needs the one before it.
    for (; i + 4 <= count; i += 4) {
        env1 = EnvelopeStep(env1, in1[i], attack, decay);
        env2 = EnvelopeStep(env2, in2[i], attack, decay);
        out[i] = Louder(env1, env2);
        env1 = EnvelopeStep(env1, in1[i + 1], attack, decay);
        env2 = EnvelopeStep(env2, in2[i + 1], attack, decay);
        out[i + 1] = Louder(env1, env2);
        env1 = EnvelopeStep(env1, in1[i + 2], attack, decay);
        env2 = EnvelopeStep(env2, in2[i + 2], attack, decay);
        out[i + 2] = Louder(env1, env2);
        env1 = EnvelopeStep(env1, in1[i + 3], attack, decay);
        env2 = EnvelopeStep(env2, in2[i + 3], attack, decay);
        out[i + 3] = Louder(env1, env2);
    }
    for (; i < count; ++i) {
        env1 = EnvelopeStep(env1, in1[i], attack, decay);
        env2 = EnvelopeStep(env2, in2[i], attack, decay);
        out[i] = Louder(env1, env2);
    }
    m_env1 = env1;
    m_env2 = env2;
}

// While the inputs are stopped the output is silence, not the envelope.
void DSP_wz_PeakFollowerMAX::CountdownProcess(int32_t offset, int32_t count) noexcept {
    m_countdown = CountdownAfter(m_countdown, count);
    float* __restrict out = m_envOut + offset;
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
    if (m_countdown < 0) RequestSleep();
}

VX_MODULE_HALVES(DSP_wz_PeakFollowerMAX, GUI_wz_PeakFollowerMAX)
