// wz_Limiter(SSE): a two-channel peak limiter with one shared gain.
#include "../dsp/limiter.h"

#include <iterator>

#include "../halves/common_halves.h"
#include "../math/exact_math.h"
#include "../platform/subnormal_mode.h"
#include "../registry/registry.h"

namespace {
// Takes two audio inputs through one limiter kernel, so both channels get the same gain, and sends
// out both results and a third signal, "Max Out". The pin handler chooses the process function:
// the plain one while both inputs stream, otherwise one that runs the same kernel but counts down
// to sleep. Each path ends in the kernel call, which reads and updates the state kept in the
// module between calls.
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
    // The shared envelope and its coefficients, which the kernel works on
    // in place.
    vx_dsp::LimiterState m_limiter;
    // Sleeps once BlockSize() samples are counted off, at 0; the outputs'
    // one-off was sent at the stop.
    SleepCountdown<CountdownRule{RunsOut::kAtZero, AtSleep::kSendNothing}> m_countdown;

    // The rows must stand in the order of Pin, because GetPin() and kOutputs use those values as
    // indices; the assertion below checks only the number of rows.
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
    template <bool kFlushInCode>
    void Limit(int32_t offset, int32_t count) noexcept;
};
static_assert(std::size(DSP_wz_Limiter::kPins) == kPinCount);

class GUI_wz_Limiter : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

constexpr int32_t kOutputs[] = {kMaxOut, kOut1, kOut2};

}  // namespace

void DSP_wz_Limiter::Open() {
    // Only Open clears the envelope; a stop and restart of the inputs carries it on.
    m_limiter.envelope = 0.0f;
    m_limiter.attack = 0.0f;
    m_limiter.release = ScaledExp2(-2.0f / 3.0f, kLog2OfE, {}, 1.0);  // e^(-2/3)
    SetProcessFunction(&DSP_wz_Limiter::MainProcess);
    SEModule_base::Open();
    TransmitOn(kOutputs, ST_RUN);
}

void DSP_wz_Limiter::InputStateChanged(SEPin*) {
    const bool streaming = GetPin(kIn1)->GetState() == ST_RUN && GetPin(kIn2)->GetState() == ST_RUN;
    if (streaming) {
        SetProcessFunction(&DSP_wz_Limiter::MainProcess);
        TransmitOn(kOutputs, ST_RUN);
    } else {
        // Each notification that finds an input not running loads the full count again, so the
        // countdown starts over.
        m_countdown.Load(BlockSize());
        TransmitOn(kOutputs, ST_ONE_OFF);
        SetProcessFunction(&DSP_wz_Limiter::CountdownProcess);
    }
    m_limiter.attack = 0.0f;
    // Set in both cases, since the countdown still runs the kernel. Release is sampled here and
    // then holds until the next notification, whichever pin caused it.
    m_limiter.release = OnePoleCoefficient(GetPin(kRelease)->CurrentValue(), SampleRate(), 0.01f);
}

// Calls of fewer than kFlushInCodeBelow samples, from a host that does not
// flush, deal with subnormals in code: there that costs less than switching
// the mode, which longer calls do.
constexpr int32_t kFlushInCodeBelow = 32;

void DSP_wz_Limiter::MainProcess(int32_t offset, int32_t count) noexcept {
    if (SubnormalMode::AlreadyFlushing()) return Limit<false>(offset, count);
    // A call of 31 samples is handled in code, one of 32 switches the mode.
    if (count < kFlushInCodeBelow) return Limit<true>(offset, count);
    // The object needs its name: an unnamed temporary would be destroyed before Limit runs.
    const SubnormalMode flushed(SubnormalMode::kAsZero);
    Limit<false>(offset, count);
}

template <bool kFlushInCode>
void DSP_wz_Limiter::Limit(int32_t offset, int32_t count) noexcept {
    // The kernel counts from 0, so all six pointers are moved to the call's first sample.
    vx_dsp::LimitFour<kFlushInCode>(m_in1 + offset, m_in2 + offset, m_peak + offset,
                                    m_maxOut + offset, m_out1 + offset, m_out2 + offset, count,
                                    m_limiter);
}

void DSP_wz_Limiter::CountdownProcess(int32_t offset, int32_t count) noexcept {
    // Compute first, then count, so the call that uses up the countdown still writes its samples.
    MainProcess(offset, count);
    CountDown(m_countdown, count);
}

VX_MODULE_HALVES(DSP_wz_Limiter, GUI_wz_Limiter)
