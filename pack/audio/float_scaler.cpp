// wz_DSPFloatScaler: a control value scaled and offset on the audio side.
#include <iterator>

#include "../dsp/scaler.h"
#include "../halves/common_halves.h"
#include "../registry/registry.h"

namespace {
enum Pin : int32_t { kInput, kMultiply, kAdd, kOutput, kPinCount };
}  // namespace

class DSP_wz_DSPFloatScaler : public TabledAudioHalf<DSP_wz_DSPFloatScaler> {
public:
    using TabledAudioHalf::TabledAudioHalf;
    void Open() override;
    void InputStateChanged(SEPin* pin) override;

    float m_input = 0.0f;
    float m_multiply = 0.0f;
    float m_offset = 0.0f;
    float m_output = 0.0f;
    // Never loaded: at 0 from the start, so every call asks for sleep.
    SleepCountdown<CountdownRule{RunsOut::kAtZero, AtSleep::kSendNothing}> m_countdown;

    static constexpr PinSpec kPins[] = {
        BoundPin<&DSP_wz_DSPFloatScaler::m_input>("INPUT", DR_IN, DT_FLOAT, "0"),
        BoundPin<&DSP_wz_DSPFloatScaler::m_multiply>("MULTIPLY", DR_IN, DT_FLOAT, "1"),
        BoundPin<&DSP_wz_DSPFloatScaler::m_offset>("ADD", DR_IN, DT_FLOAT, "0"),
        BoundPin<&DSP_wz_DSPFloatScaler::m_output>("OUTPUT", DR_OUT, DT_FLOAT),
    };

private:
    void CountdownProcess(int32_t offset, int32_t count) noexcept;
};
static_assert(std::size(DSP_wz_DSPFloatScaler::kPins) == kPinCount);

class GUI_wz_DSPFloatScaler : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

constexpr int32_t kOutputs[] = {kOutput};

}  // namespace

// The module only ever sleeps on the audio side: its work is done when an
// input changes, and nothing is announced until then.
void DSP_wz_DSPFloatScaler::Open() {
    SetFlushedProcess<&DSP_wz_DSPFloatScaler::CountdownProcess>();
    SEModule_base::Open();
}

void DSP_wz_DSPFloatScaler::InputStateChanged(SEPin*) {
    m_output = vx_dsp::ScaledAndOffset(m_input, m_multiply, m_offset);
    TransmitOn(kOutputs, ST_ONE_OFF);
}

void DSP_wz_DSPFloatScaler::CountdownProcess(int32_t, int32_t count) noexcept {
    CountDown(m_countdown, count);
}

VX_MODULE_HALVES(DSP_wz_DSPFloatScaler, GUI_wz_DSPFloatScaler)
