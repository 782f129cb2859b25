// wz_DSPdB2Volts: a stream of levels in units of 10 dB turned into linear
// levels, 10^(x / 2) per sample.
#include <iterator>

#include "../frame/common_halves.h"
#include "../frame/registry.h"
#include "../math/exact_math.h"

class DSP_wz_DSPdB2Volts : public AudioHalf {
public:
    using AudioHalf::AudioHalf;
    bool GetPinProperties(int32_t index, SEPinProperties* properties) override;
    void Open() override;
    void InputStateChanged(SEPin* pin) override;

    float* m_dB = nullptr;
    float* m_volts = nullptr;
    int32_t m_countdown = 0;

private:
    void MainProcess(int32_t offset, int32_t count) noexcept;
    void CountdownProcess(int32_t offset, int32_t count) noexcept;
};

class GUI_wz_DSPdB2Volts : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

enum Pin : int32_t { kDb, kVolts, kPinCount };

constexpr PinSpec kPins[] = {
    BoundPin<&DSP_wz_DSPdB2Volts::m_dB>("dB", DR_IN, DT_FSAMPLE),
    BoundPin<&DSP_wz_DSPdB2Volts::m_volts>("Volts", DR_OUT, DT_FSAMPLE),
};
static_assert(std::size(kPins) == kPinCount);

constexpr int32_t kOutputs[] = {kVolts};

// One sample: 10^(x / 2) = 2^(x log2(10) / 2), correctly rounded to float.
inline float Level(float x) {
    return ScaledExp2(x, kHalfLog2Of10, {}, 1.0);
}

}  // namespace

bool DSP_wz_DSPdB2Volts::GetPinProperties(int32_t index, SEPinProperties* properties) {
    return DescribePin(kPins, index, properties);
}

void DSP_wz_DSPdB2Volts::Open() {
    SetFlushedProcess<&DSP_wz_DSPdB2Volts::MainProcess>();
    SEModule_base::Open();
    TransmitOn(kOutputs, ST_RUN);
}

void DSP_wz_DSPdB2Volts::InputStateChanged(SEPin*) {
    if (GetPin(kDb)->GetState() == ST_RUN) {
        SetFlushedProcess<&DSP_wz_DSPdB2Volts::MainProcess>();
        TransmitOn(kOutputs, ST_RUN);
    } else {
        m_countdown = BlockSize();
        SetFlushedProcess<&DSP_wz_DSPdB2Volts::CountdownProcess>();
        TransmitOn(kOutputs, ST_ONE_OFF);
    }
}

void DSP_wz_DSPdB2Volts::MainProcess(int32_t offset, int32_t count) noexcept {
    const float* __restrict in = m_dB + offset;
    float* __restrict out = m_volts + offset;
    // Four samples a pass, then the one to three left, as the module's loop
    // is laid down. The evaluations are independent, so a plain loop overlaps
    // them as well: measured, the two cost the same.
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        out[i] = Level(in[i]);
        out[i + 1] = Level(in[i + 1]);
        out[i + 2] = Level(in[i + 2]);
        out[i + 3] = Level(in[i + 3]);
    }
    for (; i < count; ++i) out[i] = Level(in[i]);
}

void DSP_wz_DSPdB2Volts::CountdownProcess(int32_t offset, int32_t count) noexcept {
    MainProcess(offset, count);
    m_countdown = CountdownAfter(m_countdown, count);
    if (m_countdown <= 0) RequestSleep();
}

VX_MODULE_HALVES(DSP_wz_DSPdB2Volts, GUI_wz_DSPdB2Volts)
