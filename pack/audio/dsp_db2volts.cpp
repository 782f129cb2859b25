// wz_DSPdB2Volts: a stream of levels in units of 10 dB turned into linear
// levels, 10^(x / 2) per sample.
#include <iterator>

#include "../dsp/db_to_level.h"
#include "../halves/common_halves.h"
#include "../registry/registry.h"

namespace {
enum Pin : int32_t { kDb, kVolts, kPinCount };
}  // namespace

class DSP_wz_DSPdB2Volts : public TabledAudioHalf<DSP_wz_DSPdB2Volts> {
public:
    using TabledAudioHalf::TabledAudioHalf;
    void Open() override;
    void InputStateChanged(SEPin* pin) override;

    float* m_dB = nullptr;
    float* m_volts = nullptr;
    // Sleeps once BlockSize() samples are counted off, at 0; the outputs'
    // one-off was sent at the stop.
    SleepCountdown<CountdownRule{RunsOut::kAtZero, AtSleep::kSendNothing}> m_countdown;

    static constexpr PinSpec kPins[] = {
        BoundPin<&DSP_wz_DSPdB2Volts::m_dB>("dB", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_DSPdB2Volts::m_volts>("Volts", DR_OUT, DT_FSAMPLE),
    };

private:
    void MainProcess(int32_t offset, int32_t count) noexcept;
    void CountdownProcess(int32_t offset, int32_t count) noexcept;
};
static_assert(std::size(DSP_wz_DSPdB2Volts::kPins) == kPinCount);

class GUI_wz_DSPdB2Volts : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

constexpr int32_t kOutputs[] = {kVolts};

}  // namespace

void DSP_wz_DSPdB2Volts::Open() {
    // The rule's results are the same in every subnormal mode, so the calls run
    // as they come, without the flush.
    SetProcessFunction(&DSP_wz_DSPdB2Volts::MainProcess);
    SEModule_base::Open();
    TransmitOn(kOutputs, ST_RUN);
}

void DSP_wz_DSPdB2Volts::InputStateChanged(SEPin*) {
    if (GetPin(kDb)->GetState() == ST_RUN) {
        SetProcessFunction(&DSP_wz_DSPdB2Volts::MainProcess);
        TransmitOn(kOutputs, ST_RUN);
    } else {
        m_countdown.Load(BlockSize());
        SetProcessFunction(&DSP_wz_DSPdB2Volts::CountdownProcess);
        TransmitOn(kOutputs, ST_ONE_OFF);
    }
}

void DSP_wz_DSPdB2Volts::MainProcess(int32_t offset, int32_t count) noexcept {
    vx_dsp::LevelsFour(m_dB + offset, m_volts + offset, count);
}

void DSP_wz_DSPdB2Volts::CountdownProcess(int32_t offset, int32_t count) noexcept {
    MainProcess(offset, count);
    CountDown(m_countdown, count);
}

VX_MODULE_HALVES(DSP_wz_DSPdB2Volts, GUI_wz_DSPdB2Volts)
