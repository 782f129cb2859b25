// wz_4Shaping: a waveshaper of five breakpoints joined by four straight
// segments. The output is what has to be added to the input to reach the
// shaped value.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "../dsp/shaper.h"
#include "../halves/common_halves.h"
#include "../platform/subnormal_mode.h"
#include "../registry/registry.h"

namespace {
enum Pin : int32_t { kInput, kOutput, kX1, kX2, kX3, kX4, kX5, kY1, kY2, kY3, kY4, kY5, kPinCount };
}  // namespace

class DSP_wz_4Shaping : public TabledAudioHalf<DSP_wz_4Shaping> {
public:
    using TabledAudioHalf::TabledAudioHalf;
    void Open() override;
    void InputStateChanged(SEPin* pin) override;

    float* m_input = nullptr;
    float* m_output = nullptr;
    float m_x1 = 0.0f;
    float m_x2 = 0.0f;
    float m_x3 = 0.0f;
    float m_x4 = 0.0f;
    float m_x5 = 0.0f;
    float m_y1 = 0.0f;
    float m_y2 = 0.0f;
    float m_y3 = 0.0f;
    float m_y4 = 0.0f;
    float m_y5 = 0.0f;
    // Sleeps once BlockSize() samples are counted off, at 0; the outputs'
    // one-off was sent at the stop.
    SleepCountdown<CountdownRule{RunsOut::kAtZero, AtSleep::kSendNothing}> m_countdown;

    static constexpr PinSpec kPins[] = {
        BoundPin<&DSP_wz_4Shaping::m_input>("INPUT", DR_IN, DT_FSAMPLE, "0"),
        BoundPin<&DSP_wz_4Shaping::m_output>("OUTPUT", DR_OUT, DT_FSAMPLE),
        BoundPin<&DSP_wz_4Shaping::m_x1>("X1", DR_IN, DT_FLOAT, "-60"),
        BoundPin<&DSP_wz_4Shaping::m_x2>("X2", DR_IN, DT_FLOAT, "-45"),
        BoundPin<&DSP_wz_4Shaping::m_x3>("X3", DR_IN, DT_FLOAT, "-30"),
        BoundPin<&DSP_wz_4Shaping::m_x4>("X4", DR_IN, DT_FLOAT, "-15"),
        BoundPin<&DSP_wz_4Shaping::m_x5>("X5", DR_IN, DT_FLOAT, "0"),
        BoundPin<&DSP_wz_4Shaping::m_y1>("Y1", DR_IN, DT_FLOAT, "-60"),
        BoundPin<&DSP_wz_4Shaping::m_y2>("Y2", DR_IN, DT_FLOAT, "-45"),
        BoundPin<&DSP_wz_4Shaping::m_y3>("Y3", DR_IN, DT_FLOAT, "-30"),
        BoundPin<&DSP_wz_4Shaping::m_y4>("Y4", DR_IN, DT_FLOAT, "-15"),
        BoundPin<&DSP_wz_4Shaping::m_y5>("Y5", DR_IN, DT_FLOAT, "0"),
    };

private:
    void MainProcess(int32_t offset, int32_t count) noexcept;
    void CountdownProcess(int32_t offset, int32_t count) noexcept;

    // The curve and the breakpoints' bits it was built from.
    vx_dsp::ShapingCurve m_curve = {};
    uint32_t m_curveBreakpoints[10] = {};
    bool m_curveBuilt = false;
};
static_assert(std::size(DSP_wz_4Shaping::kPins) == kPinCount);

class GUI_wz_4Shaping : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

constexpr int32_t kOutputs[] = {kOutput};

}  // namespace

void DSP_wz_4Shaping::Open() {
    SetProcessFunction(&DSP_wz_4Shaping::MainProcess);
    SEModule_base::Open();
    TransmitOn(kOutputs, ST_RUN);
}

void DSP_wz_4Shaping::InputStateChanged(SEPin*) {
    const int32_t state = GetPin(kInput)->GetState();
    if (state == ST_STOP || state == ST_ONE_OFF) {
        m_countdown.Load(BlockSize());
        TransmitOn(kOutputs, ST_ONE_OFF);
        SetProcessFunction(&DSP_wz_4Shaping::CountdownProcess);
    } else if (state == ST_RUN) {
        TransmitOn(kOutputs, ST_RUN);
        SetProcessFunction(&DSP_wz_4Shaping::MainProcess);
    }
}

void DSP_wz_4Shaping::MainProcess(int32_t offset, int32_t count) noexcept {
    // The curve follows from the breakpoints alone: while their bits stay
    // those it was built from, building it again would give it again.
    const float breakpoints[10] = {m_x1, m_x2, m_x3, m_x4, m_x5, m_y1, m_y2, m_y3, m_y4, m_y5};
    if (!m_curveBuilt || std::memcmp(breakpoints, m_curveBreakpoints, sizeof breakpoints) != 0) {
        vx_dsp::BuildShapingCurve(breakpoints, m_curve);
        std::memcpy(m_curveBreakpoints, breakpoints, sizeof breakpoints);
        m_curveBuilt = true;
    }
    const float* in = m_input + offset;
    float* out = m_output + offset;
    // Short calls run in the caller's mode, flushing in code where it does
    // not flush; long ones in the flushing mode.
    if (count < vx_dsp::kShapingShortBelow) {
        if (SubnormalMode::AlreadyFlushing()) {
            vx_dsp::ShapeShort<false>(in, out, count, m_curve);
        } else {
            vx_dsp::ShapeShort<true>(in, out, count, m_curve);
        }
        return;
    }
    const SubnormalMode flushed(SubnormalMode::kAsZero);
    vx_dsp::ShapeLong(in, out, count, m_curve);
}

void DSP_wz_4Shaping::CountdownProcess(int32_t offset, int32_t count) noexcept {
    MainProcess(offset, count);
    CountDown(m_countdown, count);
}

VX_MODULE_HALVES(DSP_wz_4Shaping, GUI_wz_4Shaping)
