// wz_Dual_Rectifier (SSE): two independent full-wave rectifiers.
#include <iterator>

#include "../dsp/rectify.h"
#include "../halves/common_halves.h"
#include "../registry/registry.h"

namespace {
enum Pin : int32_t { kIn1, kIn2, kOut1, kOut2, kPinCount };
}  // namespace

class DSP_wz_dual_Rectifier : public TabledAudioHalf<DSP_wz_dual_Rectifier> {
public:
    using TabledAudioHalf::TabledAudioHalf;
    void Open() override;
    void InputStateChanged(SEPin* pin) override;

    float* m_in1 = nullptr;
    float* m_in2 = nullptr;
    float* m_out1 = nullptr;
    float* m_out2 = nullptr;
    // Sleeps once BlockSize() samples are counted off, at 0, and only then
    // sends the outputs' one-off: they stay announced as streaming till then.
    SleepCountdown<CountdownRule{RunsOut::kAtZero, AtSleep::kSendOneOff}> m_countdown;

    static constexpr PinSpec kPins[] = {
        BoundPin<&DSP_wz_dual_Rectifier::m_in1>("Input 1", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_dual_Rectifier::m_in2>("Input 2", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_dual_Rectifier::m_out1>("Output 1", DR_OUT, DT_FSAMPLE),
        BoundPin<&DSP_wz_dual_Rectifier::m_out2>("Output 2", DR_OUT, DT_FSAMPLE),
    };

private:
    void MainProcess(int32_t offset, int32_t count) noexcept;
    void WideProcess(int32_t offset, int32_t count) noexcept;
    template <void (DSP_wz_dual_Rectifier::*Main)(int32_t, int32_t) noexcept>
    void CountdownProcess(int32_t offset, int32_t count) noexcept;
    static bool Wide();
    void InstallMain();
    void InstallCountdown();
};
static_assert(std::size(DSP_wz_dual_Rectifier::kPins) == kPinCount);

class GUI_wz_dual_Rectifier : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

constexpr int32_t kOutputs[] = {kOut1, kOut2};

}  // namespace

void DSP_wz_dual_Rectifier::Open() {
    // Clearing sign bits: no floating-point mode changes a result, so the
    // calls run as they come, without the flush.
    InstallMain();
    SEModule_base::Open();
    TransmitOn(kOutputs, ST_RUN);
}

// The outputs stay announced as streaming until the module goes to sleep.
void DSP_wz_dual_Rectifier::InputStateChanged(SEPin*) {
    if (GetPin(kIn1)->GetState() == ST_RUN || GetPin(kIn2)->GetState() == ST_RUN) {
        InstallMain();
        TransmitOn(kOutputs, ST_RUN);
    } else {
        m_countdown.Load(BlockSize());
        InstallCountdown();
    }
}

// Where the processor has AVX2, the loop in its AVX2 form (the same bits).
bool DSP_wz_dual_Rectifier::Wide() {
#if VX_SIMD_X86
    return vx_dsp::HasAvx2();
#else
    return false;
#endif
}

void DSP_wz_dual_Rectifier::InstallMain() {
    if (Wide()) {
        SetProcessFunction(&DSP_wz_dual_Rectifier::WideProcess);
    } else {
        SetProcessFunction(&DSP_wz_dual_Rectifier::MainProcess);
    }
}

void DSP_wz_dual_Rectifier::InstallCountdown() {
    if (Wide()) {
        SetProcessFunction(
            &DSP_wz_dual_Rectifier::CountdownProcess<&DSP_wz_dual_Rectifier::WideProcess>);
    } else {
        SetProcessFunction(
            &DSP_wz_dual_Rectifier::CountdownProcess<&DSP_wz_dual_Rectifier::MainProcess>);
    }
}

// The SSE2 form on x86, the NEON form on ARM.
void DSP_wz_dual_Rectifier::MainProcess(int32_t offset, int32_t count) noexcept {
#if VX_SIMD_NEON
    vx_dsp::RectifyNeon(m_in1 + offset, m_in2 + offset, m_out1 + offset, m_out2 + offset, count);
#else
    vx_dsp::RectifySse2(m_in1 + offset, m_in2 + offset, m_out1 + offset, m_out2 + offset, count);
#endif
}

void DSP_wz_dual_Rectifier::WideProcess(int32_t offset, int32_t count) noexcept {
#if VX_SIMD_X86
    vx_dsp::RectifyAvx2(m_in1 + offset, m_in2 + offset, m_out1 + offset, m_out2 + offset, count);
#else
    MainProcess(offset, count);
#endif
}

template <void (DSP_wz_dual_Rectifier::*Main)(int32_t, int32_t) noexcept>
void DSP_wz_dual_Rectifier::CountdownProcess(int32_t offset, int32_t count) noexcept {
    (this->*Main)(offset, count);
    CountDown(m_countdown, count, kOutputs);
}

VX_MODULE_HALVES(DSP_wz_dual_Rectifier, GUI_wz_dual_Rectifier)
