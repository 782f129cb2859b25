// wz_PeakFollowerMAX: two envelope followers, the louder one sent on.
#include <iterator>

#include "../dsp/follower.h"
#include "../halves/common_halves.h"
#include "../math/exact_math.h"
#include "../math/int_math.h"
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
    // Loaded with the decay time in samples; a countdown that reaches 0
    // exactly computes one more call: it sleeps only below 0.
    SleepCountdown<CountdownRule{RunsOut::kBelowZero, AtSleep::kSendNothing}> m_countdown;
    int32_t m_mode = 0;
    // Both envelopes and their coefficients, which the kernel works on in
    // place.
    vx_dsp::FollowerState m_follower;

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

}  // namespace

void DSP_wz_PeakFollowerMAX::Open() {
    SetFlushedProcess<&DSP_wz_PeakFollowerMAX::MainProcess>();
    SEModule_base::Open();
    m_follower.env1 = 0.0f;
    m_follower.env2 = 0.0f;
    TransmitOn(kOutputs, ST_RUN);
}

void DSP_wz_PeakFollowerMAX::InputStateChanged(SEPin*) {
    const float scale = m_mode == kModeMs ? 0.001f : 0.01f;
    const float attack = GetPin(kAttack)->CurrentValue();
    m_follower.attack = OnePoleCoefficient(attack, SampleRate(), scale);
    const float decay = GetPin(kDecay)->CurrentValue();
    m_follower.decay = OnePoleCoefficient(decay, SampleRate(), scale);

    if (GetPin(kIn1)->GetState() == ST_RUN || GetPin(kIn2)->GetState() == ST_RUN) {
        SetFlushedProcess<&DSP_wz_PeakFollowerMAX::MainProcess>();
        TransmitOn(kOutputs, ST_RUN);
    } else {
        // The decay time in samples, without the mode's scale: the float
        // product truncated towards zero. NaN and values outside the 32-bit
        // range give the most negative integer, so the module sleeps at once.
        m_countdown.Load(TruncateToInt32(decay * SampleRate()));
        TransmitOn(kOutputs, ST_ONE_OFF);
        SetFlushedProcess<&DSP_wz_PeakFollowerMAX::CountdownProcess>();
    }
}

void DSP_wz_PeakFollowerMAX::MainProcess(int32_t offset, int32_t count) noexcept {
    vx_dsp::FollowFour(m_in1 + offset, m_in2 + offset, m_envOut + offset, count, m_follower);
}

// While the inputs are stopped the output is silence, not the envelope.
void DSP_wz_PeakFollowerMAX::CountdownProcess(int32_t offset, int32_t count) noexcept {
    float* __restrict out = m_envOut + offset;
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
    CountDown(m_countdown, count);
}

VX_MODULE_HALVES(DSP_wz_PeakFollowerMAX, GUI_wz_PeakFollowerMAX)
